// The fake login exchange. The query's values are read as WeChat reads them
// (percent-decoded, "+" a blank), and the code goes into the openid as read, so a test
// can see whether the server's encoding carried the code's bytes through unchanged.
#include "login_service.h"

#include <charconv>
#include <cstdio>
#include <optional>

namespace ludora::fake {
namespace {

// Longest openid a "len" code may ask for; longer requests are taken as plain codes.
constexpr std::size_t kMaxOpenidLength = 100000;

int HexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

// A query value as a web server decodes it: "%XX" the byte, "+" a blank; a "%" without
// two hex digits after it stays as it is.
std::string FormDecoded(const std::string& value) {
  std::string decoded;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '+') {
      decoded += ' ';
    } else if (value[i] == '%' && i + 2 < value.size() && HexValue(value[i + 1]) >= 0 &&
               HexValue(value[i + 2]) >= 0) {
      decoded += static_cast<char>(HexValue(value[i + 1]) * 16 + HexValue(value[i + 2]));
      i += 2;
    } else {
      decoded += value[i];
    }
  }
  return decoded;
}

std::string Field(const QueryFields& fields, const std::string& name) {
  auto found = fields.find(name);
  return found == fields.end() ? "" : FormDecoded(found->second);
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// N of a code "len" + N (digits only), nullopt for any other code.
std::optional<std::size_t> RequestedLength(const std::string& code) {
  if (!code.starts_with("len") || code.size() == 3) return std::nullopt;
  std::size_t length = 0;
  const char* end = code.data() + code.size();
  auto [stop, error] = std::from_chars(code.data() + 3, end, length);
  if (error != std::errc() || stop != end || length > kMaxOpenidLength) return std::nullopt;
  return length;
}

std::string SessionAnswer(const std::string& openid) {
  return "{\"session_key\":\"c2Vzc2lvbg==\",\"openid\":" + JsonString(openid) +
         ",\"unionid\":\"u1\"}";
}

}  // namespace

QueryFields SplitRawQuery(const std::string& query) {
  QueryFields fields;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    std::string pair = query.substr(start, end - start);
    if (!pair.empty()) {
      std::size_t equals = pair.find('=');
      if (equals == std::string::npos) {
        fields.emplace(pair, "");
      } else {
        fields.emplace(pair.substr(0, equals), pair.substr(equals + 1));
      }
    }
    start = end + 1;
  }
  return fields;
}

LoginAnswer AnswerLogin(const std::map<std::string, std::string>& apps,
                        const QueryFields& fields) {
  std::string appid = Field(fields, "appid");
  auto app = apps.find(appid);
  if (app == apps.end() || app->second != Field(fields, "secret")) {
    return {"{\"errcode\":40125,\"errmsg\":\"invalid appsecret\"}"};
  }
  std::string code = Field(fields, "js_code");
  if (code.empty()) return {"{\"errcode\":41008,\"errmsg\":\"missing code\"}"};
  if (code == "ERROR") return {"{\"errcode\":40029,\"errmsg\":\"invalid code\"}"};
  if (std::optional<std::size_t> length = RequestedLength(code)) {
    std::string openid = *length == 0 ? "" : "o" + std::string(*length - 1, 'x');
    return {SessionAnswer(openid)};
  }
  return {SessionAnswer("o_" + appid + "_" + code), code == "STALL"};
}

}  // namespace ludora::fake
