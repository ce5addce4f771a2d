#include "player_links.h"

#include "crypto.h"

namespace korvane::service {
namespace {

std::optional<std::string> stored_token(Database& db, const std::string& test_id) {
  auto row = db.prepare("SELECT player_token FROM manual_tests WHERE id = ?");
  row.bind(test_id);
  return row.step() ? row.optional_text(0) : std::nullopt;
}

}  // namespace

// Kept as it is, not hashed: like an uploaded file's random name, which the link opens anyway,
// it gives no more than the one test to read, and every reply of the test carries it.
std::string player_address(const Context& context, const std::string& test_id) {
  auto token = stored_token(context.db, test_id);
  if (!token) {
    token = random_hex(16);
    context.db.prepare("UPDATE manual_tests SET player_token = ? WHERE id = ?")
        .bind(*token, test_id)
        .run();
  }
  return context.public_url + "/team/play/" + test_id + "/" + *token;
}

bool is_player_token(Database& db, const std::string& test_id, std::string_view token) {
  auto stored = stored_token(db, test_id);
  return stored && equal_in_constant_time(*stored, token);
}

void revoke_player_token(Database& db, const std::string& test_id) {
  db.prepare("UPDATE manual_tests SET player_token = NULL WHERE id = ?").bind(test_id).run();
}

}  // namespace korvane::service
