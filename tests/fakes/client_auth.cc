// Optional client authentication on httplib's SSL context. The verification runs as
// usual, but its verdict is kept for the request to read instead of ending the
// handshake.
#include "client_auth.h"

#include <openssl/x509_vfy.h>

namespace ludora::fake {
namespace {

// Lets the handshake go on whatever the chain; SSL_get_verify_result keeps the verdict.
int KeepVerdict(int, X509_STORE_CTX*) { return 1; }

}  // namespace

bool AskForClientCertificates(SSL_CTX* context, const std::string& ca_file) {
  STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(ca_file.c_str());
  if (names == nullptr) return false;
  // The context takes the list of names over.
  SSL_CTX_set_client_CA_list(context, names);
  if (SSL_CTX_load_verify_locations(context, ca_file.c_str(), nullptr) != 1) return false;
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, KeepVerdict);
  return true;
}

bool PresentedClientCertificate(const httplib::Request& request) {
  if (request.ssl == nullptr) return false;
  return SSL_get0_peer_certificate(request.ssl) != nullptr &&
         SSL_get_verify_result(request.ssl) == X509_V_OK;
}

}  // namespace ludora::fake
