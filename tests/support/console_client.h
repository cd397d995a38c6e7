// A browser for the console's tests: it keeps the cookies the console sets, sends forms
// with the form token of the page it read last (as a browser sends a page's hidden
// field), follows no redirect by itself, and logs in. Also accounts for tests, made with
// the console's own code and removed afterwards.
#pragma once

#include <httplib.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "console/accounts.h"
#include "data/db_pool.h"

namespace ludora::testing {

class ConsoleClient {
 public:
  explicit ConsoleClient(int port, std::string host = "127.0.0.1");

  struct Page {
    int status = 0;  // 0 when no answer came
    std::string body;
    std::string location;  // of a redirect
    httplib::Headers headers;
    // The Set-Cookie values of the answer.
    std::vector<std::string> set_cookies;
  };
  using Fields = std::vector<std::pair<std::string, std::string>>;

  Page Get(const std::string& target, const httplib::Headers& extra = {});
  // A URL-encoded form. Unless fields hold "csrf", the token of the page read last is sent.
  Page Post(const std::string& path, Fields fields, const httplib::Headers& extra = {});
  // The same without any form token.
  Page PostWithoutToken(const std::string& path, const Fields& fields);
  // A multipart form with files: (field, filename, content type, bytes).
  struct File {
    std::string field;
    std::string filename;
    std::string content_type;
    std::string bytes;
  };
  Page PostMultipart(const std::string& path, Fields fields, const std::vector<File>& files);

  // GET /login, then POST it with name and password; the answer to the POST (303 to /
  // when it worked).
  Page LogIn(const std::string& name, const std::string& password,
             const httplib::Headers& extra = {});

  // The Cookie header this browser sends, for a request made by hand: the bytes of an
  // answer exactly as they came (httplib decodes percent escapes in header values).
  std::string CookieHeader() const;
  // The cookie the console set last under name, "" when none.
  std::string Cookie(const std::string& name) const;
  void SetCookie(const std::string& name, const std::string& value) { cookies_[name] = value; }
  // The form token of the page read last.
  const std::string& FormToken() const { return token_; }

 private:
  Page Take(const httplib::Result& result);
  httplib::Headers WithCookies(const httplib::Headers& extra) const;

  httplib::Client client_;
  std::string host_;
  std::map<std::string, std::string> cookies_;
  std::string token_;
};

// An account made for one test with the console's code, removed (with its sessions and
// competitions) when the object goes.
class TestAccount {
 public:
  TestAccount(DbPool& databases, std::string name, Role role,
              std::vector<std::string> competitions = {},
              std::string password = "a good test password");
  ~TestAccount();
  TestAccount(const TestAccount&) = delete;
  TestAccount& operator=(const TestAccount&) = delete;

  const std::string& Name() const { return name_; }
  const std::string& Password() const { return password_; }

 private:
  DbPool& databases_;
  std::string name_;
  std::string password_;
};

}  // namespace ludora::testing
