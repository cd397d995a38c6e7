// A client certificate kept in two PEM files, the certificate and its private key, as a
// merchant platform hands them out (apiclient_cert.pem, apiclient_key.pem): the pair an
// HTTPS request presents, and the check that the two files can be read and belong
// together, so that a wrong pair shows when the configuration is loaded instead of at
// the first refund.
//
// Ownership: plain values; the check opens the files and keeps nothing of them.
// Thread-safety: CheckClientCertFiles may be called from any number of threads at once.
#pragma once

#include <string>

namespace ludora {

struct ClientCertFiles {
  std::string cert_file;  // PEM certificate
  std::string key_file;   // PEM private key, unencrypted

  bool operator==(const ClientCertFiles&) const = default;
};

// What is wrong with a pair of files, if anything. reason names the file and the fault,
// never the file's content.
struct ClientCertFilesCheck {
  enum Fault {
    kNone,
    kCertificate,  // the certificate file cannot be read or holds no PEM certificate
    kKey,          // the key file cannot be read or holds no unencrypted PEM private key
    kMismatch,     // the key does not belong to the certificate
  };
  Fault fault = kNone;
  std::string reason;  // "" with kNone
};

// Reads both files (never asking for a pass phrase) and checks the key against the
// certificate's public key.
ClientCertFilesCheck CheckClientCertFiles(const ClientCertFiles& files);

}  // namespace ludora
