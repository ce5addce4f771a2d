#pragma once

#include <string>
#include <utility>
#include <variant>

namespace korvane {

// The one shape of failure that crosses every seam: a plain text for the tester.
struct Error {
  std::string text;
};

template <typename T>
class Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(Error error) : state_(std::move(error)) {}

  bool ok() const { return std::holds_alternative<T>(state_); }
  explicit operator bool() const { return ok(); }
  const T& value() const& { return std::get<T>(state_); }
  T& value() & { return std::get<T>(state_); }
  T&& value() && { return std::get<T>(std::move(state_)); }
  const Error& error() const { return std::get<Error>(state_); }

 private:
  std::variant<T, Error> state_;
};

struct Done {};
// Xlib defines Status as a macro; a file that includes it first (the capture tool) still gets
// these declarations as written.
#pragma push_macro("Status")
#undef Status
using Status = Result<Done>;
inline Status success() { return Done{}; }
#pragma pop_macro("Status")

}  // namespace korvane
