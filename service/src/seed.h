#pragma once
// Loading users, projects, members, user types and flows from a JSON file.
#include <filesystem>

#include "database.h"

namespace korvane::service {

// Loads the seed in one transaction, adding what is missing and updating what is there, so that
// loading the same file twice changes nothing. Throws std::runtime_error naming what is wrong;
// nothing of a bad seed is stored.
void load_seed(Database& db, const std::filesystem::path& file);

}  // namespace korvane::service
