#pragma once
// Projects' flows and the manual tests run on them: start, read, mark, note, finish.
#include "context.h"
#include "http.h"

namespace korvane::service {

void add_manual_test_routes(Router& router, const Context& context);

}  // namespace korvane::service
