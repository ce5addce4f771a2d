/*
 * Serves the manual-test routes. Handlers that take a body parse it before opening a database
 * transaction. Inside the transaction they resolve the project from the path with member_project
 * before doing anything else. Starting a test copies the flow's name, user type, start URL and
 * steps into rows of its own, so a test keeps the flow as it was when it began. A step changes one
 * field per request, and each status change is also logged as a mark. Finishing sets the outcome
 * from the steps unless the tester stopped the test.
 */
#include "manual_tests.h"

#include <algorithm>
#include <array>

#include "access.h"
#include "crypto.h"
#include "fields.h"
#include "records.h"

namespace korvane::service {
namespace {

constexpr std::array step_statuses = {"todo", "passed", "failed", "skipped"};

// Far above any note a tester writes, the site's activity lines included; each test list carries
// every note of the project.
constexpr std::size_t note_bytes = 256 << 10;
const char* const note_too_long = "This note is too long: keep it under 256 KB and save it again.";
// A note's body as sent: each of its bytes may come as a six-character escape (a control
// character as \u0001), and the rest of the body is small.
const BodyLimit note_body_limit{6 * note_bytes + (4 << 10), note_too_long};

Reply list_flows(const Context& context, Call& call) {
  return context.db.transaction([&] {
    auto project = member_project(context.db, call.params[0], call.user_id);
    return Reply{200, flows_of_project(context.db, project)};
  });
}

Reply list_tests(const Context& context, Call& call) {
  return context.db.transaction([&] {
    auto project = member_project(context.db, call.params[0], call.user_id);
    return Reply{200, tests_of_project(context, project)};
  });
}

Reply get_test(const Context& context, Call& call) {
  return context.db.transaction([&] {
    auto project = member_project(context.db, call.params[0], call.user_id);
    require_test_in_project(context.db, project, call.params[1]);
    return Reply{200, test_record(context, call.params[1])};
  });
}

Reply start_test(const Context& context, Call& call) {
  // Parsed before the transaction opens, so a bad body fails without touching the database;
  // `source` is optional and stored as "" when absent.
  auto body = read_json_object(call);
  std::string flow_id = string_field(body, "flow");
  std::string source = body.contains("source") ? string_field(body, "source") : "";
  return context.db.transaction([&] {
    auto project = member_project(context.db, call.params[0], call.user_id);
    // The flow must belong to the same project. A missing or empty user type name reads as
    // "Visitor", and a flow without its own start URL takes the project's staging URL.
    auto flow = context.db.prepare(
        "SELECT f.name, f.steps, COALESCE(NULLIF(u.name, ''), 'Visitor'), "
        "COALESCE(f.start_url, p.staging_url) FROM flows f JOIN projects p ON p.id = f.project_id "
        "LEFT JOIN user_types u ON u.id = f.user_type_id WHERE f.id = ? AND f.project_id = ?");
    flow.bind(flow_id, project);
    if (!flow.step()) throw ApiError(404, "There is no such flow in this project.");
    std::string test_id = random_hex(12);
    auto now = now_ms();
    context.db
        .prepare(
            "INSERT INTO manual_tests (id, project_id, flow_id, tester_id, status, flow_name, "
            "user_type_name, base_url, source, created_at, updated_at) "
            "VALUES (?, ?, ?, ?, 'in_progress', ?, ?, ?, ?, ?, ?)")
        .bind(test_id, project, flow_id, call.user_id, flow.text(0), flow.text(2), flow.text(3),
              source, now, now)
        .run();
    int position = 0;
    for (const auto& text : nlohmann::json::parse(flow.text(1)))
      context.db
          .prepare(
              "INSERT INTO test_steps (test_id, position, text, status) VALUES (?, ?, ?, 'todo')")
          .bind(test_id, position++, text.get<std::string>())
          .run();
    return Reply{201, test_record(context, test_id)};
  });
}

// A mark or a note: exactly one of the two, never both, so each change is unambiguous.
struct StepChange {
  const char* column;
  std::string value;
};

StepChange step_change(const nlohmann::json& body) {
  bool has_status = body.contains("status"), has_note = body.contains("note");
  // Both fields or neither is a 400. A note over note_bytes (262,144 bytes) is checked on the
  // decoded string, while the route's body limit bounds the raw bytes, at up to six per note byte.
  if (has_status == has_note)
    throw ApiError(400, "Send either a status or a note for the step, not both.");
  if (has_note) {
    std::string note = string_field(body, "note");
    if (note.size() > note_bytes) throw ApiError(413, note_too_long);
    return {"note", std::move(note)};
  }
  std::string status = string_field(body, "status");
  if (std::find(step_statuses.begin(), step_statuses.end(), status) == step_statuses.end())
    throw ApiError(400, "A step's status is one of todo, passed, failed or skipped.");
  return {"status", status};
}

// Every change of a step's status, with when it reached us, so the team can find each mark on
// the recording; a mark sent again unchanged is no new moment.
void keep_mark(Database& db, const std::string& test_id, int position, const std::string& status,
               std::int64_t arrived_ms) {
  // INSERT…SELECT adds a row only when the step exists and its status differs from the new one. It
  // must therefore run before change_step's UPDATE, after which the statuses would already match.
  // Marking "passed" twice logs one mark.
  db.prepare(
        "INSERT INTO step_marks (test_id, position, status, marked_at) SELECT test_id, position, "
        "?, ? FROM test_steps WHERE test_id = ? AND position = ? AND status <> ?")
      .bind(status, arrived_ms, test_id, position, status)
      .run();
}

Reply change_step(const Context& context, Call& call) {
  // Taken before the body is read or the transaction waits, so a mark carries the time the request
  // came in.
  auto arrived_ms = now_ms();
  auto change = step_change(read_json_object(call));
  return context.db.transaction([&] {
    auto project = member_project(context.db, call.params[0], call.user_id);
    const auto& test_id = call.params[1];
    require_changeable_test(context.db, project, test_id, call.user_id);
    int position = existing_step(context.db, test_id, call.params[2]);
    // `change.column` is only ever the literal "note" or "status" set by step_change, which is
    // what lets it be pasted into the statement below.
    if (change.column == std::string_view("status"))
      keep_mark(context.db, test_id, position, change.value, arrived_ms);
    context.db
        .prepare(std::string("UPDATE test_steps SET ") + change.column +
                 " = ? WHERE test_id = ? AND position = ?")
        .bind(change.value, test_id, position)
        .run();
    context.db.prepare("UPDATE manual_tests SET updated_at = ? WHERE id = ?")
        .bind(now_ms(), test_id)
        .run();
    return Reply{200, test_record(context, test_id)};
  });
}

std::string outcome_of_steps(Database& db, const std::string& test_id) {
  // SUM of a comparison counts the matching rows. COALESCE turns the NULL that SUM gives for a
  // test with no steps into 0, so such a test finishes as "passed".
  auto row = db.prepare(
      "SELECT COALESCE(SUM(status = 'todo'), 0), COALESCE(SUM(status = 'failed'), 0) "
      "FROM test_steps WHERE test_id = ?");
  row.bind(test_id);
  row.step();
  if (row.integer(0) > 0) throw ApiError(409, "Mark every step before finishing the test.");
  return row.integer(1) > 0 ? "failed" : "passed";
}

Reply finish_test(const Context& context, Call& call) {
  bool stopped = bool_field(read_json_object(call), "stopped");
  return context.db.transaction([&] {
    auto project = member_project(context.db, call.params[0], call.user_id);
    const auto& test_id = call.params[1];
    require_changeable_test(context.db, project, test_id, call.user_id);
    std::string status = stopped ? "stopped" : outcome_of_steps(context.db, test_id);
    auto now = now_ms();
    context.db
        .prepare("UPDATE manual_tests SET status = ?, updated_at = ?, finished_at = ? WHERE id = ?")
        .bind(status, now, now, test_id)
        .run();
    return Reply{200, test_record(context, test_id)};
  });
}

}  // namespace

void add_manual_test_routes(Router& router, const Context& context) {
  using Access = Router::Access;
  // Every route takes tester access and the JSON body limit, except the step route, which takes
  // the larger note limit. Handlers hold `context` by reference, so the Context must outlive the
  // router.
  auto route = [&](const char* method, const char* pattern, Reply (*handler)(const Context&, Call&),
                   BodyLimit limit = json_body_limit()) {
    router.add(
        method, pattern, Access::tester,
        [&context, handler](Call& call) { return handler(context, call); }, std::move(limit));
  };
  route("GET", "/v1/projects/:slug/flows", list_flows);
  route("GET", "/v1/projects/:slug/manual-tests", list_tests);
  route("POST", "/v1/projects/:slug/manual-tests", start_test);
  route("GET", "/v1/projects/:slug/manual-tests/:test", get_test);
  route("PATCH", "/v1/projects/:slug/manual-tests/:test/steps/:index", change_step,
        note_body_limit);
  route("POST", "/v1/projects/:slug/manual-tests/:test/finish", finish_test);
}

}  // namespace korvane::service
