// Files handed to a page wait their turn, however many are asked for at once.
#include "shell/gtk/file_handover.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace korvane::gtk {
namespace {

// Twelve files are handed over back to back before the main loop runs once. `outcomes` is empty
// for a callback not yet called, holds nullopt for success and holds the error text otherwise.
TEST(FileHandover, FilesAskedForTogetherAreEachHandedOverInTurn) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  const auto folder =
      std::filesystem::temp_directory_path() / ("handover-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  // g_object_ref_sink takes the floating reference of the new view, which the unref at the end
  // releases.
  WebKitWebView* view = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new()));

  constexpr int files = 12;
  std::vector<std::optional<std::optional<std::string>>> outcomes(files);
  std::vector<int> order;
  for (int i = 0; i < files; ++i) {
    const auto path = folder / ("file-" + std::to_string(i));
    std::ofstream(path) << "file " << i;
    hand_over_file(view, path, std::to_string(i),
                   [&outcomes, &order, i](std::optional<std::string> error) {
                     outcomes[i] = error;
                     order.push_back(i);
                   });
  }
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto all_done = [&] {
    for (const auto& outcome : outcomes)
      if (!outcome) return false;
    return true;
  };
  // Each iteration may block until an event arrives, so the 60-second deadline is only checked
  // between iterations.
  while (!all_done() && std::chrono::steady_clock::now() < give_up)
    g_main_context_iteration(nullptr, TRUE);

  for (int i = 0; i < files; ++i) {
    ASSERT_TRUE(outcomes[i].has_value()) << "file " << i << " was never handed over";
    EXPECT_EQ(*outcomes[i], std::nullopt) << "file " << i << ": " << outcomes[i]->value_or("");
  }
  std::vector<int> asked(files);
  for (int i = 0; i < files; ++i) asked[i] = i;
  // Callbacks ran in the order the files were asked for, 0 to 11.
  EXPECT_EQ(order, asked);
  g_object_unref(view);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace korvane::gtk
