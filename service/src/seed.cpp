/*
 * Reads a JSON seed file and writes its users, then its projects with their members, user types
 * and flows, into the database inside one transaction. Users go first because each member is
 * looked up by e-mail in the users table. Every row is written as an insert-or-update keyed on its
 * natural key (e-mail, slug, project and name), so re-reading a row's id after the write gives the
 * stored id rather than the fresh random one. Each helper validates its piece and throws through
 * bad() with a path such as "projects[1].flows[0].steps", which ends the transaction.
 */
#include "seed.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "crypto.h"
#include "fields.h"

namespace korvane::service {
namespace {

using nlohmann::json;

// Every message starts with "seed: " followed by the JSON path and the complaint; being noreturn
// lets callers use it in place of a return.
[[noreturn]] void bad(const std::string& where, const std::string& what) {
  throw std::runtime_error("seed: " + where + " " + what);
}

// An absent key yields a shared static empty array, so a missing list loads like an empty one; a
// key that is present but not an array throws.
const json& array_at(const json& object, const char* key, const std::string& where) {
  static const json empty = json::array();
  if (!object.contains(key)) return empty;
  if (!object[key].is_array()) bad(where + "." + key, "must be an array");
  return object[key];
}

// A null value counts as absent. An absent optional field gives "", which callers turn into NULL
// or an empty name.
std::string text_at(const json& object, const char* key, const std::string& where,
                    bool required = true) {
  if (!object.contains(key) || object[key].is_null()) {
    if (required) bad(where + "." + key, "is missing");
    return "";
  }
  if (!object[key].is_string()) bad(where + "." + key, "must be text");
  return object[key];
}

// A non-string, or a text that normal_email reduces to nothing, is refused; the stored form is the
// normalised one, so lookups by e-mail match it.
std::string email_at(const json& value, const std::string& where) {
  std::string email = value.is_string() ? normal_email(value.get<std::string>()) : "";
  if (email.empty()) bad(where, "is not an e-mail address");
  return email;
}

// On a repeated e-mail only the name changes and the row keeps its first random id; a user loaded
// without "name" has its name set to "".
void load_users(Database& db, const json& seed) {
  const auto& users = array_at(seed, "users", "");
  for (std::size_t i = 0; i < users.size(); ++i) {
    std::string where = "users[" + std::to_string(i) + "]";
    if (!users[i].is_object()) bad(where, "must be an object");
    std::string email = email_at(users[i].value("email", json()), where + ".email");
    db.prepare(
          "INSERT INTO users (id, email, name) VALUES (?, ?, ?) "
          "ON CONFLICT (email) DO UPDATE SET name = excluded.name")
        .bind(random_hex(12), email, text_at(users[i], "name", where, false))
        .run();
  }
}

// A member must name a user already in the table, from this seed's users or an earlier load; OR
// IGNORE skips a pairing the members table rejects instead of failing the load.
void load_members(Database& db, const std::string& project_id, const json& project,
                  const std::string& where) {
  const auto& members = array_at(project, "members", where);
  for (std::size_t i = 0; i < members.size(); ++i) {
    std::string member = where + ".members[" + std::to_string(i) + "]";
    std::string email = email_at(members[i], member);
    auto user = db.prepare("SELECT id FROM users WHERE email = ?");
    user.bind(email);
    if (!user.step()) bad(member, "names no user: add " + email + " to users");
    db.prepare("INSERT OR IGNORE INTO members (project_id, user_id) VALUES (?, ?)")
        .bind(project_id, user.text(0))
        .run();
  }
}

// An empty type name gives no id, stored as NULL. Otherwise the type is inserted if new and its id
// read back, so a type named in several flows is shared.
std::optional<std::string> user_type_id(Database& db, const std::string& project_id,
                                        const std::string& name) {
  if (name.empty()) return std::nullopt;
  db.prepare("INSERT OR IGNORE INTO user_types (id, project_id, name) VALUES (?, ?, ?)")
      .bind(random_hex(12), project_id, name)
      .run();
  auto row = db.prepare("SELECT id FROM user_types WHERE project_id = ? AND name = ?");
  row.bind(project_id, name);
  row.step();
  return row.text(0);
}

void load_flows(Database& db, const std::string& project_id, const json& project,
                const std::string& where) {
  const auto& flows = array_at(project, "flows", where);
  for (std::size_t i = 0; i < flows.size(); ++i) {
    std::string flow_where = where + ".flows[" + std::to_string(i) + "]";
    const auto& flow = flows[i];
    if (!flow.is_object()) bad(flow_where, "must be an object");
    // Copied rather than referenced, since its dump() text is what is stored in the steps column.
    json steps = array_at(flow, "steps", flow_where);
    for (const auto& step : steps)
      if (!step.is_string()) bad(flow_where + ".steps", "must hold only texts");
    std::string start_url = text_at(flow, "startUrl", flow_where, false);
    db.prepare(
          "INSERT INTO flows (id, project_id, name, user_type_id, start_url, steps) "
          "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (project_id, name) DO UPDATE SET "
          "user_type_id = excluded.user_type_id, start_url = excluded.start_url, "
          "steps = excluded.steps")
        .bind(random_hex(12), project_id, text_at(flow, "name", flow_where),
              user_type_id(db, project_id, text_at(flow, "userType", flow_where, false)),
              start_url.empty() ? std::nullopt : std::optional(start_url), steps.dump())
        .run();
  }
}

// The tester's browser opens it with the report filled in: only a web address, and one that
// takes the report somewhere.
std::optional<std::string> issue_url_at(const json& project, const std::string& where) {
  std::string url = text_at(project, "issueUrl", where, false);
  if (url.empty()) return std::nullopt;
  if (!url.starts_with("https://") && !url.starts_with("http://"))
    bad(where + ".issueUrl", "must be an http or https address");
  if (url.find("{title}") == std::string::npos && url.find("{body}") == std::string::npos)
    bad(where + ".issueUrl", "must hold {title} or {body}");
  return url;
}

// "slug" must be a non-empty text; "name" and "stagingUrl" must be present as texts but may be
// empty.
void load_projects(Database& db, const json& seed) {
  const auto& projects = array_at(seed, "projects", "");
  for (std::size_t i = 0; i < projects.size(); ++i) {
    std::string where = "projects[" + std::to_string(i) + "]";
    const auto& project = projects[i];
    if (!project.is_object()) bad(where, "must be an object");
    std::string slug = text_at(project, "slug", where);
    if (slug.empty()) bad(where + ".slug", "is empty");
    db.prepare(
          "INSERT INTO projects (id, slug, name, staging_url, issue_url) VALUES (?, ?, ?, ?, ?) "
          "ON CONFLICT (slug) DO UPDATE SET name = excluded.name, "
          "staging_url = excluded.staging_url, issue_url = excluded.issue_url")
        .bind(random_hex(12), slug, text_at(project, "name", where),
              text_at(project, "stagingUrl", where), issue_url_at(project, where))
        .run();
    // Read back because on a conflict the random id bound above is discarded; members and flows
    // need the stored one.
    auto row = db.prepare("SELECT id FROM projects WHERE slug = ?");
    row.bind(slug);
    row.step();
    std::string id = row.text(0);
    load_members(db, id, project, where);
    load_flows(db, id, project, where);
  }
}

}  // namespace

// Parsing with exceptions off makes invalid JSON a discarded value, so it is reported with the
// same runtime_error as every other seed problem.
void load_seed(Database& db, const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("seed: cannot read " + file.string());
  json seed = json::parse(in, nullptr, false);
  if (seed.is_discarded())
    throw std::runtime_error("seed: " + file.string() + " is not valid JSON");
  if (!seed.is_object()) throw std::runtime_error("seed: the file must hold a JSON object");
  db.transaction([&] {
    load_users(db, seed);
    load_projects(db, seed);
  });
}

}  // namespace korvane::service
