#pragma once

namespace korvane::gtk {

// The messages the site's web process extension sends its view, each a GVariant string: the
// text of an uncaught error or a console.error call, and the text of an action the tester made.
inline constexpr char console_error_message[] = "korvane:console-error";
inline constexpr char tester_action_message[] = "korvane:tester-action";

}  // namespace korvane::gtk
