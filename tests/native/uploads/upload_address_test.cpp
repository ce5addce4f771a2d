/*
 * Checks the upload address helpers: building a creation address from a target, which service
 * strings count as an origin, what same origin means, and how an upload's Location is read against
 * its creation address.
 */
#include "uploads/upload_address.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(UploadAddress, IdsAreOneSegmentEachAtTheServiceOrigin) {
  struct Case {
    UploadTarget target;
    std::string address;
  };
  // Without a step the address is the test's recording uploads; with a step it is that step's
  // screenshot uploads. Project and test are each percent-encoded into one segment: "/" gives %2F,
  // "?" gives %3F, "#" gives %23, a space gives %20 and "%" gives %25, with UTF-8 bytes in
  // upper-case hex. Scheme and host come out in lower case, the default port 443 is dropped, and
  // so is a trailing slash on the service.
  const Case cases[] = {
      {{"http://127.0.0.1:8765", "alpha", "t1", std::nullopt},
       "http://127.0.0.1:8765/v1/projects/alpha/manual-tests/t1/recording/uploads"},
      {{"https://tests.example.com/", "a/b", "../x?y#z", "0"},
       "https://tests.example.com/v1/projects/a%2Fb/manual-tests/..%2Fx%3Fy%23z/steps/0/"
       "screenshot/uploads"},
      {{"HTTPS://Tests.Example.com:443", "caf\xc3\xa9 100%", "t", "12"},
       "https://tests.example.com/v1/projects/caf%C3%A9%20100%25/manual-tests/t/steps/12/"
       "screenshot/uploads"},
  };
  for (const auto& [target, address] : cases) {
    auto made = upload_creation_address(target);
    ASSERT_TRUE(made) << made.error().text;
    EXPECT_EQ(made.value(), address);
  }
}

TEST(UploadAddress, OnlyABareHttpOriginIsAService) {
  // Refused: empty, no scheme, other schemes, a user and password, a path, a query and a fragment.
  for (const char* service :
       {"", "127.0.0.1:8765", "ftp://example.com", "file:///tmp", "https://user:pw@example.com",
        "https://example.com/api", "https://example.com/?a", "https://example.com/#a",
        "korvane://app"}) {
    auto made = upload_creation_address({service, "alpha", "t1", std::nullopt});
    EXPECT_FALSE(made) << service;
  }
  // An empty project and an empty step are refused too, even with a good origin.
  EXPECT_FALSE(upload_creation_address({"http://a", "", "t1", std::nullopt}));
  EXPECT_FALSE(upload_creation_address({"http://a", "p", "t1", ""}));
}

TEST(UploadAddress, TheSameOriginIsSchemeHostAndPort) {
  const std::string service = "https://tests.example.com/v1/projects/a/x";
  EXPECT_TRUE(at_same_origin(service, "https://tests.example.com/v1/uploads/1"));
  // An explicit default port matches the implied one; a relative address has no origin, so it
  // never matches.
  EXPECT_TRUE(at_same_origin(service, "https://tests.example.com:443/v1/uploads/1"));
  EXPECT_FALSE(at_same_origin(service, "http://tests.example.com/v1/uploads/1"));
  EXPECT_FALSE(at_same_origin(service, "https://tests.example.com:8443/v1/uploads/1"));
  EXPECT_FALSE(at_same_origin(service, "https://elsewhere.example/v1/uploads/1"));
  EXPECT_FALSE(at_same_origin(service, "/v1/uploads/1"));
}

TEST(UploadAddress, AnUploadsAddressIsReadAgainstTheCreation) {
  const std::string creation =
      "http://127.0.0.1:8765/v1/projects/a/manual-tests/t/recording/uploads";
  // A path is taken against the creation address's origin, and an absolute address is kept
  // whatever its origin; resolving does not check the origin.
  EXPECT_EQ(resolved_address(creation, "/v1/uploads/ab"), "http://127.0.0.1:8765/v1/uploads/ab");
  EXPECT_EQ(resolved_address(creation, "https://elsewhere.example/v1/uploads/ab"),
            "https://elsewhere.example/v1/uploads/ab");
  EXPECT_EQ(resolved_address(creation, ""), "");
}

}  // namespace
}  // namespace korvane
