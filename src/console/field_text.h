// Text from a form as the console's tables take it: UTF-8 counted in characters (as
// VARCHAR columns count), blanks around it dropped, no control characters.
//
// Plain functions: thread-safe.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace ludora {

// The number of characters of UTF-8 text.
size_t CharacterCount(std::string_view text);

// text cut to at most characters characters, between characters.
std::string CutText(std::string_view text, size_t characters);

// text without the blanks (spaces, tabs, line ends) around it.
std::string TrimBlanks(std::string_view text);

// "" when text may be stored as the field called label: UTF-8, at most most_characters
// characters, no control characters (a line end only where multiline); given when
// required. Else why not, naming the field: "Name: at most 255 characters."
std::string FieldProblem(std::string_view label, std::string_view text, size_t most_characters,
                         bool required, bool multiline = false);

// One field of a form, as FieldProblem checks it.
struct FieldRule {
  std::string_view label;
  std::string_view text;
  size_t most_characters;
  bool required;
  bool multiline;
};

// The first problem among fields, in their order; "" when there is none.
std::string FirstFieldProblem(std::initializer_list<FieldRule> fields);

}  // namespace ludora
