#include "url.h"

namespace korvane::url {
namespace {

void append_path(std::string& out, const Record& record) {
  if (record.has_opaque_path) {
    out += record.path.front();
    return;
  }
  for (const std::string& segment : record.path) {
    out.push_back('/');
    out += segment;
  }
}

std::string prefixed_unless_empty(char prefix, const std::optional<std::string>& text) {
  if (!text || text->empty()) return {};
  return prefix + *text;
}

}  // namespace

std::string Url::href() const {
  std::string out;
  out.reserve(64);
  out += record.scheme;
  out.push_back(':');
  if (record.host) {
    out += "//";
    if (!record.username.empty() || !record.password.empty()) {
      out += record.username;
      if (!record.password.empty()) {
        out.push_back(':');
        out += record.password;
      }
      out.push_back('@');
    }
    out += *record.host;
    if (record.port) {
      out.push_back(':');
      out += std::to_string(*record.port);
    }
  } else if (!record.has_opaque_path && record.path.size() > 1 && record.path.front().empty()) {
    // Without it, "//" at the start of the path would read back as an authority.
    out += "/.";
  }
  append_path(out, record);
  if (record.query) {
    out.push_back('?');
    out += *record.query;
  }
  if (record.fragment) {
    out.push_back('#');
    out += *record.fragment;
  }
  return out;
}

std::string Url::protocol() const { return record.scheme + ':'; }
std::string Url::username() const { return record.username; }
std::string Url::password() const { return record.password; }
std::string Url::hostname() const { return record.host.value_or(""); }
std::string Url::port() const { return record.port ? std::to_string(*record.port) : ""; }

std::string Url::host() const {
  if (!record.port) return hostname();
  return hostname() + ':' + port();
}

std::string Url::pathname() const {
  std::string out;
  append_path(out, record);
  return out;
}

std::string Url::search() const { return prefixed_unless_empty('?', record.query); }
std::string Url::hash() const { return prefixed_unless_empty('#', record.fragment); }

}  // namespace korvane::url
