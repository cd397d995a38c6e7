// The fake code-to-session service (/sns/jscode2session): trades a login code for an
// openid, checking the app id and secret as WeChat does.
#pragma once

#include <map>
#include <string>

namespace ludora::fake {

using QueryFields = std::map<std::string, std::string>;

// The parameters of a raw query string ("a=1&b=2"), values exactly as they stand (no
// percent-decoding); the first of repeated names wins, a name without "=" has value "".
QueryFields SplitRawQuery(const std::string& query);

struct LoginAnswer {
  std::string body;    // the JSON answer
  bool stall = false;  // hold the answer back first: the code asked to stall
};

// The answer to a login with the query fields, for apps (id -> secret), each value
// percent-decoded first ("+" a blank), as WeChat reads a query:
//   unknown appid or wrong secret  {"errcode":40125,"errmsg":"invalid appsecret"}
//   js_code missing or empty       {"errcode":41008,"errmsg":"missing code"}
//   js_code "ERROR"                {"errcode":40029,"errmsg":"invalid code"}
//   js_code "len" + N              an openid of N characters, "o" then "x"s
//   js_code "STALL"                the usual answer, stall set
//   any other js_code              {"session_key":"c2Vzc2lvbg==","openid":"o_APPID_CODE",
//                                   "unionid":"u1"}
LoginAnswer AnswerLogin(const std::map<std::string, std::string>& apps,
                        const QueryFields& fields);

}  // namespace ludora::fake
