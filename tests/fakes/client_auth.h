// Client certificates at the fake, as WeChat Pay takes them: every handshake asks the
// client for a certificate issued by the merchants' CA, without demanding one, so that
// calls that need none go on as before; a call that needs one (a refund) then looks at
// what its connection presented.
#pragma once

#include <httplib.h>
#include <openssl/ssl.h>

#include <string>

namespace ludora::fake {

// Makes context ask every client for a certificate signed by the CA in ca_file (PEM),
// and accept the connection whatever it presents. False when ca_file cannot be read.
bool AskForClientCertificates(SSL_CTX* context, const std::string& ca_file);

// True when the connection request came on presented a client certificate that the CA
// given to AskForClientCertificates signed, and that is valid now.
bool PresentedClientCertificate(const httplib::Request& request);

}  // namespace ludora::fake
