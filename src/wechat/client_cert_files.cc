// The check of a client certificate's two PEM files. OpenSSL reads them the way libcurl
// will when it presents them, so a pair that passes here is one libcurl can load.
#include "wechat/client_cert_files.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "wechat/openssl_owners.h"

namespace ludora {
namespace {

struct FileClose {
  void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileClose>;

// Never asks for a pass phrase: an encrypted key cannot be read, here as in libcurl,
// which is given none.
int NoPassphrase(char*, int, int, void*) { return 0; }

// Opens path for reading; on failure sets *reason to why.
File OpenFile(const std::string& path, std::string* reason) {
  errno = 0;
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) *reason = "cannot read " + path + ": " + std::strerror(errno);
  return file;
}

ClientCertFilesCheck Failed(ClientCertFilesCheck::Fault fault, std::string reason) {
  // A failed read leaves entries in this thread's error queue, where the TLS library
  // would later take them for its own.
  ERR_clear_error();
  return ClientCertFilesCheck{fault, std::move(reason)};
}

}  // namespace

ClientCertFilesCheck CheckClientCertFiles(const ClientCertFiles& files) {
  std::string reason;
  File cert_file = OpenFile(files.cert_file, &reason);
  if (!cert_file) return Failed(ClientCertFilesCheck::kCertificate, reason);
  X509Ptr certificate(PEM_read_X509(cert_file.get(), nullptr, NoPassphrase, nullptr));
  if (!certificate) {
    return Failed(ClientCertFilesCheck::kCertificate,
                 files.cert_file + " holds no PEM certificate");
  }

  File key_file = OpenFile(files.key_file, &reason);
  if (!key_file) return Failed(ClientCertFilesCheck::kKey, reason);
  EvpPkeyPtr key(PEM_read_PrivateKey(key_file.get(), nullptr, NoPassphrase, nullptr));
  if (!key) {
    return Failed(ClientCertFilesCheck::kKey,
                 files.key_file + " holds no PEM private key (or only an encrypted one)");
  }

  if (X509_check_private_key(certificate.get(), key.get()) != 1) {
    return Failed(ClientCertFilesCheck::kMismatch, "the private key in " + files.key_file +
                                                      " does not belong to the certificate in " +
                                                      files.cert_file);
  }
  return ClientCertFilesCheck{};
}

}  // namespace ludora
