/*
 * Tells the page whether the site window's page is still loading; with no site window open it
 * reports false, not an error.
 */
#include "commands/commands.h"
#include "shell/shell.h"
#include "shell/window_labels.h"

namespace korvane {

Result<nlohmann::json> site_load(Shell& app) {
  auto site = app.find_window(site_window);
  if (!site) return nlohmann::json{{"loading", false}};
  auto loading = app.page_loading(*site);
  if (!loading) return loading.error();
  return nlohmann::json{{"loading", loading.value()}};
}

}  // namespace korvane
