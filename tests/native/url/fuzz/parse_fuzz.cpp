// Parses arbitrary bytes, alone and against bases that reach the relative and
// file states, and checks that every serialization reads back to the same URL.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "url/url.h"

namespace {

using korvane::url::Url;

void require_stable(const Url& url) {
  const std::string href = url.href();
  const std::optional<Url> again = korvane::url::parse(href);
  if (again && again->parts == url.parts && again->href() == href) return;
  std::fprintf(stderr, "unstable serialization: %s -> %s\n", href.c_str(),
               again ? again->href().c_str() : "failure");
  std::abort();
}

Url must_parse(const char* text) {
  std::optional<Url> url = korvane::url::parse(text);
  if (!url) std::abort();
  return *url;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const Url web = must_parse("https://user:pw@example.com:8080/a/b/c?q#f");
  static const Url file = must_parse("file:///C:/dir/file");
  static const Url opaque = must_parse("sc:opaque?q");
  for (const Url* with : {static_cast<const Url*>(nullptr), &web, &file, &opaque}) {
    if (const std::optional<Url> url = korvane::url::parse(input, with)) require_stable(*url);
  }
  return 0;
}
