/*
 * Routes named bridge calls from the page to native commands. make_dispatcher wraps a
 * CommandFunctions value in a callable that looks up the call's name in command_table. The
 * matching handler checks its own arguments, calls one function from CommandFunctions, and turns
 * its Result or Status into a CommandResult for call.reply. native_commands binds the recording,
 * upload and unsaved-work commands to objects held by reference, so those objects must outlive
 * every dispatcher built from it.
 */
#include "app/dispatcher.h"

#include <string_view>

#include "commands/commands.h"
#include "commands/quitting.h"

namespace korvane {
namespace {

// A successful Status carries no value, so it becomes the empty monostate alternative.
CommandResult from_status(Status status) {
  if (!status) return status.error();
  return std::monostate{};
}

// The value is moved out of the rvalue Result, so the file's contents go into the reply without a
// copy.
CommandResult from_file(Result<PageFile> file) {
  if (!file) return file.error();
  return std::move(file).value();
}

CommandResult from_json(Result<nlohmann::json> value) {
  if (!value) return value.error();
  return std::move(value).value();
}

// A missing key and a wrong type get different messages. For open_site without url the text is
// "open_site needs the argument url, and it is missing". A number there gives "...must be a text,
// not number". On a non-object, find returns end, so the key counts as missing.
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
  // Only a successful capture is turned into JSON by capture_json. An error passes through as it
  // came.
  if (!capture) return capture.error();
  return capture_json(capture.value());
}

// A screenshot's step comes as the page holds it, a number, or as a text.
Result<UploadRequest> upload_request(const nlohmann::json& arguments) {
  UploadRequest request;
  // Each pair binds an argument name to the request field it fills. The first missing or non-text
  // argument ends the loop with its error, and the rest go unread.
  for (auto [key, field] : {std::pair{"capture", &request.capture},
                            {"service", &request.target.service},
                            {"project", &request.target.project},
                            {"test", &request.target.test},
                            {"token", &request.token}}) {
    auto text = text_argument(arguments, key, "upload_capture");
    if (!text) return text.error();
    *field = std::move(text).value();
  }
  auto step = arguments.find("step");
  // An unsigned integer becomes its decimal text, so 3 gives "3", and a text is kept as it is. An
  // absent or null step leaves target.step as UploadRequest sets it. Anything else, such as -1 or
  // 2.5, is refused.
  if (step != arguments.end() && step->is_number_unsigned())
    request.target.step = std::to_string(step->get<std::uint64_t>());
  else if (step != arguments.end() && step->is_string())
    request.target.step = step->get<std::string>();
  else if (step != arguments.end() && !step->is_null())
    return Error{"The argument step of upload_capture must be a step's index"};
  return request;
}

// Every handler reads its own arguments; what a command works on beyond them, its functions
// hold.
using Handler = CommandResult (*)(const CommandFunctions&, const nlohmann::json& arguments,
                                  Shell& app);

// Pairs a command's name with its handler. Handler is a plain function pointer, which lets the
// captureless lambdas below convert to it and the table be constexpr.
struct Command {
  std::string_view name;
  Handler run;
};

// make_dispatcher scans this table in order, so if a name appeared twice only its first entry
// would ever run.
constexpr Command command_table[] = {
    {"open_site",
     [](const CommandFunctions& f, const nlohmann::json& arguments, Shell& app) {
       auto url = text_argument(arguments, "url", "open_site");
       // Wrapping the error in CommandResult gives both returns the same type, which the lambda's
       // deduced return type requires.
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
    {"recording_state", [](const CommandFunctions& f, const nlohmann::json&,
                           Shell&) { return from_json(f.recording_state()); }},
    {"set_unsaved_work",
     [](const CommandFunctions& f, const nlohmann::json& arguments, Shell&) {
       auto question = text_argument(arguments, "question", "set_unsaved_work");
       if (!question) return CommandResult{question.error()};
       return from_status(f.set_unsaved_work(question.value()));
     }},
    {"screenshot", [](const CommandFunctions& f, const nlohmann::json&,
                      Shell& app) { return from_capture(f.screenshot(app)); }},
    {"site_activity", [](const CommandFunctions& f, const nlohmann::json&,
                         Shell& app) { return from_json(f.site_activity(app)); }},
    {"site_load", [](const CommandFunctions& f, const nlohmann::json&,
                     Shell& app) { return from_json(f.site_load(app)); }},
    {"open_in_browser",
     [](const CommandFunctions& f, const nlohmann::json& arguments, Shell& app) {
       auto url = text_argument(arguments, "url", "open_in_browser");
       if (!url) return CommandResult{url.error()};
       return from_status(f.open_in_browser(app, url.value()));
     }},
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
    {"upload_capture",
     [](const CommandFunctions& f, const nlohmann::json& arguments, Shell&) {
       auto request = upload_request(arguments);
       if (!request) return CommandResult{request.error()};
       return from_json(f.upload_capture(request.value()));
     }},
    {"upload_status",
     [](const CommandFunctions& f, const nlohmann::json& arguments, Shell&) {
       auto upload = text_argument(arguments, "upload", "upload_status");
       if (!upload) return CommandResult{upload.error()};
       return from_json(f.upload_status(upload.value()));
     }},
};

}  // namespace

CommandFunctions native_commands(Recording& recording, CaptureUploads& uploads,
                                 UnsavedWork& unsaved) {
  // Commands that need only the Shell passed with each call are plain functions. The others
  // capture recording, uploads or unsaved by reference and pass it on.
  return {.open_site = open_site,
          .screenshot = screenshot,
          .start_recording = [&recording] { return start_recording(recording); },
          .stop_recording = [&recording] { return stop_recording(recording); },
          .pause_recording = [&recording] { return pause_recording(recording); },
          .resume_recording = [&recording] { return resume_recording(recording); },
          .recording_state = [&recording] { return recording_state(recording); },
          .set_unsaved_work =
              [&unsaved](std::string question) {
                return set_unsaved_work(unsaved, std::move(question));
              },
          .site_activity = site_activity,
          .site_load = site_load,
          .open_in_browser = open_in_browser,
          .site_engines = site_engines,
          .choose_site_engine = choose_site_engine,
          .leftover_captures = [&recording] { return leftover_captures(recording); },
          .read_capture = read_capture,
          .release_capture = release_capture,
          .upload_capture =
              [&uploads](const UploadRequest& request) { return upload_capture(uploads, request); },
          .upload_status =
              [&uploads](const std::string& upload) { return upload_status(uploads, upload); }};
}

Dispatcher make_dispatcher(CommandFunctions functions) {
  // The functions are moved into the closure, which takes each call by value. A matching name gets
  // exactly one reply and returns true. An unknown name gets no reply and returns false, leaving
  // the answer to the caller.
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
