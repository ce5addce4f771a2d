#include "interrupts.h"

#include <poll.h>
#include <signal.h>

namespace korvane::capture {
namespace {

volatile sig_atomic_t interrupt_came = 0;
volatile sig_atomic_t pause_asked = 0;

void on_interrupt(int) { interrupt_came = 1; }
void on_pause(int) { pause_asked = 1; }
void on_resume(int) { pause_asked = 0; }

constexpr int held[] = {SIGINT, SIGTERM, SIGCHLD, pause_signal, resume_signal};

// Does nothing: being caught is what cuts the wait short when a child ends.
void on_child_end(int) {}

sigset_t held_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal_number : held) sigaddset(&signals, signal_number);
  return signals;
}

// The handlers are set only after the signals are held, and run only inside the waits, so
// nothing they do can land in the middle of the tool's own work.
void catch_held_signals() {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  action.sa_handler = on_pause;
  sigaction(pause_signal, &action, nullptr);
  action.sa_handler = on_resume;
  sigaction(resume_signal, &action, nullptr);
  action.sa_handler = on_child_end;
  action.sa_flags = SA_NOCLDSTOP;
  sigaction(SIGCHLD, &action, nullptr);
}

}  // namespace

void hold_interrupts() {
  sigset_t signals = held_signals();
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  catch_held_signals();
}

void wait_for_signals(const timespec& timeout) {
  sigset_t open;
  sigprocmask(SIG_BLOCK, nullptr, &open);
  for (int signal_number : held) sigdelset(&open, signal_number);
  ppoll(nullptr, 0, &timeout, &open);
}

bool interrupted() { return interrupt_came; }

bool paused() { return pause_asked; }

void note_interrupt() { interrupt_came = 1; }

}  // namespace korvane::capture
