#pragma once

#include <string>

#include "request.h"
#include "result/result.h"
#include "screen.h"

namespace korvane::capture {

// Takes the area of the screen straight from the X server and writes it as a PNG to `path`.
// Gives the one-line reason of a failure.
Result<Done> take_still(const Screen& screen, const Rectangle& area, const std::string& path);

}  // namespace korvane::capture
