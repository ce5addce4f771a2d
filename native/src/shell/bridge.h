#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "result/result.h"

namespace korvane {

class Shell;

using Bytes = std::vector<std::uint8_t>;

// The app's own page is served from this origin on every platform, and only it may call.
inline constexpr char app_scheme[] = "korvane";
inline constexpr char app_origin[] = "korvane://app";

inline bool is_app_page(std::string_view address) {
  return address.starts_with(std::string(app_origin) + "/");
}

// A file of the app's own, handed to the page as a File: the engine reads it from the disk
// whenever the page sends it, so no process holds it whole and the bridge carries none of it.
struct PageFile {
  std::string path;
};

// What one command gives back: nothing (JSON null), the bytes of a file, an error text, a
// JSON value, or a file for the page to take.
using CommandResult = std::variant<std::monostate, Bytes, Error, nlohmann::json, PageFile>;

// Takes exactly one reply. Bytes are moved into the transport, never copied or encoded.
using ReplyChannel = std::function<void(CommandResult)>;

struct BridgeCall {
  std::string command;
  nlohmann::json arguments;  // always a JSON object
  ReplyChannel reply;
};

// Returns whether the command name is one it handles; it replies once to every call it
// accepts and never to one it refuses. The bridge gate answers refused calls itself.
using Dispatcher = std::function<bool(BridgeCall call, Shell& app)>;

}  // namespace korvane
