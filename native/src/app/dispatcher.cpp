#include "app/dispatcher.h"

#include <string_view>

#include "commands/commands.h"

namespace korvane {
namespace {

CommandResult from_status(Status status) {
  if (!status) return status.error();
  return std::monostate{};
}

CommandResult from_file(Result<PageFile> file) {
  if (!file) return file.error();
  return std::move(file).value();
}

CommandResult from_json(Result<nlohmann::json> value) {
  if (!value) return value.error();
  return std::move(value).value();
}

Result<std::string> text_argument(const nlohmann::json& arguments, const std::string& key,
                                  std::string_view command) {
  auto found = arguments.find(key);
  if (found == arguments.end())
    return Error{std::string(command) + " needs the argument " + key + ", and it is missing"};
  if (!found->is_string())
    return Error{"The argument " + key + " of " + std::string(command) + " must be a text, not " +
                 found->type_name()};
  return found->get<std::string>();
}

// A capture is answered with its description; its file stays until release_capture.
CommandResult from_capture(Result<CaptureInfo> capture) {
  if (!capture) return capture.error();
  return capture_json(capture.value());
}

// Every handler reads its own arguments; what a command works on beyond them, its functions
// hold.
using Handler = CommandResult (*)(const CommandFunctions&, const nlohmann::json& arguments,
                                  Shell& app);

struct Command {
  std::string_view name;
  Handler run;
};

constexpr Command command_table[] = {
    {"open_site",
     [](const CommandFunctions& f, const nlohmann::json& arguments, Shell& app) {
       auto url = text_argument(arguments, "url", "open_site");
       if (!url) return CommandResult{url.error()};
       return from_json(f.open_site(app, url.value()));
     }},
    {"start_recording", [](const CommandFunctions& f, const nlohmann::json&,
                           Shell&) { return from_status(f.start_recording()); }},
    {"stop_recording", [](const CommandFunctions& f, const nlohmann::json&,
                          Shell&) { return from_capture(f.stop_recording()); }},
    {"pause_recording", [](const CommandFunctions& f, const nlohmann::json&,
                           Shell&) { return from_status(f.pause_recording()); }},
    {"resume_recording", [](const CommandFunctions& f, const nlohmann::json&,
                            Shell&) { return from_status(f.resume_recording()); }},
    {"screenshot", [](const CommandFunctions& f, const nlohmann::json&,
                      Shell& app) { return from_capture(f.screenshot(app)); }},
    {"site_activity", [](const CommandFunctions& f, const nlohmann::json&,
                         Shell& app) { return from_json(f.site_activity(app)); }},
    {"open_in_browser",
     [](const CommandFunctions& f, const nlohmann::json& arguments, Shell& app) {
       auto url = text_argument(arguments, "url", "open_in_browser");
       if (!url) return CommandResult{url.error()};
       return from_status(f.open_in_browser(app, url.value()));
     }},
    {"leftover_captures", [](const CommandFunctions& f, const nlohmann::json&,
                             Shell&) { return from_json(f.leftover_captures()); }},
    {"read_capture",
     [](const CommandFunctions& f, const nlohmann::json& arguments, Shell&) {
       auto capture = text_argument(arguments, "capture", "read_capture");
       if (!capture) return CommandResult{capture.error()};
       return from_file(f.read_capture(capture.value()));
     }},
    {"release_capture",
     [](const CommandFunctions& f, const nlohmann::json& arguments, Shell&) {
       auto capture = text_argument(arguments, "capture", "release_capture");
       if (!capture) return CommandResult{capture.error()};
       return from_status(f.release_capture(capture.value()));
     }},
};

}  // namespace

CommandFunctions native_commands(Recording& recording) {
  return {.open_site = open_site,
          .screenshot = screenshot,
          .start_recording = [&recording] { return start_recording(recording); },
          .stop_recording = [&recording] { return stop_recording(recording); },
          .pause_recording = [&recording] { return pause_recording(recording); },
          .resume_recording = [&recording] { return resume_recording(recording); },
          .site_activity = site_activity,
          .open_in_browser = open_in_browser,
          .leftover_captures = [&recording] { return leftover_captures(recording); },
          .read_capture = read_capture,
          .release_capture = release_capture};
}

Dispatcher make_dispatcher(CommandFunctions functions) {
  return [functions = std::move(functions)](BridgeCall call, Shell& app) {
    for (const auto& command : command_table) {
      if (command.name != call.command) continue;
      call.reply(command.run(functions, call.arguments, app));
      return true;
    }
    return false;
  };
}

}  // namespace korvane
