// Splitting the configured WeChat address into what the HTTPS client takes.
#include "wechat/https_url.h"

#include <gtest/gtest.h>

namespace ludora {
namespace {

TEST(SplitHttpsUrlTest, SplitsHostPortAndObject) {
  struct Case {
    const char* url;
    const char* host;
    uint16_t port;
    const char* object;
  };
  // The object must come out byte for byte, with the cut-off escape "%2" and the "/../" left
  // alone. Only a missing path is filled in, so "?q=1" becomes "/?q=1". The host keeps its case
  // but loses the IPv6 brackets.
  const Case cases[] = {
      {"https://api.weixin.qq.com/sns/jscode2session?appid=a&js_code=x+y%2",
       "api.weixin.qq.com", 443, "/sns/jscode2session?appid=a&js_code=x+y%2"},
      {"https://127.0.0.1:8443/sns/x?a=b", "127.0.0.1", 8443, "/sns/x?a=b"},
      {"HTTPS://Example.com", "Example.com", 443, "/"},
      {"https://example.com?q=1", "example.com", 443, "/?q=1"},
      {"https://[::1]:9000/p", "::1", 9000, "/p"},
      {"https://example.com/a/../b?x=/y", "example.com", 443, "/a/../b?x=/y"},
  };
  for (const Case& c : cases) {
    std::optional<HttpsUrl> url = SplitHttpsUrl(c.url);
    // Stops the test here, since the lines below dereference the optional and an empty one would
    // be undefined behaviour.
    ASSERT_TRUE(url.has_value()) << c.url;
    EXPECT_EQ(url->host, c.host) << c.url;
    EXPECT_EQ(url->port, c.port) << c.url;
    EXPECT_EQ(url->object, c.object) << c.url;
  }
}

TEST(SplitHttpsUrlTest, RefusesWhatIsNotAPlainHttpsUrl) {
  // Ports 0 and 65536 lie just outside the accepted range, and "44a" must not pass as 44. An IPv6
  // host needs both brackets, as its colons would otherwise read as a port separator.
  for (const char* url : {"http://example.com/", "ftp://example.com/", "example.com/x", "",
                          "https://", "https://:443/", "https://user:pw@example.com/",
                          "https://example.com:0/", "https://example.com:65536/",
                          "https://example.com:/", "https://example.com:44a/",
                          "https://::1/", "https://[::1/"}) {
    EXPECT_FALSE(SplitHttpsUrl(url).has_value()) << url;
  }
}

}  // namespace
}  // namespace ludora
