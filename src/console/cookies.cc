// Cookie headers as RFC 6265 has them.
#include "console/cookies.h"

#include "base/header_text.h"

namespace ludora {
namespace {

// Reads one cookie's value out of a Cookie header and builds the values that set or clear one.
// Setting and clearing share one attribute string, so a clearing cookie carries the same Path and
// Secure as the cookie it must replace. Names and attributes need the same CookieRules, because
// browsers refuse a __Host- name without Secure.
std::string Attributes(const CookieRules& rules, long long max_age_s) {
  std::string attributes = "; Path=/; HttpOnly; SameSite=Strict";
  if (rules.secure) attributes += "; Secure";
  if (max_age_s > 0) attributes += "; Max-Age=" + std::to_string(max_age_s);
  return attributes;
}

std::string Prefixed(const CookieRules& rules, std::string_view name) {
  return (rules.secure ? "__Host-" : "") + std::string(name);
}

}  // namespace

std::string CookieValue(std::string_view cookie_header, std::string_view name) {
  while (!cookie_header.empty()) {
    const size_t semicolon = cookie_header.find(';');
    const std::string_view pair = TrimHeaderValue(cookie_header.substr(0, semicolon));
    // Consumed before the pair is looked at, so that the continue below still moves on to the next
    // pair.
    cookie_header.remove_prefix(semicolon == std::string_view::npos ? cookie_header.size()
                                                                    : semicolon + 1);
    const size_t equals = pair.find('=');
    if (equals == std::string_view::npos || TrimHeaderValue(pair.substr(0, equals)) != name) continue;
    // Split at the first '=', so "a=b=c" gives the value "b=c".
    std::string_view value = TrimHeaderValue(pair.substr(equals + 1));
    // The size test keeps a single '"' from counting as both quotes, which would make size() - 2
    // wrap around.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
  }
  return "";
}

std::string SetCookie(std::string_view name, std::string_view value, const CookieRules& rules) {
  return std::string(name) + "=" + std::string(value) + Attributes(rules, rules.max_age_s);
}

std::string ClearCookie(std::string_view name, const CookieRules& rules) {
  // An expiry in the past and no value: every browser drops it at once.
  return std::string(name) + "=" + Attributes(rules, 0) +
         "; Max-Age=0; Expires=Thu, 01 Jan 1970 00:00:00 GMT";
}

std::string SessionCookieName(const CookieRules& rules) { return Prefixed(rules, "console"); }

std::string LoginCookieName(const CookieRules& rules) { return Prefixed(rules, "console-login"); }

}  // namespace ludora
