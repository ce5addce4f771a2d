#pragma once
// A consistent copy of the service's database, taken while the service runs.
#include <filesystem>

namespace korvane::service {

// Copies DIR/service.db to `file` with SQLite's online backup. The copy appears under its name
// only once complete, readable by its owner alone; an earlier file of that name stays until then.
// Throws std::runtime_error with a sentence for the operator.
void back_up(const std::filesystem::path& data_dir, const std::filesystem::path& file);

}  // namespace korvane::service
