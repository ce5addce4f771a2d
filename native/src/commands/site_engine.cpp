#include <string>

#include "commands/commands.h"
#include "shell/shell.h"

namespace korvane {

Result<nlohmann::json> site_engines(Shell& app) {
  return nlohmann::json{{"engines", app.site_engines()}, {"chosen", app.site_engine()}};
}

// The tester changes browsers to see the same page in the other: a site window that was open
// opens again at the address it showed, placed as open_site places it.
Result<nlohmann::json> choose_site_engine(Shell& app, const std::string& engine) {
  auto shown = app.choose_site_engine(engine);
  if (!shown) return shown.error();
  if (!shown.value() || shown.value()->empty()) return nlohmann::json(nullptr);
  return open_site(app, *shown.value());
}

}  // namespace korvane
