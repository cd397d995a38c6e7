// The fake login exchange. The code goes into the openid exactly as it stood in the
// query, so a test can see whether the server passed it on unchanged.
#include "login_service.h"

#include <charconv>
#include <cstdio>
#include <optional>

namespace ludora::fake {
namespace {

// Longest openid a "len" code may ask for; longer requests are taken as plain codes.
constexpr std::size_t kMaxOpenidLength = 100000;

std::string Field(const QueryFields& fields, const std::string& name) {
  auto found = fields.find(name);
  return found == fields.end() ? "" : found->second;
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
