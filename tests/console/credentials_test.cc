// Passwords, session tokens and form tokens: what the console relies on of them.
#include "console/credentials.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "console/cookies.h"

namespace ludora {
namespace {

// HashPassword returns an optional, so it is asserted before the later lines dereference it.
// PasswordMatches answers false for a near miss, an empty password and a stored value that is no
// hash at all.
TEST(Credentials, APasswordHashIsArgon2idAndMatchesOnlyItsPassword) {
  const std::optional<std::string> hash = HashPassword("correct horse battery");
  ASSERT_TRUE(hash);
  EXPECT_TRUE(hash->starts_with("$argon2id$")) << *hash;
  EXPECT_EQ(hash->find("correct"), std::string::npos);
  EXPECT_TRUE(PasswordMatches(*hash, "correct horse battery"));
  EXPECT_FALSE(PasswordMatches(*hash, "correct horse batterY"));
  EXPECT_FALSE(PasswordMatches(*hash, ""));
  EXPECT_FALSE(PasswordMatches("not a hash", "correct horse battery"));
  // The same password hashes differently each time (its own salt).
  EXPECT_NE(HashPassword("correct horse battery"), hash);
}

// PasswordProblem returns an empty string for an acceptable password and a message otherwise. Nine
// characters are refused and ten pass. The last case is 18 bytes, long enough, so its invalid
// UTF-8 is what gets it refused.
TEST(Credentials, PasswordRules) {
  EXPECT_EQ(PasswordProblem("ten chars!"), "");
  EXPECT_EQ(PasswordProblem("密码密码密码密码密码"), "");  // characters, not bytes
  EXPECT_NE(PasswordProblem("nine char"), "");
  EXPECT_NE(PasswordProblem(std::string(257, 'x')), "");
  EXPECT_NE(PasswordProblem("\xFF\xFE not text at all"), "");
}

TEST(Credentials, TokensAreRandomAndOnlyTheirHashIsStored) {
  std::set<std::string> tokens;
  for (int i = 0; i < 100; ++i) {
    const std::string token = NewSessionToken();
    // 32 bytes take 43 characters in unpadded base64url: 256 / 6 = 42.67, rounded up.
    EXPECT_EQ(token.size(), 43u);  // 256 bits
    EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                      "0123456789-_"),
              std::string::npos);
    tokens.insert(token);
  }
  EXPECT_EQ(tokens.size(), 100u);
  // The well-known SHA-256 of "abc" in lowercase hex. Another algorithm or letter case would stop
  // hashes already stored from matching.
  EXPECT_EQ(TokenHash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Credentials, AFormTokenBelongsToItsSessionAlone) {
  const std::string first = NewSessionToken();
  const std::string second = NewSessionToken();
  // The same session token gives the same form token, so a submitted one can be checked by
  // computing it again.
  EXPECT_EQ(FormToken(first), FormToken(first));
  EXPECT_NE(FormToken(first), FormToken(second));
  EXPECT_NE(FormToken(first), first);
  EXPECT_NE(FormToken(first), TokenHash(first));
  EXPECT_TRUE(SameSecret(FormToken(first), FormToken(first)));
  EXPECT_FALSE(SameSecret(FormToken(first), FormToken(second)));
  EXPECT_FALSE(SameSecret(FormToken(first), ""));
}

TEST(Cookies, SessionCookiesAreHttpOnlyStrictAndSecureUnlessPlainHttp) {
  const CookieRules secure{true, 43200};
  const CookieRules plain{false, 0};
  // Browsers take a __Host- cookie only with Secure and Path=/, so plain HTTP needs the bare name.
  EXPECT_EQ(SessionCookieName(secure), "__Host-console");
  EXPECT_EQ(SessionCookieName(plain), "console");
  // 43200 seconds is 12 hours. With 0, as in the plain rules, Max-Age is left out.
  EXPECT_EQ(SetCookie(SessionCookieName(secure), "tok", secure),
            "__Host-console=tok; Path=/; HttpOnly; SameSite=Strict; Secure; Max-Age=43200");
  EXPECT_EQ(SetCookie("console", "tok", plain), "console=tok; Path=/; HttpOnly; SameSite=Strict");
  EXPECT_EQ(ClearCookie("console", plain),
            "console=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0; "
            "Expires=Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(CookieValue("a=1; console=tok; console=later", "console"), "tok");
  // The name must match whole, so xconsole is passed over; spaces around the = and the quotes are
  // dropped.
  EXPECT_EQ(CookieValue("xconsole=1;console = \"q\"", "console"), "q");
  EXPECT_EQ(CookieValue("a=1", "console"), "");
}

}  // namespace
}  // namespace ludora
