// Checking the names the console writes into the store.
#include "console/publish_names.h"

#include <algorithm>

namespace ludora {
namespace {

// Decides which dates, numbers and names may become part of a store path. The public checks are
// built from a few character tests and return a message, or an empty string for a good value, so
// callers can chain them and stop at the first message. Ranges are compared directly instead of
// asking the C library, so the locale has no say and the bytes of non-ASCII characters fail.
bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }
bool IsAsciiLetterOrDigit(char ch) {
  return IsDigit(ch) || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
}
bool IsNameChar(char ch) { return IsAsciiLetterOrDigit(ch) || ch == '_' || ch == '-'; }

// True for an empty text as well, so callers test the length first.
bool AllDigits(std::string_view text) { return std::all_of(text.begin(), text.end(), IsDigit); }

// Expects digits already checked, and few of them: CheckEventDate passes at most 4, so the value
// cannot overflow.
int Number(std::string_view digits) {
  int value = 0;
  for (char ch : digits) value = value * 10 + (ch - '0');
  return value;
}

std::string CheckName(std::string_view name, size_t longest, const char* what) {
  if (name.empty() || name.size() > longest || !std::all_of(name.begin(), name.end(), IsNameChar)) {
    return std::string(what) + " must be 1 to " + std::to_string(longest) +
           " ASCII letters, digits, \"_\" or \"-\"";
  }
  return "";
}

}  // namespace

std::string CheckEventDate(std::string_view date) {
  const std::string message = "the date must be a day written YYYYMMDD, such as 20240518";
  if (date.size() != 8 || !AllDigits(date)) return message;
  const int year = Number(date.substr(0, 4));
  const int month = Number(date.substr(4, 2));
  const int day = Number(date.substr(6, 2));
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int days[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested before it is used as an index into days. For 20230229 the year is no leap
  // year, February has 28 days, and 29 is refused; 20240229 passes.
  if (year < 1900 || month < 1 || month > 12 || day < 1 || day > days[month - 1]) return message;
  return "";
}

std::string CheckEventNumber(std::string_view numnum) {
  if (numnum.empty() || numnum.size() > 4 || !AllDigits(numnum)) {
    return "the event's number must be 1 to 4 digits";
  }
  return "";
}

std::string CheckDocumentEvent(std::string_view date, std::string_view numnum) {
  std::string error = CheckEventDate(date);
  if (error.empty()) error = CheckEventNumber(numnum);
  // Runs only when both parts are good, so a malformed number gets its own message first.
  if (error.empty() && numnum.size() != 1) {
    error = "the regulation and certificates are found by a 9-character event folder: "
            "the date and a one-digit number";
  }
  return error;
}

std::string CheckPhotographerName(std::string_view name) {
  return CheckName(name, 32, "the photographer's folder");
}

std::string CheckNoticeName(std::string_view name) {
  return CheckName(name, 64, "the notice's file name");
}

std::string CheckCertificateName(std::string_view name) {
  if (name.size() != 6 || !std::all_of(name.begin(), name.end(), IsAsciiLetterOrDigit)) {
    return "a certificate's name must be exactly 6 ASCII letters or digits";
  }
  return "";
}

std::optional<std::string> CertificateNameOfFile(std::string_view file_name) {
  // Splits at the last dot. "AB12cd.JPG" gives the name AB12cd, its case kept, and the extension
  // jpg; in "AB12cd.x.jpg" the name still holds a dot and is refused.
  const size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string extension;
  for (char ch : file_name.substr(dot + 1)) {
    extension += (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
  }
  const std::string_view name = file_name.substr(0, dot);
  if ((extension != "jpg" && extension != "jpeg") || !CheckCertificateName(name).empty()) {
    return std::nullopt;
  }
  return std::string(name);
}

std::optional<char> ResultLetter(std::string_view text) {
  if (text.size() != 1) return std::nullopt;
  char letter = text[0];
  // Lower case is folded first, so one range test serves both: "c" gives C, and "i" is not folded
  // and fails.
  if (letter >= 'a' && letter <= 'h') letter = static_cast<char>(letter - 'a' + 'A');
  if (letter < 'A' || letter > 'H') return std::nullopt;
  return letter;
}

}  // namespace ludora
