// The MD5 signature WeChat Pay puts on orders, answers and payment parameters.
#pragma once

#include <string>
#include <string_view>

namespace ludora {

// The 32 upper-case hexadecimal digits of MD5 over the bytes of text (UTF-8, as every
// text of this server already is). A lower-case form is never produced.
std::string PaySign(std::string_view text);

}  // namespace ludora
