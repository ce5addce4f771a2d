#pragma once

#include <string>

#include "result/result.h"
#include "shell/bridge.h"

namespace korvane {

// The whole file in one buffer sized from the file itself, so a large movie is held once.
// Fails with the operating system's error text.
Result<Bytes> read_file(const std::string& path);

// Writes the bytes as the whole file, made if missing (mode 0600); the operating system's error
// text on failure.
Status write_file(const std::string& path, const Bytes& bytes);

// Deletes the file if it is there; failures are of no consequence to any caller.
void remove_file(const std::string& path);

}  // namespace korvane
