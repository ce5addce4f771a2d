#include "app/dispatcher.h"

#include <array>
#include <string_view>

#include "commands/commands.h"

namespace korvane {
namespace {

CommandResult from_status(Status status) {
  if (!status) return status.error();
  return std::monostate{};
}

CommandResult from_bytes(Result<Bytes> bytes) {
  if (!bytes) return bytes.error();
  return std::move(bytes).value();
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

using Handler = std::function<CommandResult(
    const CommandFunctions&, const nlohmann::json& arguments, Shell& app, Recording& state)>;

struct Command {
  std::string_view name;
  Handler run;
};

const std::array<Command, 7> command_table{{
    {"open_site",
     [](const CommandFunctions& f, const nlohmann::json& arguments, Shell& app, Recording&) {
       auto url = text_argument(arguments, "url", "open_site");
       if (!url) return CommandResult{url.error()};
       return from_status(f.open_site(app, url.value()));
     }},
    {"start_recording", [](const CommandFunctions& f, const nlohmann::json&, Shell&,
                           Recording& state) { return from_status(f.start_recording(state)); }},
    {"stop_recording", [](const CommandFunctions& f, const nlohmann::json&, Shell&,
                          Recording& state) { return from_bytes(f.stop_recording(state)); }},
    {"pause_recording", [](const CommandFunctions& f, const nlohmann::json&, Shell&,
                           Recording& state) { return from_status(f.pause_recording(state)); }},
    {"resume_recording", [](const CommandFunctions& f, const nlohmann::json&, Shell&,
                            Recording& state) { return from_status(f.resume_recording(state)); }},
    {"screenshot", [](const CommandFunctions& f, const nlohmann::json&, Shell& app,
                      Recording&) { return from_bytes(f.screenshot(app)); }},
    {"site_activity", [](const CommandFunctions& f, const nlohmann::json&, Shell& app,
                         Recording&) { return from_json(f.site_activity(app)); }},
}};

}  // namespace

CommandFunctions native_commands() {
  return {.open_site = open_site,
          .screenshot = screenshot,
          .start_recording = start_recording,
          .stop_recording = stop_recording,
          .pause_recording = pause_recording,
          .resume_recording = resume_recording,
          .site_activity = site_activity};
}

Dispatcher make_dispatcher(CommandFunctions functions) {
  return [functions = std::move(functions)](BridgeCall call, Shell& app, Recording& state) {
    for (const auto& command : command_table) {
      if (command.name != call.command) continue;
      call.reply(command.run(functions, call.arguments, app, state));
      return true;
    }
    return false;
  };
}

}  // namespace korvane
