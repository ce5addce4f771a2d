#include "uploads/capture_uploads.h"

#include <curl/curl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <variant>

#include "uploads/tus_connection.h"

namespace korvane {
namespace {

// Why an upload ended unfinished, as the page tells it.
struct Failure {
  long status = 0;
  std::string error;
  bool unreachable = false;
};

Failure no_answer(const Error& error) { return {0, error.text, true}; }

// A reply that is neither the one expected nor a redirect: the service's own sentence.
Failure refusal(const ServiceAnswer& answer) {
  if (answer.status >= 300 && answer.status < 400)
    return {answer.status, "The service answered with a redirect, and an upload follows none"};
  auto body = nlohmann::json::parse(answer.body, nullptr, false);
  std::string sentence;
  if (body.is_object() && body.contains("error") && body["error"].is_string())
    sentence = body["error"];
  return {answer.status, sentence};
}

std::optional<std::uint64_t> offset_of(const ServiceAnswer& answer) {
  const auto& text = answer.upload_offset;
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return {};
  return std::stoull(text);
}

// The service's address of the upload begun for this creation address, if one was kept.
std::string kept_upload(const CaptureUpload& upload, const std::string& creation) {
  std::ifstream in(upload.resume_file);
  if (!in.is_open()) return "";
  auto kept = nlohmann::json::parse(in, nullptr, false);
  if (!kept.is_object() || kept.value("address", "") != creation) return "";
  return kept.value("upload", "");
}

void keep_upload(const CaptureUpload& upload, const std::string& creation,
                 const std::string& location) {
  const std::string temporary = upload.resume_file + ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << nlohmann::json{{"address", creation}, {"upload", location}}.dump();
    if (!out.flush()) return;
  }
  std::rename(temporary.c_str(), upload.resume_file.c_str());
}

}  // namespace

struct CaptureUploads::Job {
  std::string resume_file;  // names the capture: one upload of it at a time
  std::thread thread;
  std::atomic<std::uint64_t> sent{0};
  std::uint64_t total = 0;
  std::mutex mutex;
  bool ended = false;
  std::optional<Failure> failure;
};

namespace {

class UploadRun {
 public:
  UploadRun(CaptureUpload upload, std::string creation, std::atomic<std::uint64_t>& sent,
            const std::atomic<bool>& cancelled)
      : upload_(std::move(upload)),
        creation_(std::move(creation)),
        sent_(sent),
        cancelled_(cancelled),
        connection_(upload_.token, cancelled) {}
  ~UploadRun() { ::close(upload_.fd); }
  UploadRun(const UploadRun&) = delete;
  UploadRun& operator=(const UploadRun&) = delete;

  std::optional<Failure> run() {
    std::string location = kept_upload(upload_, creation_);
    std::optional<std::uint64_t> offset;
    if (!location.empty()) {
      auto held = where_it_stands(location);
      if (auto* failure = std::get_if<Failure>(&held)) {
        // One the service no longer has (swept, or the service's data replaced) begins anew.
        if (failure->status != 404 && failure->status != 410) return *failure;
      } else {
        offset = std::get<std::uint64_t>(held);
      }
    }
    if (!offset) {
      auto created = create();
      if (auto* failure = std::get_if<Failure>(&created)) return *failure;
      location = std::get<std::string>(created);
      offset = 0;
    }
    // A part the service already had a piece of (a retry that crossed a cut) is refused with
    // where it stands (409); a few of those are normal, more would be a loop. A part that a
    // dropped connection (a killed app's) was sending holds the upload (423) until the service
    // gives up on it: it is waited for, longer each time, since each refused part costs what it
    // sent before the refusal came.
    int out_of_order = 0;
    const auto held_until = std::chrono::steady_clock::now() + locked_patience;
    std::chrono::milliseconds held_pause{2000};
    while (true) {
      auto sent = send_from(location, *offset);
      if (!sent) return std::nullopt;
      if (sent->status == 409) {
        if (++out_of_order == 4)
          return Failure{409, "The service did not take the upload's parts in order"};
      } else if (sent->status == 423) {
        if (std::chrono::steady_clock::now() >= held_until || !pause(held_pause)) return *sent;
        held_pause *= 2;
      } else {
        return *sent;
      }
      auto held = where_it_stands(location);
      if (auto* failure = std::get_if<Failure>(&held)) return *failure;
      offset = std::get<std::uint64_t>(held);
    }
  }

  const std::string& resume_file() const { return upload_.resume_file; }

 private:
  // The service ends a part that stopped coming within its body deadline (20 s).
  static constexpr auto locked_patience = std::chrono::seconds(45);

  // False if the uploads were called off meanwhile.
  bool pause(std::chrono::milliseconds length) {
    const auto until = std::chrono::steady_clock::now() + length;
    while (!cancelled_ && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return !cancelled_;
  }

  std::variant<std::uint64_t, Failure> where_it_stands(const std::string& location) {
    auto answer = connection_.head(location);
    if (!answer) return no_answer(answer.error());
    auto offset = offset_of(answer.value());
    if (answer.value().status != 200 || !offset) return refusal(answer.value());
    sent_ = *offset;
    return *offset;
  }

  std::variant<std::string, Failure> create() {
    auto answer = connection_.create(creation_, upload_.size);
    if (!answer) return no_answer(answer.error());
    if (answer.value().status != 201) return refusal(answer.value());
    const auto location = resolved_address(creation_, answer.value().location);
    if (!at_same_origin(creation_, location))
      return Failure{201,
                     "The service named an upload address elsewhere, and the upload goes "
                     "nowhere but the service"};
    keep_upload(upload_, creation_, location);
    return location;
  }

  // Nothing once the service has the whole file, else why not.
  std::optional<Failure> send_from(const std::string& location, std::uint64_t offset) {
    sent_ = offset;
    auto answer = connection_.patch(location, upload_.fd, offset, upload_.size,
                                    [&](std::uint64_t part) { sent_ = offset + part; });
    if (!answer) return no_answer(answer.error());
    if (answer.value().status != 204) return refusal(answer.value());
    if (offset_of(answer.value()) != upload_.size)
      return Failure{204, "The service did not take the whole file"};
    sent_ = upload_.size;
    return std::nullopt;
  }

  CaptureUpload upload_;
  std::string creation_;
  std::atomic<std::uint64_t>& sent_;
  const std::atomic<bool>& cancelled_;
  TusConnection connection_;
};

}  // namespace

CaptureUploads::CaptureUploads() { curl_global_init(CURL_GLOBAL_DEFAULT); }

CaptureUploads::~CaptureUploads() { cancel_all(); }

Result<std::string> CaptureUploads::start(CaptureUpload upload) {
  auto creation = upload_creation_address(upload.target);
  if (!creation) {
    ::close(upload.fd);
    return creation.error();
  }
  std::lock_guard lock(mutex_);
  // A page loaded again asks for the upload its earlier self started: two at once would only
  // refuse each other's parts at the service.
  for (const auto& [id, job] : jobs_) {
    std::lock_guard ended(job->mutex);
    if (job->resume_file == upload.resume_file && !job->ended) {
      ::close(upload.fd);
      return id;
    }
  }
  auto job = std::make_shared<Job>();
  job->total = upload.size;
  job->resume_file = upload.resume_file;
  const std::string id = "upload-" + std::to_string(++next_id_);
  job->thread =
      std::thread([job, this, creation = creation.value(), upload = std::move(upload)]() mutable {
        UploadRun run(std::move(upload), creation, job->sent, cancelled_);
        auto failure = run.run();
        if (!failure) std::filesystem::remove(run.resume_file());
        std::lock_guard ended(job->mutex);
        job->ended = true;
        job->failure = std::move(failure);
      });
  jobs_[id] = job;
  return id;
}

Result<nlohmann::json> CaptureUploads::status(const std::string& id) {
  std::shared_ptr<Job> job;
  {
    std::lock_guard lock(mutex_);
    auto found = jobs_.find(id);
    if (found == jobs_.end()) return Error{"There is no upload called " + id};
    job = found->second;
  }
  nlohmann::json answer{{"sent", job->sent.load()}, {"total", job->total}};
  std::lock_guard lock(job->mutex);
  if (!job->ended) {
    answer["state"] = "sending";
    return answer;
  }
  answer["state"] = job->failure ? "failed" : "done";
  if (job->failure) {
    answer["status"] = job->failure->status;
    answer["error"] = job->failure->error;
    answer["unreachable"] = job->failure->unreachable;
  }
  std::lock_guard forget(mutex_);
  job->thread.join();
  jobs_.erase(id);
  return answer;
}

void CaptureUploads::cancel_all() {
  cancelled_ = true;
  std::map<std::string, std::shared_ptr<Job>> jobs;
  {
    std::lock_guard lock(mutex_);
    jobs.swap(jobs_);
  }
  for (auto& [id, job] : jobs)
    if (job->thread.joinable()) job->thread.join();
}

}  // namespace korvane
