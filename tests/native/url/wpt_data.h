#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

// The WPT URL data lives outside the repository; nullopt when it is absent.
std::optional<nlohmann::json> load_wpt_file(const std::string& name);
