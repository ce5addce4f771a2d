#pragma once

#include <signal.h>

#include <ctime>

namespace korvane::capture {

// What the app sends a recorder to leave a moment out of the movie, and to go on.
constexpr int pause_signal = SIGUSR1;
constexpr int resume_signal = SIGUSR2;

// Holds back the interrupt, termination, pause, resume and child-end signals from here on, so
// that one which comes while the tool starts up is kept for the next wait_for_signals instead
// of ending the tool with no movie. Called first thing.
void hold_interrupts();

// Sleeps up to `timeout`, with the held signals let in for just that long; one that comes
// cuts the sleep short. The only place where the handlers run.
void wait_for_signals(const timespec& timeout);

// Whether an interrupt or termination has come since hold_interrupts.
bool interrupted();

// Whether the last of the pause and resume signals was a pause.
bool paused();

// Counts as an interrupt, for the end of the process that started the tool.
void note_interrupt();

}  // namespace korvane::capture
