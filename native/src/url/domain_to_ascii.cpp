/*
 * Turns a host's domain into its ASCII form: ASCII input is only lower-cased, and anything else
 * goes through one shared ICU UTS #46 instance. ICU's errors count except those listed as ignored,
 * and any remaining error, or an empty result, gives nullopt.
 */
#include "domain_to_ascii.h"

#include <unicode/uidna.h>

#include <cstdint>
#include <utility>

#include "characters.h"

namespace korvane::url::detail {
namespace {

// The checks URLs turn off; ICU reports them anyway, so they are masked out.
constexpr std::uint32_t ignored_errors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

const UIDNA* uts46() {
  // Built once, on first use, under C++'s rule that concurrent first calls wait for a single
  // initialization; if ICU fails to open it, the nullptr stays and every non-ASCII domain is then
  // refused.
  static const UIDNA* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UIDNA* idna =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  return instance;
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::optional<std::string> run_uts46(std::string_view domain) {
  const UIDNA* idna = uts46();
  if (!idna) return std::nullopt;
  // Room for twice the input plus some; on overflow ICU reports the length it needs, the buffer
  // grows to it and the second attempt fits.
  std::string out(domain.size() * 2 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(length);
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~ignored_errors)) return std::nullopt;
    out.resize(length);
    return out;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> domain_to_ascii(std::string utf8_domain) {
  // ASCII domains are only lower-cased, punycode labels included: they are
  // taken as written, as browsers do, rather than decoded and checked.
  std::optional<std::string> result;
  if (is_ascii(utf8_domain)) {
    for (char& c : utf8_domain) c = static_cast<char>(ascii_lower(c));
    result = std::move(utf8_domain);
  } else {
    result = run_uts46(utf8_domain);
  }
  if (!result || result->empty()) return std::nullopt;
  return result;
}

}  // namespace korvane::url::detail
