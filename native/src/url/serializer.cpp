/*
 * Builds the text forms of a Url from its Parts. href joins scheme, authority, path, query and
 * fragment in that order, and the other accessors each return one piece, pathname sharing
 * append_path with href. No encoding happens here; stored parts are written as they are.
 */
#include "url.h"

namespace korvane::url {
namespace {

void append_path(std::string& out, const Parts& parts) {
  if (parts.has_opaque_path) {
    // An opaque path is its single element, written without a leading slash.
    out += parts.path.front();
    return;
  }
  // Each segment gets its own leading slash, so ["a",""] serializes as "/a/" and an empty path as
  // nothing.
  for (const std::string& segment : parts.path) {
    out.push_back('/');
    out += segment;
  }
}

std::string prefixed_unless_empty(char prefix, const std::optional<std::string>& text) {
  // An absent query and an empty one both give "", while href still writes a bare '?' for the
  // empty one.
  if (!text || text->empty()) return {};
  return prefix + *text;
}

}  // namespace

std::string Url::href() const {
  std::string out;
  out.reserve(64);
  out += parts.scheme;
  out.push_back(':');
  if (parts.host) {
    out += "//";
    // The '@' appears only when there is a username or a password; an empty password drops its ':'
    // as well.
    if (!parts.username.empty() || !parts.password.empty()) {
      out += parts.username;
      if (!parts.password.empty()) {
        out.push_back(':');
        out += parts.password;
      }
      out.push_back('@');
    }
    out += *parts.host;
    if (parts.port) {
      out.push_back(':');
      out += std::to_string(*parts.port);
    }
  } else if (!parts.has_opaque_path && parts.path.size() > 1 && parts.path.front().empty()) {
    // Without it, "//" at the start of the path would read back as an authority.
    out += "/.";
  }
  append_path(out, parts);
  if (parts.query) {
    out.push_back('?');
    out += *parts.query;
  }
  if (parts.fragment) {
    out.push_back('#');
    out += *parts.fragment;
  }
  return out;
}

std::string Url::protocol() const { return parts.scheme + ':'; }
std::string Url::username() const { return parts.username; }
std::string Url::password() const { return parts.password; }
std::string Url::hostname() const { return parts.host.value_or(""); }
std::string Url::port() const { return parts.port ? std::to_string(*parts.port) : ""; }

std::string Url::host() const {
  // "h:8080" when a port is stored, otherwise just the hostname.
  if (!parts.port) return hostname();
  return hostname() + ':' + port();
}

std::string Url::pathname() const {
  std::string out;
  append_path(out, parts);
  return out;
}

std::string Url::search() const { return prefixed_unless_empty('?', parts.query); }
std::string Url::hash() const { return prefixed_unless_empty('#', parts.fragment); }

}  // namespace korvane::url
