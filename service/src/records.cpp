/*
 * Reads users, projects, flows and tests from the database and shapes them into the API's JSON
 * records. The test queries share one column list, test_columns, to which test_record and
 * tests_of_project append their own WHERE clause. test_from_row reads those columns by position
 * and fetches each test's steps with a second query. Building a test that has a recording calls
 * player_address, which writes a new player token when the test has none yet.
 */
#include "records.h"

#include <stdexcept>

#include "player_links.h"

namespace korvane::service {
namespace {

nlohmann::json time_or_null(const Statement& row, int column) {
  // A NULL column becomes JSON null; any other value is formatted with iso_time.
  if (!row.optional_text(column)) return nullptr;
  return iso_time(row.integer(column));
}

nlohmann::json steps_of_test(const Context& context, const std::string& test_id) {
  auto row = context.db.prepare(
      "SELECT position, text, status, note, screenshot_file FROM test_steps WHERE test_id = ? "
      "ORDER BY position");
  row.bind(test_id);
  nlohmann::json steps = nlohmann::json::array();
  while (row.step()) {
    nlohmann::json step = {{"index", row.integer(0)},
                           {"text", row.text(1)},
                           {"status", row.text(2)},
                           {"note", row.text(3)}};
    // A step without a screenshot has no screenshot key at all, rather than one set to null.
    if (auto file = row.optional_text(4)) step["screenshot"] = file_address(context, *file);
    steps.push_back(std::move(step));
  }
  return steps;
}

// Ends with a space so callers can append a WHERE clause straight after it; the column order here
// gives the indexes test_from_row reads.
constexpr const char* test_columns =
    "SELECT t.id, p.slug, t.flow_id, t.status, t.tester_id, t.flow_name, t.user_type_name, "
    "t.base_url, t.source, t.recording_file, t.recording_size, t.created_at, t.updated_at, "
    "t.finished_at FROM manual_tests t JOIN projects p ON p.id = t.project_id ";

nlohmann::json test_from_row(const Context& context, const Statement& row) {
  std::string id = row.text(0);
  nlohmann::json recording = nullptr;
  // recording stays null unless a recording file is stored; a test that has one also gets its
  // player link, and reading it may create the token.
  if (auto file = row.optional_text(9))
    recording = {{"url", file_address(context, *file)},
                 {"contentType", movie_content_type},
                 {"size", row.integer(10)},
                 {"playerUrl", player_address(context, id)}};
  return {{"_id", id},
          {"project", row.text(1)},
          {"flow", row.text(2)},
          {"status", row.text(3)},
          {"tester", row.text(4)},
          {"flowName", row.text(5)},
          {"userTypeName", row.text(6)},
          {"baseUrl", absolute_address(context, row.text(7))},
          {"source", row.text(8)},
          {"recording", recording},
          {"createdAt", iso_time(row.integer(11))},
          {"updatedAt", iso_time(row.integer(12))},
          {"finishedAt", time_or_null(row, 13)},
          {"steps", steps_of_test(context, id)}};
}

}  // namespace

nlohmann::json user_record(Database& db, const std::string& user_id) {
  auto row = db.prepare("SELECT id, email, name FROM users WHERE id = ?");
  row.bind(user_id);
  // A missing user is raised as a runtime_error, not an API error, since the id came from a token.
  if (!row.step()) throw std::runtime_error("a token names a user that does not exist");
  return {{"_id", row.text(0)}, {"email", row.text(1)}, {"name", row.text(2)}};
}

nlohmann::json projects_of_member(const Context& context, const std::string& user_id) {
  auto row = context.db.prepare(
      "SELECT p.id, p.slug, p.name, p.staging_url, p.issue_url FROM projects p "
      "JOIN members m ON m.project_id = p.id WHERE m.user_id = ? ORDER BY p.rowid");
  row.bind(user_id);
  nlohmann::json projects = nlohmann::json::array();
  while (row.step()) {
    nlohmann::json project = {{"_id", row.text(0)},
                              {"slug", row.text(1)},
                              {"name", row.text(2)},
                              {"stagingUrl", absolute_address(context, row.text(3))}};
    // issueUrl is left out when the column is NULL, while a flow's missing user type is set to
    // null instead.
    if (auto issue_url = row.optional_text(4)) project["issueUrl"] = *issue_url;
    projects.push_back(std::move(project));
  }
  return projects;
}

nlohmann::json flows_of_project(Database& db, const std::string& project_id) {
  auto row = db.prepare(
      "SELECT f.id, f.name, f.steps, u.id, u.name FROM flows f "
      "LEFT JOIN user_types u ON u.id = f.user_type_id WHERE f.project_id = ? ORDER BY f.rowid");
  row.bind(project_id);
  nlohmann::json flows = nlohmann::json::array();
  while (row.step()) {
    nlohmann::json user_type = nullptr;
    // The LEFT JOIN leaves the user type columns NULL for a flow without one, which gives userType
    // null.
    if (auto id = row.optional_text(3)) user_type = {{"_id", *id}, {"name", row.text(4)}};
    flows.push_back({{"_id", row.text(0)},
                     {"name", row.text(1)},
                     {"steps", nlohmann::json::parse(row.text(2))},
                     {"userType", user_type}});
  }
  return flows;
}

nlohmann::json test_record(const Context& context, const std::string& test_id) {
  auto row = context.db.prepare(std::string(test_columns) + "WHERE t.id = ?");
  row.bind(test_id);
  if (!row.step()) throw std::runtime_error("a test vanished inside its own transaction");
  return test_from_row(context, row);
}

nlohmann::json tests_of_project(const Context& context, const std::string& project_id) {
  auto row = context.db.prepare(std::string(test_columns) +
                                "WHERE t.project_id = ? ORDER BY t.rowid DESC");
  row.bind(project_id);
  nlohmann::json tests = nlohmann::json::array();
  while (row.step()) tests.push_back(test_from_row(context, row));
  return tests;
}

}  // namespace korvane::service
