#pragma once
// Who may see and change what. Call inside a transaction; each refusal is an ApiError.
#include <string>

#include "database.h"

namespace korvane::service {

// The id of the project `slug`, if `user_id` is one of its members. Others get the same 404 as
// for a project that does not exist, so slugs of other teams stay private.
std::string member_project(Database& db, const std::string& slug, const std::string& user_id);

// Refuses unless the test is in the project.
void require_test_in_project(Database& db, const std::string& project_id,
                             const std::string& test_id);

// Refuses unless the test is in the project, run by `user_id` and still in progress.
void require_changeable_test(Database& db, const std::string& project_id,
                             const std::string& test_id, const std::string& user_id);

// The step's position parsed from its path segment, if the test has that step.
int existing_step(Database& db, const std::string& test_id, const std::string& segment);

}  // namespace korvane::service
