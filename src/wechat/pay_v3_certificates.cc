// Fetching and keeping the platform certificates. A certificate is taken only as WeChat
// Pay sealed it for this merchant (AES-256-GCM under the APIv3 key); the answer that
// carries them is signed by one of them, so its signature is checked once they are open.
#include "wechat/pay_v3_certificates.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "log/failure_log.h"
#include "wechat/pay_v3_call.h"
#include "wechat/pay_v3_crypto.h"

namespace ludora {
namespace {

using Json = nlohmann::json;

// Loop fetches again after this long, unless the earliest expiry calls for it sooner.
constexpr auto kRegularFetch = std::chrono::hours(12);
constexpr std::time_t kBeforeExpiry = 24 * 3600;
constexpr auto kFirstRetry = std::chrono::minutes(1);
// Caps the wait after failed fetches and is also the shortest wait after a good one, so a
// certificate close to its expiry does not make Loop fetch without pause.
constexpr auto kLongestRetry = std::chrono::hours(1);
// A fetch asked for by a signature of an unknown serial waits this long after the last
// one: a flood of forged serials must not become a flood of fetches.
constexpr auto kFetchGap = std::chrono::minutes(1);

// A missing member and one that is not a string both give "", so an oddly shaped answer throws no
// type error here. The callers check first that object is a JSON object.
std::string Text(const Json& object, const char* name) {
  const auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : "";
}

// The certificates the answer lists, opened; nothing with *problem when one does not open.
std::optional<std::vector<PlatformCertificate>> OpenCertificates(const std::string& body,
                                                                 const PayV3Keys& keys,
                                                                 std::string* problem) {
  // With exceptions off, text that is not JSON gives a discarded value, which is no object and so
  // takes the problem path below.
  const Json answer = Json::parse(body, nullptr, false);
  const auto data = answer.is_object() ? answer.find("data") : answer.end();
  if (!answer.is_object() || data == answer.end() || !data->is_array()) {
    *problem = "the answer lists no certificates (no \"data\" array)";
    return std::nullopt;
  }
  std::vector<PlatformCertificate> certificates;
  for (const Json& entry : *data) {
    // value() falls back only when the member is missing, so sealed can still be a string or a
    // number; that is why is_object is asked again before its fields are read.
    const Json sealed = entry.is_object() ? entry.value("encrypt_certificate", Json::object())
                                          : Json::object();
    const std::string serial = entry.is_object() ? Text(entry, "serial_no") : "";
    // A missing ciphertext decodes to an empty string, not to nothing; OpenAes256Gcm then refuses
    // it as shorter than a tag.
    const std::optional<std::string> ciphertext =
        sealed.is_object() ? Base64Decode(Text(sealed, "ciphertext")) : std::nullopt;
    std::optional<std::string> pem;
    if (ciphertext && Text(sealed, "algorithm") == "AEAD_AES_256_GCM") {
      pem = OpenAes256Gcm(keys.ApiV3Key(), Text(sealed, "nonce"), Text(sealed, "associated_data"),
                          *ciphertext);
    }
    if (!pem) {
      *problem = "certificate " + (serial.empty() ? std::string("without serial_no") : serial) +
                 " does not open under the APIv3 key (is pay.v3_key the one set in the "
                 "merchant platform?)";
      return std::nullopt;
    }
    // serial is only what the entry states; KeepCertificates compares it with the number inside
    // the certificate.
    certificates.push_back({serial, std::move(*pem)});
  }
  return certificates;
}

// Why the answer's signature is not believed, or "": by one of the certificates it
// carries, or by a key already known.
std::string SignatureProblem(const PayV3Keys& keys, const V3Signed& signed_by,
                             const std::string& body,
                             const std::vector<PlatformCertificate>& certificates,
                             std::time_t now) {
  // The first certificate with the signer's serial decides: a bad time or signature there is
  // final, and the keys already known are not tried. They are asked only when no listed
  // certificate has that serial.
  for (const PlatformCertificate& certificate : certificates) {
    if (certificate.serial != signed_by.serial) continue;
    const std::string time_problem = V3SignedTimeProblem(signed_by.timestamp, now);
    if (!time_problem.empty()) return time_problem;
    const std::optional<CertificateKey> key = ReadCertificate(certificate.pem);
    const std::optional<std::string> signature = Base64Decode(signed_by.signature);
    if (key && signature &&
        VerifySha256Rsa(key->key.get(), V3SignedMessage(signed_by, body), *signature)) {
      return "";
    }
    return "signed, but the signature does not check out with the certificate " +
           signed_by.serial;
  }
  return V3SignatureProblem(keys, signed_by, body, now);
}

}  // namespace

CertificateFetch FetchPlatformCertificates(const PayConfig& pay, const TlsConfig& tls,
                                           PayV3Keys& keys) {
  CertificateFetch fetch;
  V3Request request;
  request.path = "/v3/certificates";
  request.resend = Resend::kOnceOnFreshConnection;
  V3Signed signed_by;
  const V3Answer answer = CallPayV3Unchecked(pay, tls, keys, request, &signed_by);
  if (answer.kind != V3Answer::kAnswered) {
    fetch.problem = request.path + ": " + answer.problem;
    return fetch;
  }
  std::string problem;
  const std::optional<std::vector<PlatformCertificate>> certificates =
      OpenCertificates(answer.body, keys, &problem);
  const std::time_t now = std::time(nullptr);
  // When opening failed, problem is already set and certificates is empty, so the return below
  // also guards the dereference in KeepCertificates.
  if (certificates) problem = SignatureProblem(keys, signed_by, answer.body, *certificates, now);
  if (!problem.empty()) {
    fetch.problem = request.path + ": " + problem;
    return fetch;
  }
  // kept counts what keys hold afterwards, earlier certificates included. It can be 0 while ok is
  // true; FetchNow reports that case and Loop retries it like a failure.
  fetch.kept = keys.KeepCertificates(*certificates, now);
  fetch.ok = true;
  return fetch;
}

PlatformCertificateKeeper::PlatformCertificateKeeper(const PayConfig& pay, const TlsConfig& tls,
                                                     PayV3Keys& keys)
    : pay_(pay), tls_(tls), keys_(keys) {}

PlatformCertificateKeeper::~PlatformCertificateKeeper() { Stop(); }

void PlatformCertificateKeeper::Start() {
  // The thread stays joinable until Stop joins it, so a second Start changes nothing, while a
  // Start after Stop clears stopping_ and runs a new thread.
  if (thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = false;
  }
  thread_ = std::thread([this] { Loop(); });
}

// The flag is set under mutex_ so that Loop cannot miss it between testing its condition and
// falling asleep. The join waits for a fetch under way to end.
void PlatformCertificateKeeper::Stop() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void PlatformCertificateKeeper::Refresh(bool wait) {
  if (!wait) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      requested_ = true;
    }
    wake_.notify_all();
    return;
  }
  // Held through the whole fetch: a caller that waited here for another's fetch then finds
  // last_fetch_ fresh and returns without its own. A failed fetch counts as well.
  std::lock_guard<std::mutex> hold(fetch_mutex_);
  if (fetched_ && Clock::now() - last_fetch_ < kFetchGap) return;
  FetchNow();
}

// The caller must hold fetch_mutex_, which guards the two fields written here.
CertificateFetch PlatformCertificateKeeper::FetchNow() {
  CertificateFetch fetch = FetchPlatformCertificates(pay_, tls_, keys_);
  fetched_ = true;
  last_fetch_ = Clock::now();
  if (!fetch.ok) {
    ReportFailure(kWechatFailure, "支付：", "platform certificates not fetched: " + fetch.problem);
  } else if (fetch.kept == 0) {
    ReportFailure(kWechatFailure, "支付：",
                  "/v3/certificates lists no valid platform certificate: without "
                  "pay.wechatpay_public_key_file no answer of WeChat Pay can be verified");
  }
  return fetch;
}

// mutex_ is released before fetch_mutex_ is taken and the two are never held together, so Stop can
// set its flag and Refresh(false) can return while a fetch is on the network.
void PlatformCertificateKeeper::Loop() {
  Clock::time_point due = Clock::now();
  int failures = 0;
  std::unique_lock<std::mutex> hold(mutex_);
  while (!stopping_) {
    wake_.wait_until(hold, due,
                     [this, due] { return stopping_ || requested_ || Clock::now() >= due; });
    if (stopping_) break;
    const bool asked = requested_;
    // Cleared before the fetch, so a request that arrives during it stays set for the next turn.
    requested_ = false;
    hold.unlock();
    CertificateFetch fetch;
    bool ran = false;
    Clock::time_point last;
    {
      std::lock_guard<std::mutex> fetching(fetch_mutex_);
      // A fetch asked for right after another (a burst of unknown serials) waits its turn.
      if (!asked || !fetched_ || Clock::now() - last_fetch_ >= kFetchGap) {
        fetch = FetchNow();
        ran = true;
      }
      last = last_fetch_;
    }
    hold.lock();
    if (!ran) {
      // The request's flag is already cleared, so due carries it on. With a fetch ended at
      // 12:00:00 and a request at 12:00:20, due becomes 12:01:00, and the wake-up then fetches
      // without being asked.
      due = std::min(due, last + kFetchGap);
      continue;
    }
    const auto now = Clock::now();
    if (fetch.ok && fetch.kept > 0) {
      failures = 0;
      std::chrono::seconds next = kRegularFetch;
      // Expiry is wall-clock time while due runs on the steady clock, so only the difference is
      // carried over.
      const std::time_t wall = std::time(nullptr);
      const std::time_t expiry = keys_.EarliestExpiry(wall);
      if (expiry != 0) {
        const auto before =
            std::chrono::seconds(std::max<std::time_t>(expiry - kBeforeExpiry - wall, 0));
        // With the earliest expiry 30 hours off the next fetch is in 6 hours; 20 hours off, before
        // is 0 and is raised to 1 hour; 10 days off, it is cut to 12 hours.
        next = std::clamp<std::chrono::seconds>(before, kLongestRetry, next);
      }
      due = now + next;
    } else {
      ++failures;
      // The waits double from 1 minute: 1, 2, 4, 8, 16, 32, then 64 cut to 60 below. The bound of
      // 6 keeps the shift from overflowing however long the failures last.
      auto wait = kFirstRetry * (1 << std::min(failures - 1, 6));
      due = now + std::min<std::chrono::seconds>(wait, kLongestRetry);
    }
  }
}

}  // namespace ludora
