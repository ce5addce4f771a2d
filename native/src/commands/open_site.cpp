// PLACEHOLDER: replaced by the site-window work.
#include "commands/commands.h"
namespace korvane {
Status open_site(Shell&, const std::string&) { return Error{"open_site is not built yet"}; }
}  // namespace korvane
