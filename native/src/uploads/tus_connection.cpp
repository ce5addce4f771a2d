/*
 * Runs the requests of one upload on a single libcurl easy handle. create, head and patch set only
 * what their own request needs, then call perform, which adds the options shared by all, runs the
 * transfer and resets the handle. The file is read with pread as libcurl asks for bytes, and the
 * callbacks gather each reply into one ServiceAnswer. The progress callback reports bytes sent and
 * stops the transfer once the shared cancel flag is set.
 */
#include "uploads/tus_connection.h"

#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace korvane {
namespace {

// The largest buffer libcurl takes for a body: fewer, larger writes to the socket.
constexpr long upload_buffer_bytes = 2 * 1024 * 1024;

CURL* handle(void* curl) { return static_cast<CURL*>(curl); }

std::string lower_case(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string trimmed(std::string text) {
  const auto blank = " \t\r\n";
  auto first = text.find_first_not_of(blank);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(blank) - first + 1);
}

// Each chunk of the body is appended; returning anything but the full count would make libcurl
// abort the transfer.
std::size_t keep_body(char* data, std::size_t size, std::size_t count, void* answer) {
  static_cast<ServiceAnswer*>(answer)->body.append(data, size * count);
  return size * count;
}

// Called once per header line, status line included; lines without a colon, such as "HTTP/1.1 201
// Created", are skipped. Names are lower-cased since header names are case-insensitive, and a
// repeated header overwrites the earlier value.
std::size_t keep_header(char* data, std::size_t size, std::size_t count, void* answer) {
  std::string line(data, size * count);
  auto colon = line.find(':');
  if (colon == std::string::npos) return size * count;
  auto name = lower_case(line.substr(0, colon));
  auto value = trimmed(line.substr(colon + 1));
  auto& kept = *static_cast<ServiceAnswer*>(answer);
  if (name == "location") kept.location = value;
  if (name == "upload-offset") kept.upload_offset = value;
  return size * count;
}

// Frees the list at scope exit, which in each request comes after perform has returned and the
// handle has been reset.
struct Headers {
  curl_slist* list = nullptr;
  ~Headers() { curl_slist_free_all(list); }
  Headers& add(const std::string& line) {
    list = curl_slist_append(list, line.c_str());
    return *this;
  }
};

}  // namespace

struct TusConnection::Part {
  int fd;
  std::uint64_t at, end;
};

TusConnection::TusConnection(std::string token, const std::atomic<bool>& cancelled)
    : curl_(curl_easy_init()), token_(std::move(token)), cancelled_(cancelled) {}

TusConnection::~TusConnection() { curl_easy_cleanup(handle(curl_)); }

// Options set by the caller just before this call are kept, since the reset comes only after the
// transfer. An HTTP error such as 404 still returns a ServiceAnswer with its status; only a
// failed, timed-out or cancelled transfer becomes an Error.
Result<ServiceAnswer> TusConnection::perform(const std::string& address, curl_slist* headers) {
  CURL* curl = handle(curl_);
  if (!curl) return Error{"Could not start an upload"};
  ServiceAnswer answer;
  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 20L);
  // A link that carries nothing for a minute is a link lost; the upload goes on from where the
  // service stands when it answers again.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, keep_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(
      curl, CURLOPT_XFERINFOFUNCTION,
      +[](void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) -> int {
        auto& connection = *static_cast<TusConnection*>(self);
        if (connection.on_sent_) (*connection.on_sent_)(static_cast<std::uint64_t>(sent));
        return connection.cancelled_ ? 1 : 0;
      });
  CURLcode code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  // The next request sets what it needs afresh.
  curl_easy_reset(curl);
  if (code != CURLE_OK) return Error{curl_easy_strerror(code)};
  return answer;
}

// The empty Content-Type line drops the type libcurl would add to a POST, and the zero-sized
// POSTFIELDS makes the body empty.
Result<ServiceAnswer> TusConnection::create(const std::string& address, std::uint64_t length) {
  Headers headers;
  headers.add("Authorization: Bearer " + token_)
      .add("Tus-Resumable: 1.0.0")
      .add("Upload-Length: " + std::to_string(length))
      .add("Content-Type:");
  curl_easy_setopt(handle(curl_), CURLOPT_POST, 1L);
  curl_easy_setopt(handle(curl_), CURLOPT_POSTFIELDS, "");
  curl_easy_setopt(handle(curl_), CURLOPT_POSTFIELDSIZE, 0L);
  return perform(address, headers.list);
}

Result<ServiceAnswer> TusConnection::head(const std::string& upload) {
  Headers headers;
  headers.add("Authorization: Bearer " + token_).add("Tus-Resumable: 1.0.0");
  curl_easy_setopt(handle(curl_), CURLOPT_NOBODY, 1L);
  return perform(upload, headers.list);
}

// `length` is the end position in the file, not a byte count: offset 1000 and length 5000 send the
// 4000 bytes from 1000 on, the size declared through INFILESIZE.
Result<ServiceAnswer> TusConnection::patch(const std::string& upload, int fd, std::uint64_t offset,
                                           std::uint64_t length,
                                           const std::function<void(std::uint64_t)>& on_sent) {
  Headers headers;
  headers.add("Authorization: Bearer " + token_)
      .add("Tus-Resumable: 1.0.0")
      .add("Upload-Offset: " + std::to_string(offset))
      .add("Content-Type: application/offset+octet-stream");
  Part part{fd, offset, length};
  CURL* curl = handle(curl_);
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PATCH");
  curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(length - offset));
  curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, upload_buffer_bytes);
  curl_easy_setopt(curl, CURLOPT_READDATA, &part);
  curl_easy_setopt(
      curl, CURLOPT_READFUNCTION,
      +[](char* buffer, std::size_t size, std::size_t count, void* data) -> std::size_t {
        auto& part = *static_cast<Part*>(data);
        // Reads never pass end, so the body keeps to the declared size; at end, pread is asked for
        // 0 bytes, and the 0 it returns ends the body.
        const auto wanted = std::min<std::uint64_t>(size * count, part.end - part.at);
        ssize_t n = ::pread(part.fd, buffer, wanted, static_cast<off_t>(part.at));
        if (n < 0) return CURL_READFUNC_ABORT;
        part.at += static_cast<std::uint64_t>(n);
        return static_cast<std::size_t>(n);
      });
  // Points at the caller's function only while this request runs, so create and head report
  // progress to nobody.
  on_sent_ = &on_sent;
  auto answer = perform(upload, headers.list);
  on_sent_ = nullptr;
  return answer;
}

}  // namespace korvane
