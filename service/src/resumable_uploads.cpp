#include "resumable_uploads.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>

#include "crypto.h"
#include "fields.h"
#include "uploads.h"

namespace korvane::service {
namespace {

namespace fs = std::filesystem;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr const char* tus_version = "1.0.0";

// Each upload is two files in a folder of its own, outside the folder the service empties at
// start: `<id>.json` (who sends it, where it goes, its length) and `<id>.part` (what has
// arrived). The part's size is the offset, so nothing but the disk needs to survive a restart.
struct Upload {
  std::string id;
  EvidenceTarget target;
  std::uint64_t length = 0;
  bool complete = false;  // attached; kept so that a last part sent again is answered alike
};

fs::path upload_folder(const Context& context) { return context.files_dir / "resumable"; }
fs::path part_path(const Context& context, const std::string& id) {
  return upload_folder(context) / (id + ".part");
}
fs::path description_path(const Context& context, const std::string& id) {
  return upload_folder(context) / (id + ".json");
}

bool is_upload_id(const std::string& id) {
  return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
           return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f');
         });
}

std::optional<std::uint64_t> header_number(const Request& request, const char* name) {
  if (request.get_header_value_count(name) != 1) return std::nullopt;
  std::string text = request.get_header_value(name);
  if (text.empty() || text.size() > 19 ||
      !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
    return std::nullopt;
  return std::stoull(text);
}

Headers tus_headers(Headers more = {}) {
  more.emplace_back("Tus-Resumable", tus_version);
  return more;
}

std::string media_type(const Request& request) {
  std::string type = trimmed(request.get_header_value("Content-Type"));
  type = type.substr(0, type.find(';'));
  std::transform(type.begin(), type.end(), type.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return trimmed(type);
}

void require_tus(const Call& call) {
  if (call.request.get_header_value("Tus-Resumable") != tus_version)
    throw ApiError(412, "Send the upload with Tus-Resumable: 1.0.0.");
}

// Written whole to a file beside it and renamed, so a kill never leaves half a description.
void save(const Context& context, const Upload& upload) {
  nlohmann::json description{
      {"user", upload.target.user_id},
      {"slug", upload.target.slug},
      {"test", upload.target.test_id},
      {"step", upload.target.step ? nlohmann::json(*upload.target.step) : nlohmann::json(nullptr)},
      {"length", upload.length},
      {"complete", upload.complete}};
  auto path = description_path(context, upload.id);
  auto temporary = path;
  temporary += ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << description.dump();
    if (!out.flush()) throw std::runtime_error("could not describe an upload on disk");
  }
  fs::rename(temporary, path);
}

// The caller's own upload; any other, or one swept or never made, is the same 404.
Upload load(const Context& context, const Call& call) {
  const std::string& id = call.params[0];
  const ApiError missing(404, "There is no such upload.");
  if (!is_upload_id(id)) throw missing;
  std::ifstream in(description_path(context, id));
  if (!in.is_open()) throw missing;
  auto description = nlohmann::json::parse(in, nullptr, false);
  if (!description.is_object() || description.value("user", "") != call.user_id) throw missing;
  Upload upload{id,
                {description["user"], description["slug"], description["test"], std::nullopt},
                description["length"],
                description["complete"]};
  if (description["step"].is_string()) upload.target.step = description["step"];
  if (!upload.complete && !fs::exists(part_path(context, id))) throw missing;
  return upload;
}

void remove_upload(const Context& context, const std::string& id) {
  std::error_code ignored;
  fs::remove(part_path(context, id), ignored);
  fs::remove(description_path(context, id), ignored);
}

// Uploads nobody has sent a part to for a day are given up, and their bytes with them.
void sweep(const Context& context) {
  const auto oldest =
      fs::file_time_type::clock::now() - std::chrono::milliseconds(resumable_upload_lifetime_ms);
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(upload_folder(context), error)) {
    if (entry.path().extension() != ".json") continue;
    const std::string id = entry.path().stem();
    std::error_code missing;
    auto touched = std::max(fs::last_write_time(entry.path(), missing),
                            fs::last_write_time(part_path(context, id), missing));
    if (touched < oldest) remove_upload(context, id);
  }
}

Reply create(const Context& context, Call& call, EvidenceTarget target) {
  require_tus(call);
  auto length = header_number(call.request, "Upload-Length");
  if (!length) throw ApiError(400, "Give the upload's length in Upload-Length.");
  if (*length > context.max_upload_bytes) throw ApiError(413, "The file is too large.");
  check_evidence_target(context, target);
  fs::create_directories(upload_folder(context));
  sweep(context);
  Upload upload{random_hex(16), std::move(target), *length, false};
  {
    std::ofstream part(part_path(context, upload.id), std::ios::binary);
    if (!part) throw std::runtime_error("could not start an upload on disk");
  }
  save(context, upload);
  // Relative, so that it holds at whatever address the client reached the service by (a proxy
  // in front, a test's relay).
  return {201, nullptr, tus_headers({{"Location", "/v1/uploads/" + upload.id}})};
}

std::uint64_t offset_of(const Context& context, const Upload& upload) {
  return upload.complete ? upload.length : fs::file_size(part_path(context, upload.id));
}

Reply head(const Context& context, Call& call) {
  require_tus(call);
  auto upload = load(context, call);
  return {200, nullptr,
          tus_headers({{"Upload-Offset", std::to_string(offset_of(context, upload))},
                       {"Upload-Length", std::to_string(upload.length)},
                       {"Cache-Control", "no-store"}})};
}

Reply offset_reply(int status, const std::string& sentence, std::uint64_t offset) {
  return {status, sentence.empty() ? nlohmann::json() : nlohmann::json{{"error", sentence}},
          tus_headers({{"Upload-Offset", std::to_string(offset)}})};
}

// An open part, locked for one writer: a client that reconnects while the service still reads
// the part it lost would otherwise write the same bytes twice.
class PartWriter {
 public:
  explicit PartWriter(const fs::path& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW)) {}
  ~PartWriter() {
    if (fd_ >= 0) ::close(fd_);
  }
  PartWriter(const PartWriter&) = delete;
  PartWriter& operator=(const PartWriter&) = delete;

  bool lock() { return fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }
  std::uint64_t size() const {
    struct stat info {};
    return ::fstat(fd_, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  }
  // Parts arrive in small reads; they go to the disk a megabyte at a time.
  bool append(const char* data, std::size_t length) {
    buffer_.append(data, length);
    return buffer_.size() < buffer_bytes || flush();
  }
  bool flush() {
    std::size_t done = 0;
    while (done < buffer_.size()) {
      ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    buffer_.clear();
    return true;
  }

 private:
  static constexpr std::size_t buffer_bytes = 1 << 20;
  int fd_;
  std::string buffer_;
};

Reply finish(const Context& context, Upload& upload) {
  try {
    attach_evidence_file(context, upload.target, part_path(context, upload.id));
  } catch (...) {
    remove_upload(context, upload.id);
    throw;
  }
  upload.complete = true;
  save(context, upload);
  return offset_reply(204, "", upload.length);
}

Reply append_part(const Context& context, Call& call) {
  require_tus(call);
  auto upload = load(context, call);
  if (media_type(call.request) != "application/offset+octet-stream")
    throw ApiError(415, "Send the part as application/offset+octet-stream.");
  auto offset = header_number(call.request, "Upload-Offset");
  if (!offset) throw ApiError(400, "Give the part's offset in Upload-Offset.");
  auto declared = declared_length(call.request);
  if (upload.complete) {
    // The answer to the last part got lost, and the part came again: it was taken already.
    if (*offset == upload.length && declared.value_or(0) == 0)
      return offset_reply(204, "", upload.length);
    return offset_reply(409, "The upload is complete.", upload.length);
  }
  PartWriter part(part_path(context, upload.id));
  if (!part.lock()) return offset_reply(423, "Another part of this upload is arriving.", *offset);
  const std::uint64_t at = part.size();
  if (*offset != at)
    return offset_reply(409, "The part does not start where the upload stands.", at);
  if (declared && *declared > upload.length - at)
    throw ApiError(413, "The part goes past the end of the upload.");
  std::uint64_t arrived = at;
  bool too_long = false, write_failed = false;
  call.content->read([&](const char* data, std::size_t length) {
    too_long = length > upload.length - arrived;
    if (too_long) return false;
    arrived += length;
    write_failed = !part.append(data, length);
    return !write_failed;
  });
  // What arrived before a cut is kept: the client goes on from there.
  if (!part.flush() || write_failed) throw std::runtime_error("could not write an upload to disk");
  if (too_long) throw ApiError(413, "The part goes past the end of the upload.");
  if (arrived == upload.length) return finish(context, upload);
  return offset_reply(204, "", arrived);
}

}  // namespace

void add_resumable_upload_routes(Router& router, const Context& context) {
  using Access = Router::Access;
  router.add(
      "POST", "/v1/projects/:slug/manual-tests/:test/recording/uploads", Access::tester,
      [&context](Call& call) {
        return create(context, call, {call.user_id, call.params[0], call.params[1], std::nullopt});
      });
  router.add("POST", "/v1/projects/:slug/manual-tests/:test/steps/:index/screenshot/uploads",
             Access::tester, [&context](Call& call) {
               return create(context, call,
                             {call.user_id, call.params[0], call.params[1], call.params[2]});
             });
  router.add("HEAD", "/v1/uploads/:id", Access::tester,
             [&context](Call& call) { return head(context, call); });
  router.add("PATCH", "/v1/uploads/:id", Access::tester,
             [&context](Call& call) { return append_part(context, call); },
             {context.max_upload_bytes, "The file is too large."});
}

}  // namespace korvane::service
