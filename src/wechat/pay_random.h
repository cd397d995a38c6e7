// Random texts for WeChat Pay: the nonce of an order and its trade number.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ludora {

// The 62 characters random texts are drawn from, in index order.
inline constexpr std::string_view kPayAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// A text of length characters of kPayAlphabet, each drawn independently and uniformly
// (no modulo bias) from OpenSSL's cryptographic generator. "" when the generator cannot
// deliver: a predictable value is never handed out in its place.
std::string RandomPayText(size_t length);

// 32 random characters of kPayAlphabet; "" when the generator fails.
std::string MakeNonce();

// The local time as 17 digits (MillisecondStamp) followed by 15 random characters of
// kPayAlphabet: 32 characters; "" when the generator fails.
std::string MakeTradeNo();

}  // namespace ludora
