// The console's test browser.
#include "support/console_client.h"

#include <gtest/gtest.h>

#include <regex>

#include "console/credentials.h"

namespace ludora::testing {
namespace {

// Names and values are encoded apart from the separators, so a value cannot split the body: {"a",
// "1&2"} and {"b", ""} give "a=1%262&b=". Order and repeated names are kept.
std::string UrlEncoded(const ConsoleClient::Fields& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += '&';
    body += httplib::detail::encode_query_param(name) + "=" +
            httplib::detail::encode_query_param(value);
  }
  return body;
}

}  // namespace

ConsoleClient::ConsoleClient(int port, std::string host)
    : client_("127.0.0.1", port), host_(std::move(host)) {
  client_.set_read_timeout(60, 0);
  client_.set_write_timeout(60, 0);
}

std::string ConsoleClient::CookieHeader() const {
  std::string cookie;
  for (const auto& [name, value] : cookies_) {
    // Take stores a deleted cookie as an empty value, so skipping those is what makes a deletion
    // take effect.
    if (value.empty()) continue;
    cookie += (cookie.empty() ? "" : "; ") + name + "=" + value;
  }
  return cookie;
}

// A Host in extra wins over host_. A Cookie in extra does not replace the stored cookies: Headers
// is a multimap, so both go out.
httplib::Headers ConsoleClient::WithCookies(const httplib::Headers& extra) const {
  httplib::Headers headers = extra;
  const std::string cookie = CookieHeader();
  if (!cookie.empty()) headers.emplace("Cookie", cookie);
  if (headers.find("Host") == headers.end()) headers.emplace("Host", host_);
  return headers;
}

// The requests all pass their answer through here, which is how cookies and the form token carry
// over to the next request. Without an answer the page keeps status 0, and cookies and token stay
// as they were.
ConsoleClient::Page ConsoleClient::Take(const httplib::Result& result) {
  Page page;
  if (!result) return page;
  page.status = result->status;
  page.body = result->body;
  page.headers = result->headers;
  page.location = result->get_header_value("Location");
  const auto [first, last] = result->headers.equal_range("Set-Cookie");
  for (auto it = first; it != last; ++it) {
    page.set_cookies.push_back(it->second);
    const std::string& line = it->second;
    const size_t equals = line.find('=');
    const size_t end = line.find(';');
    if (equals == std::string::npos) continue;
    const std::string name = line.substr(0, equals);
    // For "sid=abc; Path=/" equals is 3 and end is 7, so three characters from index 4 are taken:
    // "abc". With no attributes the value runs to the end of the line.
    const std::string value =
        line.substr(equals + 1, end == std::string::npos ? end : end - equals - 1);
    const bool gone = line.find("Max-Age=0") != std::string::npos;
    cookies_[name] = gone ? "" : value;
  }
  static const std::regex token(R"re(name="csrf" value="([^"]*)")re");
  std::smatch found;
  // An answer without the field, such as a redirect, leaves the earlier token in place for the
  // next form.
  if (std::regex_search(page.body, found, token)) token_ = found[1];
  return page;
}

ConsoleClient::Page ConsoleClient::Get(const std::string& target, const httplib::Headers& extra) {
  return Take(client_.Get(target, WithCookies(extra)));
}

ConsoleClient::Page ConsoleClient::Post(const std::string& path, Fields fields,
                                        const httplib::Headers& extra) {
  bool has_token = false;
  // A "csrf" given by the caller counts even when empty or wrong, so a test can send a bad token.
  for (const auto& field : fields) has_token = has_token || field.first == "csrf";
  if (!has_token) fields.emplace_back("csrf", token_);
  return Take(client_.Post(path, WithCookies(extra), UrlEncoded(fields),
                           "application/x-www-form-urlencoded"));
}

ConsoleClient::Page ConsoleClient::PostWithoutToken(const std::string& path, const Fields& fields) {
  return Take(
      client_.Post(path, WithCookies({}), UrlEncoded(fields), "application/x-www-form-urlencoded"));
}

ConsoleClient::Page ConsoleClient::PostMultipart(const std::string& path, Fields fields,
                                                 const std::vector<File>& files) {
  httplib::MultipartFormDataItems items;
  bool has_token = false;
  for (const auto& [name, value] : fields) {
    has_token = has_token || name == "csrf";
    // An empty filename and content type make the item an ordinary field rather than an upload.
    items.push_back({name, value, "", ""});
  }
  if (!has_token) items.push_back({"csrf", token_, "", ""});
  for (const File& file : files) {
    items.push_back({file.field, file.bytes, file.filename, file.content_type});
  }
  return Take(client_.Post(path, WithCookies({}), items));
}

ConsoleClient::Page ConsoleClient::LogIn(const std::string& name, const std::string& password,
                                         const httplib::Headers& extra) {
  // The GET must come first: Take picks up the login form's token and any cookies from it, and the
  // POST sends them back.
  Get("/login", extra);
  return Post("/login", {{"name", name}, {"password", password}}, extra);
}

// A cookie never set and one the console deleted both read as "".
std::string ConsoleClient::Cookie(const std::string& name) const {
  const auto it = cookies_.find(name);
  return it == cookies_.end() ? "" : it->second;
}

TestAccount::TestAccount(DbPool& databases, std::string name, Role role,
                         std::vector<std::string> competitions, std::string password)
    : databases_(databases), name_(std::move(name)), password_(std::move(password)) {
  std::optional<PooledSession> session = databases_.Acquire("sporters");
  const std::optional<std::string> hash = HashPassword(password_);
  EXPECT_TRUE(session && hash);
  // EXPECT_TRUE does not end the function, and dereferencing an empty optional below would be
  // undefined.
  if (!session || !hash) return;
  const Account account{name_, role, std::move(competitions), ""};
  std::string unknown;
  EXPECT_EQ(AddAccount(*session, account, *hash, std::chrono::system_clock::now(), &unknown, {}),
            AccountResult::kDone)
      << name_ << " " << unknown;
}

// Runs even when the account could not be added, and takes its own session, so the pool must
// outlive this object. Rows are matched by name alone: two live accounts of the same name would
// delete each other's.
TestAccount::~TestAccount() {
  std::optional<PooledSession> session = databases_.Acquire("sporters");
  if (!session) return;
  // Its failed logins too, which would hold back the next test's logins from 127.0.0.1.
  for (const char* table : {"console_user", "console_user_competition", "console_session",
                            "console_login_failure"}) {
    // A placeholder cannot stand for a table name, so that is joined in from the fixed list while
    // the account's name is bound.
    session->Execute("DELETE FROM `sporters`.`" + std::string(table) + "` WHERE `name` = ?",
                     {name_});
  }
}

}  // namespace ludora::testing
