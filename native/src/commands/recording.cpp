// PLACEHOLDER: replaced by the recording work.
#include "commands/commands.h"
#include "commands/recording.h"
namespace korvane {
Status start_recording(Recording&) { return Error{"start_recording is not built yet"}; }
Result<Bytes> stop_recording(Recording&) { return Error{"stop_recording is not built yet"}; }
}  // namespace korvane
