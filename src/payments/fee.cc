// Reading fees. Every fee that reaches WeChat Pay or a comparison goes through here, so
// "100" and "100.00" yuan, or "1e2" fen, can never be mistaken for one another.
#include "payments/fee.h"

namespace ludora {
namespace {

constexpr size_t kMostDigits = 12;  // a billion yuan, far beyond any entry fee

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return false;
  }
  return true;
}

int64_t DigitsValue(std::string_view digits) {
  int64_t value = 0;
  for (char ch : digits) value = value * 10 + (ch - '0');
  return value;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<int64_t> WholeFen(std::string_view text) {
  if (!AllDigits(text) || text.size() > kMostDigits) return std::nullopt;
  if (text.size() > 1 && text.front() == '0') return std::nullopt;
  return DigitsValue(text);
}

std::optional<int64_t> CatalogueFen(std::string_view price, std::string_view unit) {
  price = Trimmed(price);
  if (unit == "fen") return WholeFen(price);
  if (unit != "yuan") return std::nullopt;
  const size_t point = price.find('.');
  const std::string_view whole = price.substr(0, point);
  const std::string_view cents =
      point == std::string_view::npos ? std::string_view() : price.substr(point + 1);
  if (!AllDigits(whole) || whole.size() > kMostDigits - 2) return std::nullopt;
  if (point != std::string_view::npos && (!AllDigits(cents) || cents.size() > 2)) {
    return std::nullopt;
  }
  int64_t fen = DigitsValue(whole) * 100;
  if (!cents.empty()) fen += DigitsValue(cents) * (cents.size() == 1 ? 10 : 1);
  return fen;
}

}  // namespace ludora
