#include "app/start.h"

#include "app/dispatcher.h"
#include "app/product_config.h"
#include "commands/captures/capture_files.h"
#include "commands/quitting.h"
#include "commands/recording/recorder.h"

namespace korvane {

int start(Shell& shell, std::ostream& errors) {
  // The shell keeps the commands, and with them a reference to this, until the process ends.
  static Recording recording;
  static CaptureUploads uploads;
  static UnsavedWork unsaved;
  shell.register_commands(make_dispatcher(native_commands(recording, uploads, unsaved)));
  shell.ask_before_quitting([] { return quit_question(recording, unsaved); });
  auto config = build_app_config();
  if (!config) {
    errors << "Korvane could not start: " << config.error().text << std::endl;
    return start_failure_status;
  }
  // Without it, a second app on the same data could take this one's captures; with captures
  // out of reach, the commands that need them say so themselves.
  hold_own_captures();
  auto ran = shell.run_application(config.value());
  end_recording_at_exit(recording);
  uploads.cancel_all();
  if (!ran) {
    errors << "Korvane could not start: " << ran.error().text << std::endl;
    return start_failure_status;
  }
  return 0;
}

}  // namespace korvane
