#include "shell/bridge_gate.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "activity/activity_log.h"
#include "shell/app_config.h"
#include "shell/shell.h"
#include "shell/window_labels.h"

namespace korvane {
namespace {

constexpr std::string_view builtin_prefix = "shell:";

// Answers once; a reply dropped unanswered (a command that lost it, a call refused late) still
// answers with an error when the last copy goes, so the page's promise always settles.
class OnceReply {
 public:
  explicit OnceReply(ReplyChannel channel) : channel_(std::move(channel)) {}
  ~OnceReply() { send(Error{"The call was dropped without an answer"}); }
  void send(CommandResult result) {
    if (!channel_) return;
    std::exchange(channel_, nullptr)(std::move(result));
  }

 private:
  ReplyChannel channel_;
};

ReplyChannel answered_once(ReplyChannel channel) {
  auto once = std::make_shared<OnceReply>(std::move(channel));
  return [once](CommandResult result) { once->send(std::move(result)); };
}

// The site window as a developer would set up their browser to see what the tester saw: its
// page's address (shortened as in the site's activity), its page's size in CSS pixels and the
// scale it is drawn at. Null while no site window is open.
nlohmann::json site_seen(Shell& shell) {
  auto site = shell.find_window(site_window);
  if (!site) return nullptr;
  auto address = shell.window_address(*site);
  auto size = shell.window_inner_size(*site);
  auto factor = shell.window_scale_factor(*site);
  if (!address || !size) return nullptr;
  const double scale = usable_scale(factor ? factor.value() : 1.0);
  return {{"address", shareable_address(address.value())},
          {"width", std::lround(size.value().width / scale)},
          {"height", std::lround(size.value().height / scale)},
          {"scale", scale}};
}

// What a bug report tells of where it was found: the app, the engine, the screen the site is
// on (the sender's while no site window is open) and the site window.
nlohmann::json environment(const AppConfig& config, Shell& shell, std::string_view sender) {
  auto window = shell.find_window(site_window);
  if (!window) window = shell.find_window(sender);
  std::optional<ScreenInfo> screen;
  if (window)
    if (auto found = shell.monitor_of(*window)) screen = found.value();
  nlohmann::json environment = {{"version", config.identity.version.text()},
                                {"engine", shell.engine_version()},
                                {"screen", nullptr},
                                {"site", site_seen(shell)}};
  if (screen)
    environment["screen"] = {
        {"width", screen->width}, {"height", screen->height}, {"scale", screen->scale_factor}};
  return environment;
}

}  // namespace

void BridgeGate::receive(IncomingCall call) {
  call.reply = answered_once(std::move(call.reply));
  pending_.push_back(std::move(call));
  if (dispatching_) return;
  dispatching_ = true;
  while (!pending_.empty()) {
    IncomingCall next = std::move(pending_.front());
    pending_.pop_front();
    dispatch(std::move(next));
  }
  dispatching_ = false;
}

std::optional<std::string> BridgeGate::refusal(const IncomingCall& call) const {
  const auto refused = "Only Korvane's own page may call " + call.command;
  if (!config_ || !call.sender_window) return refused;
  const auto& granted = config_->grant.windows;
  const bool granted_window =
      std::find(granted.begin(), granted.end(), *call.sender_window) != granted.end();
  if (granted_window && call.request_origin == app_origin && is_app_page(call.sender_page))
    return std::nullopt;
  return refused;
}

// The shell's own operations that the grant covers: they read, and change nothing but the
// clipboard.
std::optional<CommandResult> BridgeGate::builtin_operation(const IncomingCall& call) {
  if (!call.command.starts_with(builtin_prefix)) return std::nullopt;
  if (!config_->grant.default_operations) return Error{"The shell's operations are not granted"};
  if (call.command == "shell:app_name") return nlohmann::json(config_->identity.product_name);
  if (call.command == "shell:app_version") return nlohmann::json(config_->identity.version.text());
  if (call.command == "shell:environment")
    return environment(*config_, shell_, *call.sender_window);
  if (call.command == "shell:copy_text") {
    auto text = call.arguments.find("text");
    if (text == call.arguments.end() || !text->is_string())
      return Error{"shell:copy_text needs the text to copy"};
    auto copied = shell_.copy_text(text->get_ref<const std::string&>());
    if (!copied) return copied.error();
    return std::monostate{};
  }
  if (call.command == "shell:window_title") {
    auto label = call.arguments.find("label");
    auto target = label == call.arguments.end() ? shell_.find_window(*call.sender_window)
                  : label->is_string()          ? shell_.find_window(label->get<std::string>())
                                                : std::nullopt;
    if (!target) return Error{"shell:window_title names no open window"};
    auto title = shell_.window_title(*target);
    if (!title) return title.error();
    return nlohmann::json(title.value());
  }
  return std::nullopt;
}

void BridgeGate::dispatch(IncomingCall call) {
  if (auto refused = refusal(call)) return call.reply(Error{*refused});
  if (!call.arguments.is_object())
    return call.reply(Error{"The arguments of " + call.command + " must be an object"});
  if (auto answer = builtin_operation(call)) return call.reply(std::move(*answer));
  if (!dispatcher_) return call.reply(Error{"Korvane's commands are not ready"});

  auto reply = call.reply;
  const std::string name = call.command;
  if (!dispatcher_(BridgeCall{name, std::move(call.arguments), std::move(call.reply)}, shell_))
    reply(Error{"There is no command named " + name});
}

}  // namespace korvane
