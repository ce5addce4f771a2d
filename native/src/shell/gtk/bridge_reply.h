#pragma once

#include <variant>

#include <nlohmann/json.hpp>

#include "shell/bridge.h"

namespace korvane::gtk {

// What goes back to the page: a JSON value, the raw bytes of a file, or an error text that the
// page's promise rejects with.
using BridgeReply = std::variant<nlohmann::json, Bytes, Error>;

}  // namespace korvane::gtk
