#pragma once

#include <deque>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "shell/bridge.h"

namespace korvane {

struct AppConfig;

// A page's call as a backend received it: who sent it, as far as the backend can tell, and
// where its one reply goes.
struct IncomingCall {
  std::string command;
  nlohmann::json arguments;
  std::optional<std::string> sender_window;  // the label of our window whose view sent it
  std::string sender_page;                   // the address that view shows
  std::string request_origin;                // the Origin the request carried, or empty
  ReplyChannel reply;
};

// Every rule a call passes before and after it reaches a command, the same on every platform:
// only the granted windows' own page may call; calls run one at a time, in order; the shell's
// built-in operations are answered here; and every call is answered exactly once, even one a
// command drops. A backend only carries calls in and replies out.
class BridgeGate {
 public:
  explicit BridgeGate(Shell& shell) : shell_(shell) {}

  void register_commands(Dispatcher dispatcher) { dispatcher_ = std::move(dispatcher); }
  // Calls are refused until the configuration is given, and after it is taken back (nullptr).
  void use_config(const AppConfig* config) { config_ = config; }

  // A command that waits for the screen runs the event loop, and a call that arrives then
  // waits in the queue until the running one has been answered.
  void receive(IncomingCall call);

 private:
  void dispatch(IncomingCall call);
  std::optional<std::string> refusal(const IncomingCall& call) const;
  std::optional<CommandResult> builtin_operation(const IncomingCall& call);

  Shell& shell_;
  const AppConfig* config_ = nullptr;
  Dispatcher dispatcher_;
  std::deque<IncomingCall> pending_;
  bool dispatching_ = false;
};

}  // namespace korvane
