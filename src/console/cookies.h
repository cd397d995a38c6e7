// The console's cookies: reading one from a request's Cookie header, and the Set-Cookie
// values that set and clear them. Every cookie it sets is HttpOnly (no script reads it),
// SameSite=Strict (no other site's page sends it along) and for the whole console (Path=/);
// Secure (HTTPS only) unless the configuration serves plain HTTP on this machine.
//
// Plain functions: thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace ludora {

struct CookieRules {
  bool secure = true;
  // Seconds the browser keeps it; 0: until the browser closes.
  long long max_age_s = 0;
};

// The value of the first cookie called name in a Cookie header ("a=1; b=2"); "" when the
// header has none of that name.
std::string CookieValue(std::string_view cookie_header, std::string_view name);

// The Set-Cookie value that sets name to value (which must be a cookie value already:
// letters, digits and "-_" as the console's tokens are).
std::string SetCookie(std::string_view name, std::string_view value, const CookieRules& rules);

// The Set-Cookie value that makes the browser forget name.
std::string ClearCookie(std::string_view name, const CookieRules& rules);

// The session cookie's name: with Secure, "__Host-" before it, so that the browser takes
// it only from this host over HTTPS and for every path, and no neighbour site can plant
// one.
std::string SessionCookieName(const CookieRules& rules);
// The cookie that carries the login form's token before there is a session.
std::string LoginCookieName(const CookieRules& rules);

}  // namespace ludora
