#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "request.h"
#include "result/result.h"
#include "screen.h"

namespace korvane::capture {

// ffmpeg's arguments for the request: a PNG still, or a QuickTime movie written in fragments
// so that whatever was recorded stays playable even if the recorder is killed.
std::vector<std::string> ffmpeg_arguments(const Request& request, const Screen& screen,
                                          const Rectangle& area);

// Runs ffmpeg to its end. An interrupt or termination of this process is passed on as an
// interrupt, on which ffmpeg finishes its file; so is the end of `parent`, the process that
// started the tool, noticed within 100 ms. For a movie (`movie` is its path, empty for a
// still) the interrupt waits until ffmpeg has begun the file, and ends the recording with
// success. Gives the one-line reason of a failure.
Result<Done> run_ffmpeg(const std::vector<std::string>& arguments, const std::string& movie,
                        pid_t parent);

}  // namespace korvane::capture
