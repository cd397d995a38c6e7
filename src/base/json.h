// JSON text: strings escaped so that every reply and log object is well-formed, the
// one-member list object the listing handlers answer with, and flat objects of strings
// (the replies, the JSON request log). Written by hand, not by a JSON library, because
// the replies' bytes are fixed and a request line's bytes pass as they came, UTF-8 or not.
// Values and plain functions: thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace ludora {

// text as a JSON string: between double quotes, with '"' and '\' escaped and every byte
// below 0x20 written as \n, \r, \t, \b, \f or \u00XX. All other bytes, those of UTF-8
// sequences included, pass unchanged.
std::string JsonString(std::string_view text);

// {"key":[item,item,...]}: an object whose one member is an array of ready-made JSON
// values, in the order added. With no items it is {"key":[]}.
class JsonList {
 public:
  explicit JsonList(std::string_view key);

  // Appends one JSON value (an object, a string from JsonString, ...) as it stands.
  void AddItem(std::string_view json_value);

  // The whole text, closed. The list may still grow afterwards.
  std::string Finish() const;

 private:
  std::string text_;
  bool empty_ = true;
};

// {"name":"value",...}: an object of string members in the order added, without blanks.
// Names and values are both escaped as JSON strings.
class JsonObject {
 public:
  JsonObject& Add(std::string_view name, std::string_view value);
  // A member whose value is a JSON number.
  JsonObject& AddNumber(std::string_view name, long long value);

  // The whole text, closed; {} when nothing was added.
  std::string Finish() const;

 private:
  std::string members_;
};

}  // namespace ludora
