// Client-certificate stores read from PEM bundles. A certificate is paired with its key by
// checking the key against the certificate, so the order of the blocks does not matter.
#include "wechat/client_cert_store.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <cerrno>
#include <cstdio>
#include <memory>

namespace ludora {
namespace {

struct FileClose {
  void operator()(FILE* file) const { std::fclose(file); }
};

std::optional<std::string> ReadWholeFile(const std::string& path, int* error_code) {
  errno = 0;
  std::unique_ptr<FILE, FileClose> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    *error_code = errno;
    return std::nullopt;
  }
  std::string content;
  char buffer[4096];
  size_t count;
  while ((count = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) content.append(buffer, count);
  if (std::ferror(file.get())) {
    *error_code = EIO;
    return std::nullopt;
  }
  return content;
}

// Never asks for a pass phrase: an encrypted key simply cannot be read.
int NoPassphrase(char*, int, int, void*) { return 0; }

BioPtr ReadOnlyBio(const std::string& text) {
  return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

bool IssuerCarriesUnit(X509* certificate, std::string_view unit) {
  const X509_NAME* issuer = X509_get_issuer_name(certificate);
  for (int index = X509_NAME_get_index_by_NID(issuer, NID_organizationalUnitName, -1); index >= 0;
       index = X509_NAME_get_index_by_NID(issuer, NID_organizationalUnitName, index)) {
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(issuer, index));
    unsigned char* utf8 = nullptr;
    int length = ASN1_STRING_to_UTF8(&utf8, value);
    if (length < 0) continue;
    bool same = std::string_view(reinterpret_cast<const char*>(utf8), length) == unit;
    OPENSSL_free(utf8);
    if (same) return true;
  }
  return false;
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  return length > 0 ? std::string(data, static_cast<size_t>(length)) : std::string();
}

std::string CertificatePem(X509* certificate) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1) return "";
  return BioText(bio.get());
}

std::string PrivateKeyPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return "";
  }
  return BioText(bio.get());
}

}  // namespace

std::optional<ClientCertStore> ClientCertStore::Open(const std::string& folder,
                                                     const std::string& name, int* error_code) {
  *error_code = 0;
  if (folder.empty() || name.empty()) return std::nullopt;
  std::optional<std::string> text = ReadWholeFile(folder + "/" + name + ".pem", error_code);
  if (!text) return std::nullopt;

  ClientCertStore store;
  BioPtr certificates = ReadOnlyBio(*text);
  BioPtr keys = ReadOnlyBio(*text);
  if (!certificates || !keys) return std::nullopt;
  while (X509* certificate = PEM_read_bio_X509(certificates.get(), nullptr, NoPassphrase, nullptr)) {
    store.certificates_.emplace_back(certificate);
  }
  while (EVP_PKEY* key = PEM_read_bio_PrivateKey(keys.get(), nullptr, NoPassphrase, nullptr)) {
    store.keys_.emplace_back(key);
  }
  // Reading stops at the end of the text with an error entry; it must not linger in this
  // thread's queue, where the TLS library would take it for its own.
  ERR_clear_error();
  return store;
}

std::optional<ClientCertificate> ClientCertStore::FindByIssuerUnit(std::string_view unit) const {
  for (const X509Ptr& certificate : certificates_) {
    if (!IssuerCarriesUnit(certificate.get(), unit)) continue;
    EVP_PKEY* key = KeyFor(certificate.get());
    return ClientCertificate{CertificatePem(certificate.get()), key ? PrivateKeyPem(key) : ""};
  }
  return std::nullopt;
}

EVP_PKEY* ClientCertStore::KeyFor(X509* certificate) const {
  for (const EvpPkeyPtr& key : keys_) {
    bool belongs = X509_check_private_key(certificate, key.get()) == 1;
    ERR_clear_error();
    if (belongs) return key.get();
  }
  return nullptr;
}

}  // namespace ludora
