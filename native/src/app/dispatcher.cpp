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

// A capture is answered with its description ({"reply": "capture"}; the file stays until
// release_capture) or, by default, as the page took it before files, with its bytes.
Result<bool> described_reply(const nlohmann::json& arguments, std::string_view command) {
  auto reply = arguments.find("reply");
  if (reply == arguments.end() || *reply == "bytes") return false;
  if (*reply == "capture") return true;
  return Error{"The argument reply of " + std::string(command) +
               " must be \"bytes\" or \"capture\""};
}

CommandResult from_capture(const CommandFunctions& f, bool described, Result<CaptureInfo> capture) {
  if (!capture) return capture.error();
  if (described) return capture_json(capture.value());
  auto bytes = f.capture_bytes(capture.value());
  if (!bytes) return bytes.error();
  return std::move(bytes).value();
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
    {"stop_recording",
     [](const CommandFunctions& f, const nlohmann::json& arguments, Shell&) {
       auto described = described_reply(arguments, "stop_recording");
       if (!described) return CommandResult{described.error()};
       return from_capture(f, described.value(), f.stop_recording());
     }},
    {"pause_recording", [](const CommandFunctions& f, const nlohmann::json&,
                           Shell&) { return from_status(f.pause_recording()); }},
    {"resume_recording", [](const CommandFunctions& f, const nlohmann::json&,
                            Shell&) { return from_status(f.resume_recording()); }},
    {"screenshot",
     [](const CommandFunctions& f, const nlohmann::json& arguments, Shell& app) {
       auto described = described_reply(arguments, "screenshot");
       if (!described) return CommandResult{described.error()};
       return from_capture(f, described.value(), f.screenshot(app));
     }},
    {"site_activity", [](const CommandFunctions& f, const nlohmann::json&,
                         Shell& app) { return from_json(f.site_activity(app)); }},
    {"site_engines", [](const CommandFunctions& f, const nlohmann::json&,
                        Shell& app) { return from_json(f.site_engines(app)); }},
    {"choose_site_engine",
     [](const CommandFunctions& f, const nlohmann::json& arguments, Shell& app) {
       auto engine = text_argument(arguments, "engine", "choose_site_engine");
       if (!engine) return CommandResult{engine.error()};
       return from_json(f.choose_site_engine(app, engine.value()));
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
          .site_engines = site_engines,
          .choose_site_engine = choose_site_engine,
          .leftover_captures = [&recording] { return leftover_captures(recording); },
          .read_capture = capture_for_page,
          .release_capture = remove_capture,
          .capture_bytes = take_capture_bytes};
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
