#pragma once

#include <sys/types.h>

#include <string>

#include "frame_source.h"
#include "movie_writer.h"
#include "target.h"

namespace korvane::capture {

// Records the source's pictures into a QuickTime movie at `path`, 30 frames a second, until
// the tool is interrupted or terminated or `parent`, the process that started it, has gone;
// then finishes the movie. The held signals (hold_interrupts) are let in only between frames,
// so a stop that came at any moment before ends a movie of at least one frame. Between a pause
// and a resume (pause_signal, resume_signal) the screen is not read and the time is left out
// of the movie. Gives the one-line reason of a failure.
Result<Done> record_movie(FrameSource& frames, const std::string& path, pid_t parent,
                          const EncoderSettings& settings = {});

// Records the target's area as above: from the root window, or under XWayland, where the root
// window holds nothing, from the windows themselves.
Result<Done> record_target(const Target& target, pid_t parent,
                           const EncoderSettings& settings = {});

}  // namespace korvane::capture
