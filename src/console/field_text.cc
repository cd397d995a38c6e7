// Checking form text.
#include "console/field_text.h"

#include "base/text_encoding.h"

namespace ludora {

// Counts, cuts, trims and checks UTF-8 text by telling the first byte of a character from those
// that continue it (10xxxxxx). FirstFieldProblem runs FieldProblem on each field until one fails.
// Neither trims, so a caller that wants blanks to count as nothing calls TrimBlanks first.
size_t CharacterCount(std::string_view text) {
  size_t count = 0;
  for (char ch : text) count += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
  return count;
}

std::string CutText(std::string_view text, size_t characters) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // The cut falls at the first byte of the character one too many: three Chinese characters of 3
    // bytes cut to 2 stop at byte 6.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && ++count > characters) {
      return std::string(text.substr(0, i));
    }
  }
  return std::string(text);
}

std::string TrimBlanks(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return "";
  return std::string(text.substr(first, text.find_last_not_of(kBlanks) - first + 1));
}

std::string FieldProblem(std::string_view label, std::string_view text, size_t most_characters,
                         bool required, bool multiline) {
  const std::string name(label);
  if (required && text.empty()) return name + ": must be given.";
  // Checked before the characters are counted, since the count relies on well-formed UTF-8.
  if (!IsValidUtf8(text)) return name + ": is not valid text.";
  for (char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    const bool line_end = ch == '\n' || ch == '\r';
    // A tab passes in either kind of field. Bytes from 0x80 up belong to longer characters and
    // pass.
    if ((byte < 0x20 && !(multiline && line_end) && ch != '\t') || byte == 0x7F) {
      return name + ": may hold no control characters" + (multiline ? "." : " or line ends.");
    }
  }
  if (CharacterCount(text) > most_characters) {
    return name + ": at most " + std::to_string(most_characters) + " characters.";
  }
  return "";
}

std::string FirstFieldProblem(std::initializer_list<FieldRule> fields) {
  for (const FieldRule& field : fields) {
    std::string problem = FieldProblem(field.label, field.text, field.most_characters,
                                       field.required, field.multiline);
    if (!problem.empty()) return problem;
  }
  return "";
}

}  // namespace ludora
