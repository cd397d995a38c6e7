// Owners for the OpenSSL objects the HTTPS client handles, each released on every path.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace ludora {

// Stateless deleters let unique_ptr give back one OpenSSL reference or object when an owner ends,
// so a borrowed (get0) pointer must never be wrapped.
struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct EvpPkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
// Frees the whole chain from this BIO onward, so a BIO pushed below it must not have its own
// owner.
struct BioFree {
  void operator()(BIO* bio) const { BIO_free_all(bio); }
};
struct EvpMdCtxFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
// Freeing the context also wipes the key material it holds.
struct EvpCipherCtxFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

using X509Ptr = std::unique_ptr<X509, X509Free>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;
using EvpMdCtxPtr = std::unique_ptr<EVP_MD_CTX, EvpMdCtxFree>;
using EvpCipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, EvpCipherCtxFree>;

}  // namespace ludora
