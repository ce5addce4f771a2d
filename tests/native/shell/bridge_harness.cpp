// The real shell and transport with a registry of test commands in place of the four, so the
// bridge's end-to-end tests can see every call that reaches native code.
//
// Commands: bytes {size}: that many bytes, byte i being i % 251; fail {text, broken}: rejects
// with the text; slow: keeps the event loop busy for a while; quick: returns at once;
// open_window {label, url}: opens a site window. Every call that reaches a command is appended
// to the file named by KORVANE_HARNESS_LOG as "start <name>" and "end <name>" lines.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <thread>

#include "app/product_config.h"
#include "shell/gtk/gtk_shell.h"

namespace {

using korvane::BridgeCall;
using korvane::Bytes;
using korvane::CommandResult;
using korvane::Error;
using korvane::Shell;

void log_line(const std::string& line) {
  if (const char* path = std::getenv("KORVANE_HARNESS_LOG"))
    std::ofstream(path, std::ios::app) << line << "\n";
}

// The pattern repeats every 251 bytes, so it is laid down once and then copied, doubling: the
// bridge benchmark times this command and should see the transport, not this loop.
CommandResult bytes(const nlohmann::json& args, Shell&) {
  Bytes out(args.value("size", std::size_t{0}));
  const std::size_t period = std::min<std::size_t>(251, out.size());
  for (std::size_t i = 0; i < period; ++i) out[i] = static_cast<std::uint8_t>(i);
  for (std::size_t done = period; done < out.size();) {
    const std::size_t copied = std::min(done - done % 251, out.size() - done);
    std::copy_n(out.begin(), copied, out.begin() + done);
    done += copied;
  }
  return out;
}

// With "broken": true the text ends in a byte that is not UTF-8, as an OS message may.
CommandResult fail(const nlohmann::json& args, Shell&) {
  return Error{args.value("text", std::string()) + (args.value("broken", false) ? "\xff" : "")};
}

// Moving a window makes the shell run the event loop until the move shows, as real commands
// do; a call that arrived meanwhile must still wait for this one to reply.
CommandResult slow(const nlohmann::json&, Shell& app) {
  auto main = app.find_window("main");
  for (int i = 0; i < 10 && main; ++i) {
    app.set_window_position(*main, {double(10 + i), 10});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::monostate{};
}

CommandResult quick(const nlohmann::json&, Shell&) { return std::monostate{}; }

CommandResult open_window(const nlohmann::json& args, Shell& app) {
  auto opened =
      app.open_webview_window(args.value("label", std::string("site")),
                              args.value("url", std::string()), "Site", {0, 0}, {500, 400});
  if (!opened) return opened.error();
  return std::monostate{};
}

const std::map<std::string, CommandResult (*)(const nlohmann::json&, Shell&)> registry = {
    {"bytes", bytes},
    {"fail", fail},
    {"slow", slow},
    {"quick", quick},
    {"open_window", open_window}};

}  // namespace

int main(int argc, char** argv) {
  korvane::gtk::ShellOptions options;
  for (int i = 1; i < argc; ++i) options.automation |= std::string(argv[i]) == "--automation";
  auto config = korvane::build_app_config();
  if (!config) return 1;
  korvane::gtk::GtkShell shell(options);
  shell.register_commands([](BridgeCall call, Shell& app) {
    auto found = registry.find(call.command);
    if (found == registry.end()) return false;
    log_line("start " + call.command);
    auto result = found->second(call.arguments, app);
    log_line("end " + call.command);
    call.reply(std::move(result));
    return true;
  });
  auto ran = shell.run_application(config.value());
  if (!ran) std::cerr << ran.error().text << "\n";
  return ran ? 0 : 1;
}
