// The console's cryptography, all of it libsodium's: passwords hashed with Argon2id
// (crypto_pwhash_str), session tokens of 256 random bits, the hash under which a session
// is stored (so that the sessions table gives no one a way in), and the form token that
// binds each form to its session.
//
// Plain functions, safe from any thread once InitCredentials has run. A password's hash
// takes some 64 MiB and a tenth of a second: at most two are computed at once, so that a
// burst of logins cannot take the machine's memory.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ludora {

// Makes libsodium ready; true when it is. Call once before threads use the functions
// below (they call it too); calling it again does nothing more.
bool InitCredentials();

// The Argon2id hash of password, in the self-describing text form crypto_pwhash_str
// writes ("$argon2id$v=19$m=65536,t=2,p=1$..."); nothing when memory ran out.
std::optional<std::string> HashPassword(std::string_view password);

// Whether password is the one hashed. A hash that is not one of libsodium's never
// matches. The time taken does not tell how much of it matched.
bool PasswordMatches(const std::string& hash, std::string_view password);

// Takes the time a real check takes, for a name that has no account: a login's answer
// then does not tell which names exist.
void CheckNoPassword(std::string_view password);

// "" when password may be an account's; else why not, in words for the person choosing
// it: at least 10 characters, at most 256, UTF-8.
std::string PasswordProblem(std::string_view password);

// A new session token: 256 random bits as 43 characters of unpadded base64url.
std::string NewSessionToken();

// How a token is stored and looked up: SHA-256 of it, 64 lowercase hex digits.
std::string TokenHash(std::string_view token);

// The form token of a session: a keyed hash of its token, so that it is bound to that
// session, changes with it, and tells nothing about the token itself.
std::string FormToken(std::string_view session_token);

// Whether two secrets are the same, in time that depends only on their lengths.
bool SameSecret(std::string_view a, std::string_view b);

}  // namespace ludora
