#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

// A file of the WPT URL data in tests/data/wpt-url; nullopt when it cannot be read.
std::optional<nlohmann::json> load_wpt_file(const std::string& name);
