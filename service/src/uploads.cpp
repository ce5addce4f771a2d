#include "uploads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>

#include "access.h"
#include "crypto.h"
#include "movie_timing.h"
#include "multipart.h"
#include "records.h"

namespace korvane::service {
namespace {

struct Kind {
  const char* extension;
  const char* content_type;
  const char* refusal;
  bool (*matches)(std::string_view head);
  // What the service keeps of a file of this kind beside it, read once received (a movie's
  // timeline as JSON); null for a kind it keeps nothing of.
  std::optional<std::string> (*timeline)(const std::filesystem::path& file) = nullptr;
};

bool is_png(std::string_view head) { return head.starts_with("\x89PNG\r\n\x1a\n"); }

// QuickTime files open with an 'ftyp' box of brand "qt  " or, in older files, straight away
// with one of the classic atoms.
bool is_quicktime(std::string_view head) {
  if (head.size() < 12) return false;
  std::string_view type = head.substr(4, 4);
  if (type == "ftyp") return head.substr(8, 4) == "qt  ";
  return type == "moov" || type == "mdat" || type == "wide" || type == "free";
}

// Only the header is read: a few small boxes and the size of each other one. Unbuffered, each
// box costs one seek and one small read instead of a buffer's worth.
std::optional<std::string> movie_timeline(const std::filesystem::path& file) {
  std::ifstream movie;
  movie.rdbuf()->pubsetbuf(nullptr, 0);
  movie.open(file, std::ios::binary);
  auto timing = read_movie_timing(movie);
  if (!timing.has_timeline()) return std::nullopt;
  return timing_json(timing).dump();
}

constexpr const char* file_too_large = "The file is too large.";
constexpr const char* disk_full = "The test service's disk is full.";

bool is_disk_full(int error) { return error == ENOSPC || error == EDQUOT; }

// An upload that declares more than the disk holds is refused before any of it is written.
void require_room(const Context& context, const Request& request) {
  auto length = declared_length(request);
  struct statvfs disk {};
  if (!length || ::statvfs(context.incoming_dir.c_str(), &disk) != 0) return;
  if (*length > static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize)
    throw ApiError(507, disk_full);
}

const Kind screenshot_kind{".png", "image/png", "The screenshot must be a PNG image.", is_png};
const Kind recording_kind{".mov", movie_content_type, "The recording must be a QuickTime movie.",
                          is_quicktime, movie_timeline};

// A file being received; removed unless it was moved into place.
class IncomingFile {
 public:
  explicit IncomingFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~IncomingFile() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove(path_, ignored);
  }
  IncomingFile(const IncomingFile&) = delete;
  IncomingFile& operator=(const IncomingFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  void move_to(const std::filesystem::path& target) {
    std::filesystem::rename(path_, target);
    path_.clear();
  }

 private:
  std::filesystem::path path_;
};

struct Received {
  std::unique_ptr<IncomingFile> file;
  std::uint64_t size = 0;
  std::string head;  // the first bytes, to tell the kind of file
  std::optional<std::string> timeline;
};

// Streams the part named "file" to the incoming folder, never holding it whole in memory. A body
// whose declared length is too large never gets here (the router refuses it); one that turns out
// too large while it streams (chunked, or a file part above the limit) is read no further.
Received receive_file_part(const Context& context, Call& call) {
  const char* how = "Send the file as multipart form data, in one part named \"file\".";
  if (!call.content || !call.request.is_multipart_form_data()) throw ApiError(400, how);
  const std::uint64_t most_read = context.max_upload_bytes + upload_framing_bytes;
  Received received;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(nullptr, std::fclose);
  std::uint64_t read = 0;
  bool in_file_part = false, second_file = false, too_large = false;
  int write_error = 0;  // errno of the first failed write; 0 while all is well
  bool complete = read_multipart(
      *call.content, call.request.get_header_value("Content-Type"),
      [&](const MultipartPart& part) {
        in_file_part = part.name == "file";
        if (!in_file_part) return true;
        if (received.file) {
          second_file = true;
          return false;
        }
        received.file = std::make_unique<IncomingFile>(context.incoming_dir / random_hex(16));
        out.reset(std::fopen(received.file->path().c_str(), "wbx"));
        if (!out) write_error = errno;
        return write_error == 0;
      },
      [&](const char* data, std::size_t length) {
        read += length;
        too_large =
            read > most_read || (in_file_part && received.size + length > context.max_upload_bytes);
        if (too_large) return false;
        if (!in_file_part) return true;
        if (received.head.size() < 16)
          received.head.append(data, std::min<std::size_t>(length, 16 - received.head.size()));
        received.size += length;
        if (std::fwrite(data, 1, length, out.get()) != length) write_error = errno;
        return write_error == 0;
      });
  if (out && std::fclose(out.release()) != 0 && write_error == 0) write_error = errno;
  if (too_large) throw ApiError(413, file_too_large);
  if (second_file) throw ApiError(400, "Send one file at a time.");
  // The half-written file goes with `received`.
  if (is_disk_full(write_error)) throw ApiError(507, disk_full);
  if (write_error != 0) throw std::runtime_error("could not write an upload to disk");
  if (!complete || !received.file) throw ApiError(400, how);
  return received;
}

Received receive_checked(const Context& context, Call& call, const Kind& kind) {
  auto received = receive_file_part(context, call);
  if (!kind.matches(received.head)) throw ApiError(400, kind.refusal);
  // Before the transaction, so that reading a long movie's header holds up nobody's marks.
  if (kind.timeline) received.timeline = kind.timeline(received.file->path());
  return received;
}

void remove_file(const Context& context, const std::optional<std::string>& name) {
  std::error_code ignored;
  if (name) std::filesystem::remove(context.files_dir / *name, ignored);
}

const Kind& kind_for(const EvidenceTarget& target) {
  return target.step ? screenshot_kind : recording_kind;
}

// The step's position for a screenshot, -1 for a recording; each refusal is an ApiError.
int check_target(const Context& context, const EvidenceTarget& target) {
  auto project = member_project(context.db, target.slug, target.user_id);
  require_changeable_test(context.db, project, target.test_id, target.user_id);
  return target.step ? existing_step(context.db, target.test_id, *target.step) : -1;
}

// Stores the new file's name where the target keeps it and returns the name it replaces.
std::optional<std::string> swap_file(const Context& context, const EvidenceTarget& target,
                                     int position, const std::string& name,
                                     const Received& received) {
  const auto& test_id = target.test_id;
  auto old = target.step
                 ? context.db.prepare(
                       "SELECT screenshot_file FROM test_steps WHERE test_id = ? AND "
                       "position = ?")
                 : context.db.prepare("SELECT recording_file FROM manual_tests WHERE id = ?");
  if (target.step)
    old.bind(test_id, position);
  else
    old.bind(test_id);
  old.step();
  auto replaced = old.optional_text(0);
  if (target.step)
    context.db
        .prepare("UPDATE test_steps SET screenshot_file = ? WHERE test_id = ? AND position = ?")
        .bind(name, test_id, position)
        .run();
  else
    context.db
        .prepare(
            "UPDATE manual_tests SET recording_file = ?, recording_size = ?, recording_timing = ? "
            "WHERE id = ?")
        .bind(name, static_cast<std::int64_t>(received.size), received.timeline, test_id)
        .run();
  return replaced;
}

// Attaches a received file to its target, checked once more now that the file is here.
Reply attach_received(const Context& context, const EvidenceTarget& target, Received& received) {
  std::optional<std::string> replaced;
  auto reply = context.db.transaction([&] {
    int position = check_target(context, target);
    std::string name = random_hex(16) + kind_for(target).extension;
    replaced = swap_file(context, target, position, name, received);
    context.db.prepare("UPDATE manual_tests SET updated_at = ? WHERE id = ?")
        .bind(now_ms(), target.test_id)
        .run();
    auto record = test_record(context, target.test_id);
    received.file->move_to(context.files_dir / name);
    return Reply{200, record};
  });
  // Only once the new file is committed may the old one go.
  remove_file(context, replaced);
  return reply;
}

// The check runs before the body is read, so nothing of a refused upload reaches the disk.
Reply upload_evidence(const Context& context, Call& call, const EvidenceTarget& target) {
  context.db.transaction([&] { check_target(context, target); });
  require_room(context, call.request);
  auto received = receive_checked(context, call, kind_for(target));
  return attach_received(context, target, received);
}

}  // namespace

void check_evidence_target(const Context& context, const EvidenceTarget& target) {
  context.db.transaction([&] { check_target(context, target); });
}

Reply attach_evidence_file(const Context& context, const EvidenceTarget& target,
                           const std::filesystem::path& file) {
  const Kind& kind = kind_for(target);
  Received received;
  received.file = std::make_unique<IncomingFile>(file);
  received.size = std::filesystem::file_size(file);
  std::ifstream in(file, std::ios::binary);
  char head[16] = {};
  in.read(head, sizeof head);
  received.head.assign(head, static_cast<std::size_t>(in.gcount()));
  if (!kind.matches(received.head)) throw ApiError(400, kind.refusal);
  if (kind.timeline) received.timeline = kind.timeline(file);
  return attach_received(context, target, received);
}

void add_upload_routes(Router& router, const Context& context) {
  using Access = Router::Access;
  const BodyLimit limit{context.max_upload_bytes + upload_framing_bytes, file_too_large};
  router.add(
      "POST", "/v1/projects/:slug/manual-tests/:test/steps/:index/screenshot", Access::tester,
      [&context](Call& call) {
        return upload_evidence(context, call,
                               {call.user_id, call.params[0], call.params[1], call.params[2]});
      },
      limit);
  router.add(
      "POST", "/v1/projects/:slug/manual-tests/:test/recording", Access::tester,
      [&context](Call& call) {
        return upload_evidence(context, call,
                               {call.user_id, call.params[0], call.params[1], std::nullopt});
      },
      limit);
}

void serve_uploaded_files(Pages& pages, const Context& context) {
  pages.get(R"(/files/([0-9a-f]{32})\.(png|mov))",
            [&context](const Request& request, Response& response) {
              const auto& kind = request.matches[2] == "png" ? screenshot_kind : recording_kind;
              auto path = context.files_dir / (request.matches[1] + kind.extension);
              int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
              struct stat info {};
              if (fd < 0 || ::fstat(fd, &info) != 0) {
                if (fd >= 0) ::close(fd);
                return send_error(response, 404, "There is no such file.");
              }
              response.set_header("X-Content-Type-Options", "nosniff");
              // The file stays readable through its descriptor even if a newer upload replaces it.
              response.set_file({fd, static_cast<std::uint64_t>(info.st_size)}, kind.content_type);
            });
}

}  // namespace korvane::service
