#include "app/start.h"

#include "app/product_config.h"
#include "commands/recording.h"

namespace korvane {

int start(Shell& shell, Recording& state, Dispatcher dispatcher, std::ostream& errors) {
  shell.register_state(state);
  shell.register_commands(std::move(dispatcher));
  auto config = build_app_config();
  if (!config) {
    errors << "Korvane could not start: " << config.error().text << std::endl;
    return start_failure_status;
  }
  auto ran = shell.run_application(config.value());
  end_recording_at_exit(state);
  if (!ran) {
    errors << "Korvane could not start: " << ran.error().text << std::endl;
    return start_failure_status;
  }
  return 0;
}

}  // namespace korvane
