#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

// How a file of the app's own reaches the app's page as a File that WebKit reads from the disk
// whenever the page sends it, so that no process holds it whole. Only a file picker makes such
// a File; the app opens one in a hidden page of the same origin, as a script the app runs counts
// as a tester's gesture, and answers it itself. The hidden page passes the File on over a
// BroadcastChannel. Not the app's window: under WebDriver its pickers are answered by the
// automation session, never by the app.
namespace korvane::gtk {

// The channel the hidden page posts each File on, as {token, file}.
inline constexpr char handover_channel[] = "korvane-files";

// Hands the file at `path` to the pages of `view`'s origin under `token`; `done` hears an error
// text, or nothing once the File is posted.
void hand_over_file(WebKitWebView* view, const std::string& path, const std::string& token,
                    std::function<void(std::optional<std::string> error)> done);

}  // namespace korvane::gtk
