#pragma once

// What a tester reads when a capture fails. When the desktop gives no picture, in the words of
// their own platform: on macOS the setting that grants it; on Linux, where no setting does, the way
// to a desktop whose windows can be read (X11, or XWayland on a Wayland desktop).
namespace korvane {

#if defined(__APPLE__)
inline constexpr const char* screenshot_refused =
    "The screenshot did not work. Allow Korvane under System Settings → Privacy & Security → "
    "Screen Recording.";
inline constexpr const char* recording_lost =
    "The recording was not saved. Allow Korvane under System Settings → Privacy & Security → "
    "Screen Recording.";
#else
inline constexpr const char* screenshot_refused =
    "The screenshot did not work: this desktop lets Korvane read no other window's pixels, so "
    "start Korvane on an X11 session or with XWayland (leave GDK_BACKEND unset).";
inline constexpr const char* recording_lost =
    "The recording was not saved: this desktop lets Korvane read no other window's pixels, so "
    "start Korvane on an X11 session or with XWayland (leave GDK_BACKEND unset).";
#endif

inline constexpr const char* disk_full_screenshot =
    "The disk is full. Free some space, then take the screenshot again.";
inline constexpr const char* disk_full_recording =
    "The disk is full, so the recording was not saved. Free some space, then record again.";

}  // namespace korvane
