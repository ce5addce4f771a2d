/*
 * Checks, inside the caller's transaction, that the rows a route names belong together: a project
 * the user is a member of, a test within that project, a test still open to its own tester, and a
 * step named by a path segment. Each check queries the database and throws an ApiError with a
 * status when the row is missing or not allowed.
 */
#include "access.h"

#include <algorithm>
#include <cctype>

#include "http.h"

namespace korvane::service {

std::string member_project(Database& db, const std::string& slug, const std::string& user_id) {
  auto row = db.prepare(
      "SELECT p.id FROM projects p JOIN members m ON m.project_id = p.id "
      "WHERE p.slug = ? AND m.user_id = ?");
  row.bind(slug, user_id);
  if (!row.step()) throw ApiError(404, "There is no such project.");
  return row.text(0);
}

void require_test_in_project(Database& db, const std::string& project_id,
                             const std::string& test_id) {
  auto row = db.prepare("SELECT 1 FROM manual_tests WHERE id = ? AND project_id = ?");
  row.bind(test_id, project_id);
  if (!row.step()) throw ApiError(404, "There is no such test in this project.");
}

void require_changeable_test(Database& db, const std::string& project_id,
                             const std::string& test_id, const std::string& user_id) {
  auto row =
      db.prepare("SELECT tester_id, status FROM manual_tests WHERE id = ? AND project_id = ?");
  row.bind(test_id, project_id);
  if (!row.step()) throw ApiError(404, "There is no such test in this project.");
  // Ownership is checked before status, so someone else gets 403 even on a finished test, and 409
  // goes only to the tester.
  if (row.text(0) != user_id)
    throw ApiError(403, "Only the tester who runs this test can change it.");
  if (row.text(1) != "in_progress")
    throw ApiError(409, "This test is finished and can no longer change.");
}

int existing_step(Database& db, const std::string& test_id, const std::string& segment) {
  const char* no_step = "There is no such step in this test.";
  // Nine digits at most keeps std::stoi inside int, so it cannot throw. Leading zeros parse away:
  // "007" finds step 7.
  bool digits = !segment.empty() && segment.size() <= 9 &&
                std::all_of(segment.begin(), segment.end(),
                            [](unsigned char c) { return std::isdigit(c) != 0; });
  // An empty or non-numeric segment gets the same 404 as a step that does not exist.
  if (!digits) throw ApiError(404, no_step);
  int position = std::stoi(segment);
  auto row = db.prepare("SELECT 1 FROM test_steps WHERE test_id = ? AND position = ?");
  row.bind(test_id, position);
  if (!row.step()) throw ApiError(404, no_step);
  return position;
}

}  // namespace korvane::service
