// libsodium behind the console's credentials.
#include "console/credentials.h"

#include <sodium.h>

#include <array>
#include <mutex>
#include <semaphore>

#include "base/text_encoding.h"
#include "console/field_text.h"

namespace ludora {
namespace {

// libsodium's settings for interactive logins: 64 MiB, two passes.
constexpr unsigned long long kOpsLimit = crypto_pwhash_OPSLIMIT_INTERACTIVE;
constexpr size_t kMemLimit = crypto_pwhash_MEMLIMIT_INTERACTIVE;
// 32 bytes are 256 bits; at 6 bits a character that makes 43 characters without padding.
constexpr size_t kTokenBytes = 32;
// Both limits are held against CharacterCount's result, not the size in bytes.
constexpr size_t kLeastPassword = 10;
constexpr size_t kMostPassword = 256;
// What the form token is a hash of, under the session's token as the key.
constexpr std::string_view kFormContext = "ludora console form token v1";

// Allocated once and not deleted, so the semaphore still exists for a thread that is hashing while
// the process exits.
std::counting_semaphore<2>& HashTurns() {
  static auto* turns = new std::counting_semaphore<2>(2);
  return *turns;
}

// Holds one of the turns while a hash is computed.
class HashTurn {
 public:
  // Blocks while two other hashes are running; the destructor gives the turn back on every way out
  // of the caller.
  HashTurn() { HashTurns().acquire(); }
  ~HashTurn() { HashTurns().release(); }
  // A copy would release a turn it had not acquired and let a third hash in.
  HashTurn(const HashTurn&) = delete;
  HashTurn& operator=(const HashTurn&) = delete;
};

std::string Base64Url(const unsigned char* bytes, size_t size) {
  // The encoded length counts a closing NUL: 32 bytes ask for 44 characters, and the resize below
  // cuts the text to 43.
  std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes, size,
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  text.resize(text.find('\0'));
  return text;
}

std::array<unsigned char, crypto_hash_sha256_BYTES> Sha256(std::string_view text) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest;
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(text.data()),
                     text.size());
  return digest;
}

}  // namespace

bool InitCredentials() {
  // The static makes the first caller run sodium_init while others wait for it. It returns 1 when
  // the library was ready already, hence >= 0 and not == 0.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<std::string> HashPassword(std::string_view password) {
  InitCredentials();
  char hash[crypto_pwhash_STRBYTES];
  HashTurn turn;
  if (crypto_pwhash_str(hash, password.data(), password.size(), kOpsLimit, kMemLimit) != 0) {
    return std::nullopt;
  }
  return std::string(hash);
}

bool PasswordMatches(const std::string& hash, std::string_view password) {
  InitCredentials();
  // A real hash fits in crypto_pwhash_STRBYTES with its closing NUL, so a longer text cannot be
  // one and is refused before it waits for a turn.
  if (hash.size() >= crypto_pwhash_STRBYTES) return false;
  HashTurn turn;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

void CheckNoPassword(std::string_view password) {
  // Made once, with the settings of every real hash.
  static const std::string* stand_in = [] {
    // HashPassword gives its turn back before PasswordMatches below takes one, so a call holds one
    // turn at a time.
    const std::optional<std::string> hash = HashPassword("no account has this password");
    return new std::string(hash.value_or(""));
  }();
  PasswordMatches(*stand_in, password);
}

std::string PasswordProblem(std::string_view password) {
  // Tested first, so that CharacterCount gets valid UTF-8.
  if (!IsValidUtf8(password)) return "The password is not valid text.";
  const size_t characters = CharacterCount(password);
  if (characters < kLeastPassword) {
    return "The password must have at least " + std::to_string(kLeastPassword) + " characters.";
  }
  if (characters > kMostPassword) {
    return "The password may have at most " + std::to_string(kMostPassword) + " characters.";
  }
  return "";
}

std::string NewSessionToken() {
  InitCredentials();
  std::array<unsigned char, kTokenBytes> bytes;
  randombytes_buf(bytes.data(), bytes.size());
  std::string token = Base64Url(bytes.data(), bytes.size());
  // Wipes the raw bytes from the stack; the encoded token is then the copy that remains.
  sodium_memzero(bytes.data(), bytes.size());
  return token;
}

std::string TokenHash(std::string_view token) {
  InitCredentials();
  const std::array<unsigned char, crypto_hash_sha256_BYTES> digest = Sha256(token);
  // One character more than the 64 digits, since sodium_bin2hex also writes a NUL; pop_back takes
  // it off again.
  std::string hex(digest.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  hex.pop_back();
  return hex;
}

// Nothing needs to be stored: the same session token gives the same 43 characters each time, so a
// submitted form token can be checked by computing it again and comparing the two with SameSecret.
std::string FormToken(std::string_view session_token) {
  InitCredentials();
  // The key is the token's hash: always 32 bytes, whatever a cookie holds.
  std::array<unsigned char, crypto_hash_sha256_BYTES> key = Sha256(session_token);
  std::array<unsigned char, 32> mac;
  crypto_generichash(mac.data(), mac.size(),
                     reinterpret_cast<const unsigned char*>(kFormContext.data()),
                     kFormContext.size(), key.data(), key.size());
  sodium_memzero(key.data(), key.size());
  return Base64Url(mac.data(), mac.size());
}

bool SameSecret(std::string_view a, std::string_view b) {
  InitCredentials();
  // The sizes must be compared first, as sodium_memcmp reads a.size() bytes from both sides and
  // would run past a shorter b. Two empty strings count as the same.
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace ludora
