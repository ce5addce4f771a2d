#include "database.h"

#include <stdexcept>

namespace korvane::service {
namespace {

// Times are milliseconds since the epoch; JSON columns hold arrays of texts.
constexpr const char* schema = R"sql(
CREATE TABLE IF NOT EXISTS users (
  id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE, name TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS live_login_codes (
  email TEXT NOT NULL, code_hash TEXT NOT NULL, expires_at INTEGER NOT NULL,
  PRIMARY KEY (email, code_hash));
CREATE TABLE IF NOT EXISTS login_starts (
  subject TEXT NOT NULL, started_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS login_starts_by_subject ON login_starts (subject, started_at);
CREATE INDEX IF NOT EXISTS login_starts_by_time ON login_starts (started_at);
CREATE INDEX IF NOT EXISTS live_login_codes_by_expiry ON live_login_codes (expires_at);
CREATE TABLE IF NOT EXISTS tokens (
  hash TEXT PRIMARY KEY, user_id TEXT NOT NULL REFERENCES users(id),
  expires_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS projects (
  id TEXT PRIMARY KEY, slug TEXT NOT NULL UNIQUE, name TEXT NOT NULL,
  staging_url TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS members (
  project_id TEXT NOT NULL REFERENCES projects(id), user_id TEXT NOT NULL REFERENCES users(id),
  PRIMARY KEY (project_id, user_id));
CREATE TABLE IF NOT EXISTS user_types (
  id TEXT PRIMARY KEY, project_id TEXT NOT NULL REFERENCES projects(id), name TEXT NOT NULL,
  UNIQUE (project_id, name));
CREATE TABLE IF NOT EXISTS flows (
  id TEXT PRIMARY KEY, project_id TEXT NOT NULL REFERENCES projects(id), name TEXT NOT NULL,
  user_type_id TEXT REFERENCES user_types(id), start_url TEXT, steps TEXT NOT NULL,
  UNIQUE (project_id, name));
CREATE TABLE IF NOT EXISTS manual_tests (
  id TEXT PRIMARY KEY, project_id TEXT NOT NULL REFERENCES projects(id),
  flow_id TEXT NOT NULL REFERENCES flows(id), tester_id TEXT NOT NULL REFERENCES users(id),
  status TEXT NOT NULL, flow_name TEXT NOT NULL, user_type_name TEXT NOT NULL,
  base_url TEXT NOT NULL, source TEXT NOT NULL, recording_file TEXT, recording_size INTEGER,
  created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL, finished_at INTEGER);
CREATE INDEX IF NOT EXISTS manual_tests_by_project ON manual_tests (project_id);
CREATE TABLE IF NOT EXISTS test_steps (
  test_id TEXT NOT NULL REFERENCES manual_tests(id), position INTEGER NOT NULL,
  text TEXT NOT NULL, status TEXT NOT NULL, note TEXT NOT NULL DEFAULT '',
  screenshot_file TEXT, PRIMARY KEY (test_id, position));
CREATE TABLE IF NOT EXISTS step_marks (
  test_id TEXT NOT NULL REFERENCES manual_tests(id), position INTEGER NOT NULL,
  status TEXT NOT NULL, marked_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS step_marks_by_test ON step_marks (test_id, marked_at);
)sql";

// Columns added to a table after its first release: a database made before gets them at
// start-up, a new one the same way, so both always have the same shape.
struct AddedColumn {
  const char* table;
  const char* column;
  const char* definition;
};
constexpr AddedColumn added_columns[] = {
    // The recording's timeline as JSON: {"started": ms or null, "fragments": [[wall ms, movie
    // ms], ...]}, read from the movie's header when it is uploaded.
    {"manual_tests", "recording_timing", "TEXT"},
    // The client a code was started from (as limits count it): only that client may try it.
    {"live_login_codes", "client", "TEXT NOT NULL DEFAULT ''"},
    {"live_login_codes", "wrong_tries", "INTEGER NOT NULL DEFAULT 0"},
    // The read token of the test's player page (team_view's player links), made when first
    // given out; cleared to revoke the links given out so far.
    {"manual_tests", "player_token", "TEXT"},
    // The project's tracker's address for a new issue, with {title} and {body} in it; NULL for
    // none.
    {"projects", "issue_url", "TEXT"},
};

[[noreturn]] void fail(sqlite3* db, std::string_view what) {
  throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

}  // namespace

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &statement_, nullptr) !=
      SQLITE_OK)
    fail(db, "could not prepare a statement");
}

Statement::~Statement() { sqlite3_finalize(statement_); }

bool Statement::step() {
  int rc = sqlite3_step(statement_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db_, "a statement failed");
}

void Statement::run() {
  while (step()) {
  }
}

std::string Statement::text(int column) const {
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
           : std::string();
}

std::optional<std::string> Statement::optional_text(int column) const {
  if (sqlite3_column_type(statement_, column) == SQLITE_NULL) return std::nullopt;
  return text(column);
}

std::int64_t Statement::integer(int column) const {
  return sqlite3_column_int64(statement_, column);
}

void Statement::bind_one(int index, std::string_view value) {
  if (sqlite3_bind_text(statement_, index, value.data(), static_cast<int>(value.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK)
    fail(db_, "could not bind a value");
}

void Statement::bind_one(int index, std::int64_t value) {
  if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK)
    fail(db_, "could not bind a value");
}

void Statement::bind_one(int index, const std::optional<std::string>& value) {
  if (value) return bind_one(index, std::string_view(*value));
  if (sqlite3_bind_null(statement_, index) != SQLITE_OK) fail(db_, "could not bind a value");
}

Database::Database(const std::filesystem::path& file) {
  if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw std::runtime_error("could not open " + file.string() + ": " + message);
  }
  try {
    sqlite3_busy_timeout(db_, 5000);
    // WAL with NORMAL sync keeps every committed transaction across a kill of the process; only
    // a power cut can take back the last few.
    execute("PRAGMA journal_mode = WAL");
    execute("PRAGMA synchronous = NORMAL");
    execute("PRAGMA foreign_keys = ON");
    transaction([&] {
      execute(schema);
      add_missing_columns();
    });
  } catch (...) {
    sqlite3_close(db_);
    throw;
  }
}

Database::~Database() { sqlite3_close(db_); }

void Database::execute(const char* sql) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
    fail(db_, "a statement failed");
}

void Database::add_missing_columns() {
  for (const auto& added : added_columns) {
    auto present = prepare("SELECT 1 FROM pragma_table_info(?) WHERE name = ?");
    present.bind(added.table, added.column);
    if (!present.step())
      execute((std::string("ALTER TABLE ") + added.table + " ADD COLUMN " + added.column + " " +
               added.definition)
                  .c_str());
  }
}

void Database::roll_back() noexcept {
  // SQLite may already have rolled back on its own (a full disk, say); nothing is left to do then.
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

}  // namespace korvane::service
