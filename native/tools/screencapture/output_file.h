#pragma once

#include <string>

#include "result/result.h"

namespace korvane::capture {

// The still or movie file, made new for this run: never one that is already there, never
// through a link, readable by this user only. Gives the open descriptor or the reason.
Result<int> create_output_file(const std::string& path);

}  // namespace korvane::capture
