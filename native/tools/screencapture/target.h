#pragma once

#include <string>

#include "request.h"
#include "result/result.h"
#include "screen.h"

namespace korvane::capture {

// What the request asks of which screen: the start that stills and movies share.
struct Target {
  Request request;
  Screen screen;
  Rectangle area;  // in the screen's pixels
};

// The target of the arguments, or the one-line reason there is none.
Result<Target> read_target(int argc, char** argv);

// Says why on standard error, as the app expects of the tool; returns the exit status.
int fail(const Error& reason);

}  // namespace korvane::capture
