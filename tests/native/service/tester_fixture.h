#pragma once
// Two testers logged in to a service seeded with two projects: Ana (alpha) and Ben (alpha and
// beta/two).
#include <gtest/gtest.h>

#include "running_service.h"

namespace korvane::testing {

class TwoTesters : public ::testing::Test {
 protected:
  // `arguments` of the service beyond --port and --data-dir.
  explicit TwoTesters(std::vector<std::string> arguments = seeded())
      : service(temp.path() / "data", std::move(arguments)) {}

  TempDir temp;
  RunningService service;
  std::string ana = service.log_in("ana@example.com");
  std::string ben = service.log_in("ben@example.com");

  json flow_named(const std::string& slug_path, const std::string& name, const std::string& token) {
    auto flows = service.call("GET", "/v1/projects/" + slug_path + "/flows", token);
    for (const auto& flow : flows.body)
      if (flow["name"] == name) return flow;
    ADD_FAILURE() << "no flow " << name;
    return nullptr;
  }
  // Starts a test of the named flow of alpha and returns its path.
  std::string start(const std::string& flow_name, const std::string& token) {
    auto flow = flow_named("alpha", flow_name, token);
    auto test = service.call("POST", "/v1/projects/alpha/manual-tests", token,
                             {{"flow", flow["_id"]}, {"source", "desktop"}});
    EXPECT_EQ(test.status, 201) << test.body;
    return "/v1/projects/alpha/manual-tests/" + test.body["_id"].get<std::string>();
  }
  Answer mark(const std::string& test, int index, const std::string& status,
              const std::string& token) {
    return service.call("PATCH", test + "/steps/" + std::to_string(index), token,
                        {{"status", status}});
  }
};

}  // namespace korvane::testing
