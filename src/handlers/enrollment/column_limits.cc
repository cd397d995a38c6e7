// Values checked against the enrollment's column sizes.
#include "handlers/enrollment/column_limits.h"

#include "base/text_encoding.h"

namespace ludora {

bool FitsColumn(std::string_view column, std::string_view value) {
  for (const ColumnLimit& limit : kEnrollmentColumnLimits) {
    if (limit.column != column) continue;
    if (!IsValidUtf8(value)) return false;
    size_t characters = 0;
    for (const char byte : value) {
      // Every character of well-formed UTF-8 has one byte that is no continuation byte.
      if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) ++characters;
    }
    return characters <= limit.characters;
  }
  return true;
}

}  // namespace ludora
