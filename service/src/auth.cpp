#include "auth.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <mutex>
#include <optional>

#include "crypto.h"
#include "fields.h"
#include "records.h"

namespace korvane::service {
namespace {

constexpr std::int64_t code_lifetime_ms = 15 * 60 * 1000;
constexpr std::int64_t token_lifetime_ms = 30LL * 24 * 60 * 60 * 1000;
constexpr int code_tries = 5;

const char* const session_over = "Your session has ended. Log in again.";

std::string upper_case(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// A code is stored only once its mail is on its way, so a mail that fails leaves no code that
// works. Mails go out one at a time, each code stored before the next leaves, so the last mail an
// address got holds its valid code. The database stays free meanwhile: a slow mail server holds
// up only other log-in starts.
void send_new_code(const Context& context, const std::string& email) {
  static std::mutex one_mail_at_a_time;
  std::lock_guard lock(one_mail_at_a_time);
  std::string code = random_login_code();
  try {
    context.mailer.send({email, code, code_lifetime_ms / 60'000});
  } catch (const MailNotSent& e) {
    std::cerr << "korvane-service: " << e.what() << std::endl;
    throw ApiError(503, "We could not send the code. Try again in a minute.");
  }
  context.db.transaction([&] {
    context.db
        .prepare(
            "INSERT OR REPLACE INTO login_codes (email, code_hash, expires_at, tries_left) "
            "VALUES (?, ?, ?, ?)")
        .bind(email, sha256_hex(code), now_ms() + code_lifetime_ms, code_tries)
        .run();
  });
}

Reply start_login(const Context& context, Call& call) {
  auto body = read_json_object(call);
  std::string email = email_field(body);
  std::string client = client_address(call.request, context.trusted_proxies);
  bool known = context.db.transaction([&] {
    // Unknown addresses count too: a refusal must not tell who has an account.
    count_login_start(context.db, context.login_limits, email, client);
    auto user = context.db.prepare("SELECT 1 FROM users WHERE email = ?");
    user.bind(email);
    return user.step();
  });
  // An unknown address gets the same answer, so the reply tells nobody who has an account.
  if (known) send_new_code(context, email);
  return {200, {{"ok", true}}};
}

enum class CodeCheck { right, wrong, expired, used_up };

CodeCheck check_code(const Context& context, const std::string& email, const std::string& code) {
  auto row = context.db.prepare(
      "SELECT code_hash, expires_at, tries_left FROM login_codes WHERE email = ?");
  row.bind(email);
  if (!row.step()) return CodeCheck::wrong;
  if (row.integer(1) <= now_ms()) return CodeCheck::expired;
  if (row.integer(2) <= 0) return CodeCheck::used_up;
  if (equal_in_constant_time(sha256_hex(code), row.text(0))) {
    context.db.prepare("DELETE FROM login_codes WHERE email = ?").bind(email).run();
    return CodeCheck::right;
  }
  context.db.prepare("UPDATE login_codes SET tries_left = tries_left - 1 WHERE email = ?")
      .bind(email)
      .run();
  return CodeCheck::wrong;
}

Reply verify_login(const Context& context, Call& call) {
  auto body = read_json_object(call);
  std::string email = email_field(body);
  std::string code = upper_case(trimmed(string_field(body, "code")));
  // The outcome is decided inside the transaction and reported after it, so that a wrong try
  // is counted even though the reply is a failure.
  struct Outcome {
    CodeCheck check;
    nlohmann::json reply;
  };
  auto outcome = context.db.transaction([&] {
    Outcome result{check_code(context, email, code), nullptr};
    if (result.check != CodeCheck::right) return result;
    auto user = context.db.prepare("SELECT id FROM users WHERE email = ?");
    user.bind(email);
    if (!user.step()) throw std::runtime_error("a code was sent to an address without a user");
    std::string user_id = user.text(0);
    std::string token = random_hex(32);
    context.db.prepare("INSERT INTO tokens (hash, user_id, expires_at) VALUES (?, ?, ?)")
        .bind(sha256_hex(token), user_id, now_ms() + token_lifetime_ms)
        .run();
    result.reply = {{"token", token}, {"user", user_record(context.db, user_id)}};
    return result;
  });
  switch (outcome.check) {
    case CodeCheck::right:
      return {200, outcome.reply};
    case CodeCheck::wrong:
      throw ApiError(401, "That code is not right. Check it and try again.");
    case CodeCheck::expired:
      throw ApiError(401, "That code has expired. Ask for a new one.");
    case CodeCheck::used_up:
      throw ApiError(401, "Too many wrong tries. Ask for a new code.");
  }
  throw std::logic_error("unhandled code check");
}

Reply profile(const Context& context, Call& call) {
  return context.db.transaction([&] {
    return Reply{200,
                 {{"user", user_record(context.db, call.user_id)},
                  {"projects", projects_of_member(context, call.user_id)}}};
  });
}

}  // namespace

std::string authenticate(const Context& context, const httplib::Request& request) {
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
