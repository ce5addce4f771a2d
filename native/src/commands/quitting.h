#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "result/result.h"

namespace korvane {

struct Recording;

// What the page has not yet saved, as the question it would have the tester asked before the
// app quits ("2 marks are not saved yet. Quit anyway?"); empty when nothing waits.
struct UnsavedWork {
  std::mutex lock;
  std::string question;
};

Status set_unsaved_work(UnsavedWork& work, std::string question);

// The question the tester is asked before quitting, or nothing when quitting loses nothing: a
// recording that runs (which quitting stops, its movie kept), then what the page has not saved.
std::optional<std::string> quit_question(Recording& recording, UnsavedWork& work);

}  // namespace korvane
