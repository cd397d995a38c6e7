// Certificates for TLS tests, made at test time with the openssl command line: a test
// CA, and server or client certificates it signs.
#pragma once

#include <string>
#include <vector>

namespace ludora::testing {

struct TestCertificate {
  std::string cert_file;  // PEM certificate
  std::string key_file;   // PEM private key, unencrypted
};

// A self-signed CA whose files are dir/name.pem and dir/name.key; its subject is
// CN=name, plus OU=org_unit when org_unit is not empty. Valid for ten years.
// Throws std::runtime_error naming the openssl step that failed.
TestCertificate MakeTestCa(const std::string& dir, const std::string& name,
                           const std::string& org_unit = "");

// A certificate signed by ca for alt_names (subjectAltName entries such as
// "DNS:localhost" or "IP:127.0.0.1"), files dir/name.pem and dir/name.key, subject
// CN=name. It is valid from now for valid_days days; a negative valid_days gives one
// that expired -valid_days days ago. client=true makes a client-auth certificate,
// otherwise a server-auth one. Throws std::runtime_error naming the failed openssl step.
// rsa=true gives it an RSA key of 2048 bits (as WeChat Pay's API v3 signs with) instead
// of a P-256 one.
TestCertificate MakeLeafCertificate(const std::string& dir, const std::string& name,
                                    const TestCertificate& ca,
                                    const std::vector<std::string>& alt_names,
                                    int valid_days = 30, bool client = false, bool rsa = false);

// An RSA key pair of 2048 bits: dir/name.key (private, PEM) and dir/name.pub (the public
// key, PEM). Throws std::runtime_error naming the failed openssl step.
TestCertificate MakeRsaKeyPair(const std::string& dir, const std::string& name);

}  // namespace ludora::testing
