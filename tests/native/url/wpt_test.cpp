/*
 * Runs the WPT URL data against korvane::url::parse. Every urltestdata.json case must give its
 * expected components or fail, and every resulting href must reparse to equal parts. Every
 * toascii.json domain, used as the host of an https URL, must map to its ASCII form or fail. Files
 * come through load_wpt_file. Domains whose answer depends on a newer Unicode mapping are skipped
 * on older ICU.
 */
#include <gtest/gtest.h>
#include <unicode/uversion.h>

#include <iostream>
#include <set>
#include <utility>

#include "url/url.h"
#include "wpt_data.h"

namespace {

using korvane::url::Url;

// Pairs each JSON key of a case with the Url getter for that component, so one loop compares all
// ten through member-function pointers.
constexpr std::pair<const char*, std::string (Url::*)() const> components[] = {
    {"href", &Url::href},         {"protocol", &Url::protocol}, {"username", &Url::username},
    {"password", &Url::password}, {"host", &Url::host},         {"hostname", &Url::hostname},
    {"port", &Url::port},         {"pathname", &Url::pathname}, {"search", &Url::search},
    {"hash", &Url::hash},
};

// As the WPT harness does: a base that fails to parse makes the case a failure.
std::optional<Url> parse_case(const nlohmann::json& test) {
  const std::string input = test["input"];
  // When the base is not a string, the input is parsed alone.
  if (!test["base"].is_string()) return korvane::url::parse(input);
  const std::optional<Url> base = korvane::url::parse(test["base"].get<std::string>());
  if (!base) return std::nullopt;
  return korvane::url::parse(input, &*base);
}

// Domains whose UTS #46 mapping changed in Unicode 15.1 and 16.0; ICU follows
// from version 76 on, so an older ICU gives the earlier answer.
bool needs_newer_unicode(const std::string& domain) {
  // The ICU version macro is fixed at compile time, so the set is consulted only when building
  // against ICU before 76.
  if (U_ICU_VERSION_MAJOR_NUM >= 76) return false;
  static const std::set<std::string> changed{
      "look\u180Eout.net", "look\u206Bout.net", "\u04C0.com",     "\U0002F868.com",
      "\u2183.com",        "\u1E9E.com",        "\u1E9E.foo.com",
  };
  return changed.contains(domain);
}

// The data is part of the repository, so a file that is missing fails the test.
#define LOAD_WPT_FILE(name, var)                                                    \
  const nlohmann::json var = load_wpt_file(name).value_or(nlohmann::json());        \
  ASSERT_FALSE(var.is_null()) << "cannot read " name " under " KORVANE_WPT_URL_DIR; \
  ASSERT_TRUE(var.is_array() && !var.empty())

TEST(WptUrlTestData, EveryCaseGivesTheExpectedComponentsOrFailure) {
  LOAD_WPT_FILE("urltestdata.json", data);
  for (const nlohmann::json& test : data) {
    if (!test.is_object()) continue;  // section comments
    SCOPED_TRACE(test.dump());
    const std::optional<Url> url = parse_case(test);
    // A case marked failure passes only when parsing fails; the streamed href is evaluated only
    // when the expectation fails, so url holds a value then.
    if (test.value("failure", false)) {
      EXPECT_FALSE(url) << "parsed as " << url->href();
      continue;
    }
    // EXPECT rather than ASSERT lets one bad case report while the loop goes on to the rest.
    EXPECT_TRUE(url);
    if (!url) continue;
    for (const auto& [name, getter] : components) {
      EXPECT_EQ(((*url).*getter)(), test[name].get<std::string>()) << name;
    }
  }
}

TEST(WptUrlTestData, EverySerializationReparsesToTheSameUrl) {
  LOAD_WPT_FILE("urltestdata.json", data);
  for (const nlohmann::json& test : data) {
    if (!test.is_object()) continue;
    const std::optional<Url> url = parse_case(test);
    if (!url) continue;
    SCOPED_TRACE(url->href());
    const std::optional<Url> again = korvane::url::parse(url->href());
    EXPECT_TRUE(again);
    if (!again) continue;
    // Parts are compared, not just href, so a serialization that reparses into differently split
    // components is caught.
    EXPECT_EQ(again->parts, url->parts);
  }
}

TEST(WptToAscii, EveryDomainMapsToItsAsciiFormOrFails) {
  LOAD_WPT_FILE("toascii.json", data);
  for (const nlohmann::json& test : data) {
    if (!test.is_object()) continue;
    SCOPED_TRACE(test.dump());
    const std::string input = test["input"];
    if (needs_newer_unicode(input)) {
      std::cout << "not checked with ICU " U_ICU_VERSION ": " << test.dump() << '\n';
      continue;
    }
    // Embedding the domain as the host runs it through the full host parser. With no port given,
    // host and hostname must both equal the output.
    const std::optional<Url> url = korvane::url::parse("https://" + input + "/x");
    // A null output means the domain must be rejected.
    if (test["output"].is_null()) {
      EXPECT_FALSE(url) << "parsed as " << url->href();
      continue;
    }
    EXPECT_TRUE(url);
    if (!url) continue;
    const std::string output = test["output"];
    EXPECT_EQ(url->host(), output);
    EXPECT_EQ(url->hostname(), output);
    EXPECT_EQ(url->pathname(), "/x");
    EXPECT_EQ(url->href(), "https://" + output + "/x");
  }
}

}  // namespace
