// The JSON number grammar, checked left to right.
#include "handlers/media/json_number.h"

namespace ludora {
namespace {

bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }

// Skips a run of digits at *at; true when there was at least one.
bool SkipDigits(std::string_view text, size_t* at) {
  const size_t start = *at;
  while (*at < text.size() && IsDigit(text[*at])) ++*at;
  return *at > start;
}

}  // namespace

bool IsJsonNumber(std::string_view text) {
  size_t at = 0;
  if (at < text.size() && text[at] == '-') ++at;

  if (at < text.size() && text[at] == '0') {
    ++at;
  } else if (!SkipDigits(text, &at)) {
    return false;
  }

  if (at < text.size() && text[at] == '.') {
    ++at;
    if (!SkipDigits(text, &at)) return false;
  }

  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    if (!SkipDigits(text, &at)) return false;
  }
  return at == text.size();
}

}  // namespace ludora
