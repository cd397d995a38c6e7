// Random texts for the fake's answers: nonces, prepay ids, transaction ids.
#pragma once

#include <string>

namespace ludora::fake {

// count characters drawn uniformly from alphabet with OpenSSL's generator.
std::string RandomText(std::size_t count, const std::string& alphabet);

// count characters of digits and letters, the alphabet of WeChat Pay's nonces.
std::string RandomNonce(std::size_t count = 32);

}  // namespace ludora::fake
