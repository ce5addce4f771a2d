#pragma once

namespace korvane::gtk {

// The one message the site's web process extension sends its view: the text of an uncaught
// error or a console.error call, as a GVariant string.
inline constexpr char console_error_message[] = "korvane:console-error";

}  // namespace korvane::gtk
