#pragma once

#include <ctime>

namespace korvane::capture {

// Holds back the interrupt, termination and child-end signals from here on, so that one which
// comes while the tool starts up is kept for the next wait_for_signals instead of ending the
// tool with no movie. Called first thing.
void hold_interrupts();

// Sleeps up to `timeout`, with the held signals let in for just that long; one that comes
// cuts the sleep short. The only place where the handlers run.
void wait_for_signals(const timespec& timeout);

// Whether an interrupt or termination has come since hold_interrupts.
bool interrupted();

// Counts as an interrupt, for the end of the process that started the tool.
void note_interrupt();

}  // namespace korvane::capture
