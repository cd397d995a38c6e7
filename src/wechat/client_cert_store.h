// Client-certificate stores: the named stores "MY", "CA", "ROOT" and "SPC" are PEM
// bundles NAME.pem in one folder, each holding certificates and their private keys in
// any order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wechat/openssl_owners.h"

namespace ludora {

// A certificate with its private key, both as PEM text, ready to hand to libcurl.
// key_pem is "" when the store holds no key that belongs to the certificate.
struct ClientCertificate {
  std::string cert_pem;
  std::string key_pem;
};

class ClientCertStore {
 public:
  // Reads folder/name.pem. nullopt when folder or name is empty or the file cannot be
  // read; *error_code then holds the errno of the failed open (0 when there was none).
  static std::optional<ClientCertStore> Open(const std::string& folder, const std::string& name,
                                             int* error_code);

  // The first certificate, in the order of the file, whose ISSUER name carries an
  // organizational unit (OID 2.5.4.11) equal to unit byte for byte; nullopt when none does.
  std::optional<ClientCertificate> FindByIssuerUnit(std::string_view unit) const;

  size_t CertificateCount() const { return certificates_.size(); }

 private:
  ClientCertStore() = default;
  EVP_PKEY* KeyFor(X509* certificate) const;

  std::vector<X509Ptr> certificates_;
  std::vector<EvpPkeyPtr> keys_;
};

}  // namespace ludora
