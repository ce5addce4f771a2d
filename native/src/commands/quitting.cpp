/*
 * Keeps the page's question about unsaved work under its own lock and, at quit time, joins it with
 * a notice about a running recording into the one question the tester sees.
 */
#include "commands/quitting.h"

#include <utility>

#include "commands/recording/recorder.h"

namespace korvane {

constexpr char recording_runs[] = "A recording is running. Stop it and quit?";

Status set_unsaved_work(UnsavedWork& work, std::string question) {
  std::lock_guard guard(work.lock);
  work.question = std::move(question);
  return success();
}

std::optional<std::string> quit_question(Recording& recording, UnsavedWork& work) {
  bool recording_running = false;
  {
    // The recording lock is released before the work lock is taken, so the two are never held
    // together.
    std::lock_guard guard(recording.lock);
    recording_running = recording.slot.has_value();
  }
  std::lock_guard guard(work.lock);
  // With both, the answer is "A recording is running. Stop it and quit?" followed by a newline and
  // the page's question.
  if (recording_running && !work.question.empty())
    return std::string(recording_runs) + "\n" + work.question;
  if (recording_running) return recording_runs;
  if (!work.question.empty()) return work.question;
  return std::nullopt;
}

}  // namespace korvane
