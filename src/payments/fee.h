// Fees as WeChat Pay counts them: whole numbers of fen (1 yuan = 100 fen), and the
// catalogue's prices turned into fen.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ludora {

// The fee of text when it is a whole number of fen written as WeChat Pay writes one:
// decimal digits only, no sign, no leading zero (but "0" itself), at most 12 digits.
// Nothing for any other text ("", "1.5", "-100", "abc", "0100").
std::optional<int64_t> WholeFen(std::string_view text);

// A catalogue price in fen. unit "fen": as WholeFen. unit "yuan": digits with at most
// two after a decimal point ("100", "100.5", "0.01"), blanks around it ignored; leading
// zeros are allowed, as people write prices. Nothing for anything else.
std::optional<int64_t> CatalogueFen(std::string_view price, std::string_view unit);

}  // namespace ludora
