/*
 * Writes the copy to a ".partial" file beside the target. That file is created empty with
 * owner-only rights, then filled by SQLite's online backup from a read-only connection and forced
 * to disk. It is then renamed over the target, and the folder is synced so that the rename
 * survives a crash. Any failure removes the partial file and rethrows.
 */
#include "backup.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>

namespace korvane::service {
namespace {

namespace fs = std::filesystem;

using Connection = std::unique_ptr<sqlite3, decltype(&sqlite3_close)>;

Connection open(const fs::path& file, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
  // The handle is wrapped before rc is checked, so sqlite_close still runs when opening fails with
  // a handle.
  Connection connection(db, sqlite3_close);
  if (rc != SQLITE_OK)
    throw std::runtime_error("could not open " + file.string() + ": " +
                             (db ? sqlite3_errmsg(db) : "out of memory"));
  // Statements wait up to 5000 ms for the running service's locks instead of failing at once.
  sqlite3_busy_timeout(db, 5000);
  return connection;
}

// A file that nobody but its owner may read, as the data folder itself.
void create_private_file(const fs::path& file) {
  // O_EXCL fails if the file already exists, which is why back_up removes a stale partial file
  // first.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0)
    throw std::runtime_error("could not create " + file.string() + ": " + std::strerror(errno));
  ::close(fd);
}

void copy_database(sqlite3* source, sqlite3* copy) {
  std::unique_ptr<sqlite3_backup, decltype(&sqlite3_backup_finish)> backup(
      sqlite3_backup_init(copy, "main", source, "main"), sqlite3_backup_finish);
  if (!backup) throw std::runtime_error(std::string("backup failed: ") + sqlite3_errmsg(copy));
  int rc;
  // Busy or locked means the service is in the middle of a write: wait for it and go on.
  while ((rc = sqlite3_backup_step(backup.get(), -1)) == SQLITE_BUSY || rc == SQLITE_LOCKED)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (rc != SQLITE_DONE)
    throw std::runtime_error(std::string("backup failed: ") + sqlite3_errstr(rc));
}

void sync(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  bool synced = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!synced) throw std::runtime_error("could not write " + path.string() + " to disk");
}

bool is_inside(const fs::path& path, const fs::path& folder) {
  // weakly_canonical resolves ".." and links in the existing part of each path. The path is inside
  // when every component of the folder is a prefix of it: "data/../data/x" counts as inside
  // "data".
  auto p = fs::weakly_canonical(path), f = fs::weakly_canonical(folder);
  auto [end_of_folder, _] = std::mismatch(f.begin(), f.end(), p.begin(), p.end());
  return end_of_folder == f.end();
}

}  // namespace

void back_up(const fs::path& data_dir, const fs::path& file) {
  const fs::path database = data_dir / "service.db";
  if (!fs::is_regular_file(database))
    throw std::runtime_error("there is no database at " + database.string());
  // Replacing a file in the data folder under the running service would wreck it.
  if (is_inside(file, data_dir))
    throw std::runtime_error("the backup must go outside the data folder " + data_dir.string());
  const fs::path partial = file.string() + ".partial";
  fs::remove(partial);
  create_private_file(partial);
  try {
    {
      Connection source = open(database, SQLITE_OPEN_READONLY);
      Connection copy = open(partial, SQLITE_OPEN_READWRITE);
      copy_database(source.get(), copy.get());
    }
    sync(partial);
    fs::rename(partial, file);
    sync(fs::absolute(file).parent_path());
  } catch (...) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    throw;
  }
}

}  // namespace korvane::service
