// PLACEHOLDER: replaced by the screenshot work.
#include "commands/commands.h"
namespace korvane {
Result<Bytes> screenshot(Shell&) { return Error{"screenshot is not built yet"}; }
}  // namespace korvane
