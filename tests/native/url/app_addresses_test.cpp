/*
 * Checks how the URL parser treats addresses typed with no base. Text that is not an absolute
 * address gives an empty optional. Accepted addresses come back through href() in normalised form,
 * and ill-formed UTF-8 becomes replacement characters. percent_decode leaves every '%' that is not
 * a valid escape in place.
 */
#include <gtest/gtest.h>

#include <utility>

#include "url/url.h"

namespace {

// The site window takes what a tester typed, with no base.
TEST(AppAddresses, TextThatIsNoAbsoluteAddressFails) {
  // The rejected inputs are empty and blank text, text with no scheme, a scheme-relative address,
  // an empty host, a space inside the host and a port above 65535.
  for (const char* input : {"", "   ", "example.com", "example.com/path", "//example.com/",
                            "http://", "http://exa mple.com/", "https://example.com:99999/"}) {
    EXPECT_FALSE(korvane::url::parse(input)) << '"' << input << '"';
  }
}

TEST(AppAddresses, AddressesComeOutNormalised) {
  struct Case {
    const char* input;
    const char* href;
  };
  // Cases cover lower-cased scheme and host, an empty path becoming '/', dropping default port 80,
  // resolving '.' and '..', trimming outer whitespace, escaping an inner space, a non-ASCII host,
  // a hex IPv4 part and a compressed IPv6 address.
  for (const Case& c : {
           Case{"HTTPS://WWW.Example.COM", "https://www.example.com/"},
           Case{"http://example.com", "http://example.com/"},
           Case{"http://example.com:80/a/./b/../c", "http://example.com/a/c"},
           Case{"  https://shop.example.test/cart?item=1 2#top\n",
                "https://shop.example.test/cart?item=1%202#top"},
           Case{"https://b\xC3\xBC"
                "cher.example/",
                "https://xn--bcher-kva.example/"},
           Case{"http://0x7f.1/", "http://127.0.0.1/"},
           Case{"http://[0:0::1]:8080/", "http://[::1]:8080/"},
           Case{"about:blank", "about:blank"},
           Case{"file:///tmp/site/index.html", "file:///tmp/site/index.html"},
       }) {
    const auto url = korvane::url::parse(c.input);
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
}

TEST(AppAddresses, IllFormedUtf8IsReadAsReplacementCharacters) {
  // Each ill-formed byte run in the path, query and fragment becomes %EF%BF%BD, while the '('
  // passes through unchanged.
  const auto url = korvane::url::parse("http://example.com/\xC3(\xFF?\xE2\x82#\xF0\x9F\x98");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->pathname(), "/%EF%BF%BD(%EF%BF%BD");
  EXPECT_EQ(url->search(), "?%EF%BF%BD");
  EXPECT_EQ(url->hash(), "#%EF%BF%BD");
  // In the host, the same kind of byte makes the whole parse fail.
  EXPECT_FALSE(korvane::url::parse("http://exa\xFFmple.com/"));
}

// The page's own asset paths are decoded with this, so a stray "%" must survive.
TEST(AppAddresses, PercentDecodingKeepsWhatIsNoEscape) {
  // A '%' decodes only when two hex digits follow it, so '/%%41' keeps the first '%' and decodes
  // '%41', giving '/%A'.
  const std::pair<const char*, const char*> cases[] = {
      {"/app%2Ejs", "/app.js"}, {"/a%20b", "/a b"}, {"/%zz", "/%zz"},        {"/100%", "/100%"},
      {"/%4", "/%4"},           {"/%%41", "/%A"},   {"/%c3%a9", "/\xc3\xa9"}};
  for (const auto& [input, decoded] : cases)
    EXPECT_EQ(korvane::url::percent_decode(input), decoded) << input;
}

}  // namespace
