#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace korvane {

// Placeholder until the recording commands land: the slot's content is theirs to define.
struct RunningRecorder {
  int pid = 0;
  std::string movie_path;
};

struct Recording {
  std::mutex lock;
  std::optional<RunningRecorder> slot;
};

}  // namespace korvane
