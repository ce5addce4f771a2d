#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge.h"
#include "shell/shell.h"

namespace korvane {

struct SemanticVersion {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
  std::string text() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  }
};

struct AppIdentity {
  std::string product_name;
  SemanticVersion version;
  std::string identifier;
};

struct PackageInfo {
  std::string name;
};

struct WindowSettings {
  std::string label;
  std::string content;  // a key of the page, relative to its root
  std::string title;
  LogicalSize inner_size;
  LogicalSize min_inner_size;
  std::optional<LogicalSize> max_inner_size;
  bool centred = true;
  bool resizable = true;
};

struct PageSecurity {
  bool global_page_interface = true;
};

// The shell's own built-in page operations and who may call them. It names windows by label
// and covers the app's own content only; the native commands are not part of it.
struct PermissionGrant {
  std::vector<std::string> windows;
  bool default_operations = true;
};

// One answer of the page's own scheme: what the webview is sent for a request path.
struct PageResponse {
  Bytes body;
  std::string content_type;
};

// Answers every request path of the main window's page; nullopt when there is nothing to send.
using PageServer = std::function<std::optional<PageResponse>(std::string_view request_path)>;

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> pixels;  // 4 bytes a pixel, red first, rows from the top
};

struct AppConfig {
  AppIdentity identity;
  PackageInfo package;
  std::vector<WindowSettings> windows;
  PageSecurity security;
  PermissionGrant grant;
  PageServer serve_page;
  RgbaImage window_icon;
};

}  // namespace korvane
