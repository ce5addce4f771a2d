/*
 * Returns the site window's activity events as JSON; with no site window open, the shell's
 * activity of the gone site is returned instead.
 */
#include "activity/activity_log.h"
#include "commands/commands.h"
#include "shell/shell.h"
#include "shell/window_labels.h"

namespace korvane {

Result<nlohmann::json> site_activity(Shell& app) {
  auto site = app.find_window(site_window);
  if (!site) return activity_json(app.take_activity_of_gone_site());
  auto events = app.take_activity(*site);
  // A failed read of the open window's activity is passed on as its error.
  if (!events) return events.error();
  return activity_json(events.value());
}

}  // namespace korvane
