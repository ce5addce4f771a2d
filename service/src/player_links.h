#pragma once
// A test's player page is for whoever the tester hands its link to (a developer reading the
// issue in the team's tracker), who has no team key: the link carries a read token of that
// test alone, which the team can revoke.
#include <optional>
#include <string>
#include <string_view>

#include "context.h"

namespace korvane::service {

// "<public-url>/team/play/<test>/<token>", the token made when first asked for.
std::string player_address(const Context& context, const std::string& test_id);

// Whether `token` is the test's read token: false for an unknown test and a revoked token.
bool is_player_token(Database& db, const std::string& test_id, std::string_view token);

// Links given out so far stop working; the next one asked for carries a new token.
void revoke_player_token(Database& db, const std::string& test_id);

}  // namespace korvane::service
