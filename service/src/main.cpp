// korvane-service: the reference test service. See docs/service.md.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string_view>
#include <thread>

#include "auth.h"
#include "backup.h"
#include "crypto.h"
#include "mail_queue.h"
#include "options.h"
#include "seed.h"
#include "service.h"

using namespace korvane::service;

namespace {

// The data folder holds tokens' hashes and testers' evidence: nobody else may read it.
void prepare_data_dir(const std::filesystem::path& data_dir,
                      const std::filesystem::path& incoming_dir) {
  namespace fs = std::filesystem;
  fs::create_directories(data_dir);
  fs::permissions(data_dir, fs::perms::owner_all, fs::perm_options::replace);
  // Uploads cut off by a kill never reached the database; they are only litter now.
  fs::remove_all(incoming_dir);
  fs::create_directories(incoming_dir);
}

// Each connection takes a descriptor: as many as the system lets the service have, less a margin
// for the database, uploads and mail.
int descriptors_for_connections() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 512;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  ::getrlimit(RLIMIT_NOFILE, &limit);
  constexpr rlim_t margin = 64;
  return static_cast<int>(
      std::min<rlim_t>(limit.rlim_cur > margin ? limit.rlim_cur - margin : 1, 1 << 20));
}

// SIGINT and SIGTERM are blocked in every thread but the one that waits for them: blocked before
// any thread starts, as threads inherit the mask.
sigset_t block_stop_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

// Turns SIGINT and SIGTERM into a clean stop of the server, from a thread of its own.
std::thread stop_on_signal(Server& server, sigset_t signals) {
  return std::thread([&server, signals] {
    int received = 0;
    sigwait(&signals, &received);
    server.stop();
  });
}

std::unique_ptr<CodeMailer> mailer_for(const Options& options) {
  if (options.smtp_url.empty())
    return std::make_unique<OutboxMailer>(options.data_dir / "outbox.jsonl");
  return std::make_unique<SmtpMailer>(smtp_settings(options));
}

int run(const Options& options) {
  const sigset_t stop_signals = block_stop_signals();
  if (!options.team_key.empty())
    std::cerr << "korvane-service: warning: --team-key shows the key to everyone who can list "
                 "processes; use --team-key-file or KORVANE_TEAM_KEY"
              << std::endl;
  const std::string configured_key = configured_team_key(options);
  const auto mail_server = mailer_for(options);
  const auto files_dir = options.data_dir / "files";
  const auto incoming_dir = files_dir / "incoming";
  prepare_data_dir(options.data_dir, incoming_dir);
  Database db(options.data_dir / "service.db");
  if (options.seed) load_seed(db, *options.seed);
  QueuedMailer mailer(*mail_server,
                      [&db](const CodeMail& mail) { forget_undelivered_code(db, mail); });

  ConnectionLimits limits{.uncapped = options.trusted_proxies};
  limits.total = std::min(limits.total, descriptors_for_connections());
  Server server(limits);
  int port = server.bind(options.host, options.port);
  if (port < 0)
    throw std::runtime_error("cannot listen on " + options.host + ":" +
                             std::to_string(options.port));
  std::string origin = "http://" + options.host + ":" + std::to_string(port);
  std::string team_key = configured_key.empty() ? random_hex(16) : configured_key;

  Context context{db,
                  options.public_url.empty() ? origin : options.public_url,
                  files_dir,
                  incoming_dir,
                  options.max_upload_bytes,
                  mailer,
                  options.login_limits,
                  options.trusted_proxies};
  Service service(context, CorsPolicy(options.allowed_origins), team_key);
  std::thread signal_thread = stop_on_signal(server, stop_signals);
  std::cout << "listening on " << origin << "\n"
            << "team view: " << origin
            << "/team/ (team key: " << (configured_key.empty() ? team_key : "as given") << ")"
            << std::endl;
  server.run(service.application());
  // The signal thread ends with the signal; a stop for another reason needs it to end too.
  if (signal_thread.joinable()) {
    pthread_kill(signal_thread.native_handle(), SIGTERM);
    signal_thread.join();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc > 1 && std::string_view(argv[1]) == "backup") {
      auto backup = parse_backup_options(argc, argv);
      back_up(backup.data_dir, backup.file);
      return 0;
    }
    return run(parse_options(argc, argv));
  } catch (const std::exception& e) {
    std::cerr << "korvane-service: " << e.what() << std::endl;
    return 2;
  }
}
