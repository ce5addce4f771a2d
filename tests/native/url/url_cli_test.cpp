/*
 * Feeds text to the URL command-line tool named by KORVANE_URL_CLI through a temporary file on
 * standard input. It checks that each input line yields one JSON line: the URL's components, or a
 * failure object.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::string run_cli_on(const std::string& input) {
  std::string in = (std::filesystem::temp_directory_path() / "korvane-url-cli-XXXXXX").string();
  // mkstemp rewrites the XXXXXX suffix in place, which is why 'in' is a mutable string. The
  // descriptor is closed at once, and the file is rewritten by name.
  const int fd = mkstemp(in.data());
  if (fd < 0) return "cannot create a temporary file";
  close(fd);
  std::ofstream(in) << input;
  // Both paths are wrapped in single quotes for the shell.
  const std::string command = std::string("'") + KORVANE_URL_CLI + "' < '" + in + "'";
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[4096];
    while (std::size_t n = fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
    pclose(pipe);
  }
  // The file is removed even when popen fails; in that case the output is empty, so the comparison
  // fails.
  std::filesystem::remove(in);
  return output;
}

TEST(UrlCli, PrintsOneJsonObjectPerInputLine) {
  EXPECT_EQ(
      run_cli_on("HTTP://User:Pw@Example.COM:8080/a b?q#f\nnot a url\n"),
      R"({"href":"http://User:Pw@example.com:8080/a%20b?q#f","protocol":"http:","username":"User",)"
      R"("password":"Pw","host":"example.com:8080","hostname":"example.com","port":"8080",)"
      R"("pathname":"/a%20b","search":"?q","hash":"#f"})"
      "\n"
      R"({"failure":true})"
      "\n");
}

}  // namespace
