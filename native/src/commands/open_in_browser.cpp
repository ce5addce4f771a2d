#include "commands/commands.h"
#include "shell/shell.h"
#include "url/url.h"

namespace korvane {

// Only the web: a page that could name any address could start any program that a file or a
// scheme of the desktop opens.
Status open_in_browser(Shell& app, const std::string& address) {
  auto parsed = url::parse(address);
  if (!parsed || (parsed->parts.scheme != "http" && parsed->parts.scheme != "https"))
    return Error{"Only a web address (http or https) opens in your browser: " + address};
  return app.open_in_browser(parsed->href());
}

}  // namespace korvane
