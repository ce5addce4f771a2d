#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "chromium/devtools_client.h"
#include "result/result.h"

namespace korvane::chromium {

// A running Chromium and its DevTools pipe. It runs under korvane-browser-keeper (found
// through PATH, beside the capture tool), which ends every process the browser started when
// this ends it, when the browser itself ends, and when the app has gone, killed or not.
class ChromiumProcess {
 public:
  // Chromium talks a lot on its standard output and error: into `output` (made afresh),
  // not the app's terminal.
  static Result<std::unique_ptr<ChromiumProcess>> start(const std::vector<std::string>& arguments,
                                                        const std::vector<std::string>& environment,
                                                        const std::string& output = "/dev/null");
  ~ChromiumProcess();
  ChromiumProcess(const ChromiumProcess&) = delete;
  ChromiumProcess& operator=(const ChromiumProcess&) = delete;

  DevtoolsClient& devtools() { return *devtools_; }
  // The keeper's id, which is also the process group of the browser's processes.
  pid_t id() const { return keeper_; }
  // Ends the browser and whatever it started, and waits until they have gone.
  void end();

 private:
  ChromiumProcess(pid_t keeper, int from_browser, int to_browser);

  pid_t keeper_ = -1;
  std::unique_ptr<DevtoolsClient> devtools_;
};

}  // namespace korvane::chromium
