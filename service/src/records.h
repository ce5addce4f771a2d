#pragma once
// The records of the API as JSON, read from the database. Call inside a transaction.
#include <nlohmann/json.hpp>
#include <string>

#include "context.h"

namespace korvane::service {

nlohmann::json user_record(Database& db, const std::string& user_id);

// The projects `user_id` is a member of, in the order they were made.
nlohmann::json projects_of_member(const Context& context, const std::string& user_id);

nlohmann::json flows_of_project(Database& db, const std::string& project_id);

nlohmann::json test_record(const Context& context, const std::string& test_id);

// Every tester's tests of the project, newest first.
nlohmann::json tests_of_project(const Context& context, const std::string& project_id);

}  // namespace korvane::service
