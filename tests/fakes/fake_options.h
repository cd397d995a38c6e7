// The command line of wechat_fake.
#pragma once

#include <string>
#include <vector>

namespace ludora::fake {

struct FakeOptions {
  std::string address = "127.0.0.1";        // --address: where to listen
  int port = 0;                             // --port: 0 picks a free port
  std::string port_file;                    // --port-file: receives the chosen port
  std::string cert_file;                    // --cert: server certificate, PEM
  std::string key_file;                     // --key: its private key, PEM
  std::string secrets_file;                 // --secrets-file: app secrets, merchant key
  std::string merchant_id;                  // --merchant-id
  std::string request_log;                  // --request-log: one JSON line per request
  std::string stats_file;                   // --stats-file: the TLS handshake count
  std::string client_ca;                    // --client-ca: CA of merchants' certificates
  // API v3, spoken when the merchant's certificate is given (--v3-merchant-cert); the
  // APIv3 key comes from the secrets file.
  std::string v3_merchant_cert;   // --v3-merchant-cert: apiclient_cert.pem
  std::string v3_wechatpay_key;   // --v3-wechatpay-key: WeChat Pay's private key
  std::string v3_wechatpay_key_id;  // --v3-wechatpay-key-id: "PUB_KEY_ID_..."
  std::string v3_platform_key;    // --v3-platform-key: a platform certificate's key
  std::string v3_platform_cert;   // --v3-platform-cert: and the certificate
  std::string v3_signer;          // --v3-signer: "public-key" or "platform"
  bool notify = false;        // --notify: POST a payment notification for each trade paid
  bool hold_payment = false;  // --hold-payment: orders stay unpaid until the pay step
};

// The usage text printed for a bad command line.
extern const char kFakeUsage[];

// Fills *options from the arguments after the program name. On a bad command line
// returns false with *error saying what is wrong.
bool ParseFakeOptions(const std::vector<std::string>& arguments, FakeOptions* options,
                      std::string* error);

}  // namespace ludora::fake
