#include "auth.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <optional>

#include "crypto.h"
#include "fields.h"
#include "records.h"

namespace korvane::service {
namespace {

constexpr std::int64_t code_lifetime_ms = 15 * 60 * 1000;
constexpr std::int64_t token_lifetime_ms = 30LL * 24 * 60 * 60 * 1000;

const char* const session_over = "Your session has ended. Log in again.";

std::string upper_case(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// An unknown address gets the same work as a known one, up to the mail, which the queue sends
// later: neither the reply nor its time tells who has an account. A code works only for the
// client that asked for it, so a stranger's starts and guesses never touch the tester's own
// code, and a new code voids only the same client's oldest beyond the limit.
Reply start_login(const Context& context, Call& call) {
  auto body = read_json_object(call);
  std::string email = email_field(body);
  std::string client = client_address(call.request, context.trusted_proxies);
  std::string code = random_login_code(), code_hash = sha256_hex(code);
  std::int64_t expires_at = now_ms() + code_lifetime_ms;
  bool known = context.db.transaction([&] {
    sweep_login_tables(context.db);
    count_login_start(context.db, context.login_limits, email, client);
    auto user = context.db.prepare("SELECT 1 FROM users WHERE email = ?");
    user.bind(email);
    if (!user.step()) return false;
    context.db
        .prepare(
            "INSERT INTO live_login_codes (email, code_hash, expires_at, client) "
            "VALUES (?, ?, ?, ?)")
        .bind(email, code_hash, expires_at, client)
        .run();
    keep_newest_codes(context.db, context.login_limits, email, client);
    return true;
  });
  if (known) context.mailer.send({email, code, expires_at});
  return {200, {{"ok", true}}};
}

bool is_live_code(Database& db, const std::string& email, const std::string& client,
                  const std::string& code) {
  auto row = db.prepare(
      "SELECT 1 FROM live_login_codes WHERE email = ? AND client = ? AND code_hash = ? AND "
      "expires_at > ?");
  row.bind(email, client, sha256_hex(code), now_ms());
  return row.step();
}

// A wrong try counts against the codes it could have answered, the client's own: each takes a
// few, then is void, so guessing needs ever new starts, which the limits bound. Nobody is ever
// held back by another's wrong tries. A wrong, an expired and an unknown address's code read
// alike.
Reply verify_login(const Context& context, Call& call) {
  auto body = read_json_object(call);
  std::string email = email_field(body);
  std::string code = upper_case(trimmed(string_field(body, "code")));
  std::string client = client_address(call.request, context.trusted_proxies);
  // A wrong try is counted inside the transaction and reported after it, so that it stays counted
  // although the reply is a failure.
  auto logged_in = context.db.transaction([&]() -> std::optional<nlohmann::json> {
    if (!is_live_code(context.db, email, client, code)) {
      count_wrong_try(context.db, context.login_limits, email, client);
      return std::nullopt;
    }
    // One log-in uses up every code the address was sent.
    context.db.prepare("DELETE FROM live_login_codes WHERE email = ?").bind(email).run();
    auto user = context.db.prepare("SELECT id FROM users WHERE email = ?");
    user.bind(email);
    if (!user.step()) throw std::runtime_error("a code was sent to an address without a user");
    std::string user_id = user.text(0);
    std::string token = random_hex(32);
    context.db.prepare("INSERT INTO tokens (hash, user_id, expires_at) VALUES (?, ?, ?)")
        .bind(sha256_hex(token), user_id, now_ms() + token_lifetime_ms)
        .run();
    return nlohmann::json{{"token", token}, {"user", user_record(context.db, user_id)}};
  });
  if (!logged_in)
    throw ApiError(401,
                   "That code is not right, or it has expired. Check it or ask for a new one.");
  return {200, *logged_in};
}

Reply profile(const Context& context, Call& call) {
  return context.db.transaction([&] {
    return Reply{200,
                 {{"user", user_record(context.db, call.user_id)},
                  {"projects", projects_of_member(context, call.user_id)}}};
  });
}

}  // namespace

std::string authenticate(const Context& context, const Request& request) {
  std::string header = request.get_header_value("Authorization");
  constexpr std::string_view scheme = "bearer ";
  if (header.size() <= scheme.size() ||
      !std::equal(scheme.begin(), scheme.end(), header.begin(),
                  [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }))
    throw ApiError(401, session_over);
  std::string hash = sha256_hex(trimmed(header.substr(scheme.size())));
  auto user_id = context.db.transaction([&]() -> std::optional<std::string> {
    auto row = context.db.prepare("SELECT user_id FROM tokens WHERE hash = ? AND expires_at > ?");
    row.bind(hash, now_ms());
    if (!row.step()) return std::nullopt;
    return row.text(0);
  });
  if (!user_id) throw ApiError(401, session_over);
  return *user_id;
}

void forget_undelivered_code(Database& db, const CodeMail& mail) {
  db.transaction([&] {
    db.prepare("DELETE FROM live_login_codes WHERE email = ? AND code_hash = ?")
        .bind(mail.to, sha256_hex(mail.code))
        .run();
  });
}

void add_auth_routes(Router& router, const Context& context) {
  using Access = Router::Access;
  router.add("POST", "/v1/auth/login/start", Access::anyone,
             [&context](Call& call) { return start_login(context, call); });
  router.add("POST", "/v1/auth/login/verify", Access::anyone,
             [&context](Call& call) { return verify_login(context, call); });
  router.add("GET", "/v1/auth/me", Access::tester,
             [&context](Call& call) { return profile(context, call); });
}

}  // namespace korvane::service
