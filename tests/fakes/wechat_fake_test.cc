// Tests of the local WeChat services through a plain HTTPS client that trusts only the
// test CA. Answers are checked with this file's own signing over the tests' own MD5, so
// a fault in the fake's signing cannot hide behind code the fake shares.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/md5_hex.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"
#include "support/test_paths.h"
#include "support/wechat_fake_suite.h"

namespace ludora::testing {
namespace {

using Fields = std::map<std::string, std::string>;

// WeChat Pay's rule: non-empty fields but sign, sorted by name, "k=v&...&key=KEY".
std::string Sign(const Fields& fields, const std::string& key) {
  std::string text;
  for (const auto& [name, value] : fields) {
    if (name != "sign" && !value.empty()) text += name + "=" + value + "&";
  }
  return Md5UpperHex(text + "key=" + key);
}

// <xml> with each value as given (no CDATA, no escaping), in name order.
std::string Xml(const Fields& fields) {
  std::string xml = "<xml>";
  for (const auto& [name, value] : fields) xml += "<" + name + ">" + value + "</" + name + ">";
  return xml + "</xml>";
}

// The fields of an answer document; CDATA sections unwrapped.
Fields ParseAnswer(const std::string& xml) {
  static const std::regex element(R"(<(\w+)>(?:<!\[CDATA\[([^\]]*)\]\]>|([^<]*))</\1>)");
  Fields fields;
  for (std::sregex_iterator it(xml.begin(), xml.end(), element), end; it != end; ++it) {
    fields[(*it)[1]] = (*it)[2].matched ? (*it)[2].str() : (*it)[3].str();
  }
  return fields;
}

const std::string& Key() { return FakeApps().merchant_key; }

TEST(PaySignRuleTest, MatchesWeChatsPublishedExample) {
  Fields fields = {{"appid", "wxd930ea5d5a258f4f"}, {"mch_id", "10000100"},
                   {"device_info", "1000"}, {"body", "test"},
                   {"nonce_str", "ibuaiVcKdpRxkhJA"}, {"empty", ""}};
  EXPECT_EQ(Sign(fields, "192006250b4c09247ec02edce69f6a2d"), "9A0A8659F005D6984697E2CA0A9CF3B7");
}

// One fake for the suite; each test uses its own trade numbers and codes.
class WeChatFakeTest : public WeChatFakeSuite {
 protected:
  static std::unique_ptr<httplib::SSLClient> Client(const std::string& host = "127.0.0.1",
                                                    int read_timeout_s = 20) {
    auto client = std::make_unique<httplib::SSLClient>(host, Fake().Port());
    client->set_ca_cert_path(Fake().CaFile().c_str());
    client->enable_server_certificate_verification(true);
    client->set_url_encode(false);
    client->set_read_timeout(read_timeout_s, 0);
    return client;
  }

  static httplib::Result Login(const std::string& appid, const std::string& secret,
                               const std::string& code) {
    return Client()->Get("/sns/jscode2session?appid=" + appid + "&secret=" + secret +
                         "&js_code=" + code + "&grant_type=authorization_code");
  }

  // A signed unified order for app and openid, trade number trade_no.
  static Fields Order(const MiniProgramApp& app, const std::string& openid,
                      const std::string& trade_no) {
    Fields order = {{"appid", app.id},
                    {"body", "enroll"},
                    {"mch_id", FakeApps().merchant_id},
                    {"nonce_str", "n0nce" + trade_no},
                    {"notify_url", "http://localhost/wxpay/pay.php"},
                    {"openid", openid},
                    {"out_trade_no", trade_no},
                    {"spbill_create_ip", "127.0.0.1"},
                    {"total_fee", "100"},
                    {"trade_type", "JSAPI"}};
    order["sign"] = Sign(order, Key());
    return order;
  }

  static Fields Query(const MiniProgramApp& app, const std::string& trade_no) {
    Fields query = {{"appid", app.id},
                    {"mch_id", FakeApps().merchant_id},
                    {"nonce_str", "q" + trade_no},
                    {"out_trade_no", trade_no}};
    query["sign"] = Sign(query, Key());
    return query;
  }

  // Posts body to path; the answer's text ("" when no answer came).
  static std::string Post(const std::string& path, const std::string& body) {
    httplib::Result result = Client()->Post(path.c_str(), body, "text/xml");
    return result ? result->body : "";
  }
};

TEST_F(WeChatFakeTest, LoginAnswers) {
  const FakeAccounts& apps = FakeApps();
  struct Case {
    MiniProgramApp app;
    std::string secret, code, body;
  };
  const Case cases[] = {
      {apps.app_in, apps.app_in.secret, "c0de",
       R"({"session_key":"c2Vzc2lvbg==","openid":"o_)" + apps.app_in.id +
           R"(_c0de","unionid":"u1"})"},
      {apps.app_3, apps.app_3.secret, "c0de", "\"openid\":\"o_" + apps.app_3.id + "_c0de\""},
      {apps.app_zz, apps.app_zz.secret, "c0de", "\"openid\":\"o_" + apps.app_zz.id + "_c0de\""},
      // The code goes into the openid exactly as it stood in the query.
      {apps.app_in, apps.app_in.secret, "a+b%2Bc", "\"openid\":\"o_" + apps.app_in.id + "_a+b%2Bc\""},
      {apps.app_in, apps.app_in.secret, "len5", R"("openid":"oxxxx")"},
      {apps.app_in, apps.app_in.secret, "ERROR", R"({"errcode":40029,"errmsg":"invalid code"})"},
      {apps.app_in, apps.app_in.secret, "", R"({"errcode":41008,"errmsg":"missing code"})"},
      {apps.app_in, "0123456789abcdef0123456789abcdef", "c0de",
       R"({"errcode":40125,"errmsg":"invalid appsecret"})"},
      {apps.app_in, apps.app_3.secret, "c0de", R"({"errcode":40125,"errmsg":"invalid appsecret"})"},
      {{"wx0000000000000000", ""}, apps.app_in.secret, "c0de",
       R"({"errcode":40125,"errmsg":"invalid appsecret"})"},
  };
  for (const Case& c : cases) {
    httplib::Result result = Login(c.app.id, c.secret, c.code);
    ASSERT_TRUE(result) << c.code;
    EXPECT_EQ(result->status, 200);
    EXPECT_NE(result->body.find(c.body), std::string::npos)
        << "code " << c.code << " secret " << c.secret << ": " << result->body;
  }
}

TEST_F(WeChatFakeTest, LengthCodesGiveOpenidsOfExactlyThatLength) {
  for (int length : {1, 99, 100, 150}) {
    httplib::Result result = Login(FakeApps().app_in.id, FakeApps().app_in.secret,
                                   "len" + std::to_string(length));
    ASSERT_TRUE(result);
    std::string openid = "o" + std::string(length - 1, 'x');
    EXPECT_NE(result->body.find("\"openid\":\"" + openid + "\""), std::string::npos)
        << length << ": " << result->body;
  }
}

TEST_F(WeChatFakeTest, CertificateNamesBothLocalAddresses) {
  for (const char* host : {"127.0.0.1", "localhost"}) {
    httplib::Result result = Client(host)->Get("/nothing");
    ASSERT_TRUE(result) << host << ": " << httplib::to_string(result.error());
    EXPECT_EQ(result->status, 404);
  }
  // A client that trusts only another CA refuses the fake.
  TempDir other;
  TestCertificate other_ca = MakeTestCa(other.Path(), "other-ca");
  httplib::SSLClient client("127.0.0.1", Fake().Port());
  client.set_ca_cert_path(other_ca.cert_file.c_str());
  client.enable_server_certificate_verification(true);
  EXPECT_FALSE(client.Get("/nothing"));
}

TEST_F(WeChatFakeTest, UnifiedOrderPlacesASignedOrder) {
  std::string raw = Post("/pay/unifiedorder", Xml(Order(FakeApps().app_in, "oUser1", "T1ORDER")));
  Fields answer = ParseAnswer(raw);
  EXPECT_EQ(answer["return_code"], "SUCCESS") << raw;
  EXPECT_EQ(answer["result_code"], "SUCCESS") << raw;
  EXPECT_EQ(answer["appid"], FakeApps().app_in.id);
  EXPECT_EQ(answer["mch_id"], FakeApps().merchant_id);
  EXPECT_EQ(answer["nonce_str"].size(), 32u);
  EXPECT_NE(answer["nonce_str"], "n0nceT1ORDER");  // its own nonce, not the order's
  EXPECT_EQ(answer["sign"], Sign(answer, Key())) << raw;
  // The prepay id stands in a CDATA section right after its tag.
  EXPECT_NE(raw.find("<prepay_id><![CDATA[wx"), std::string::npos) << raw;
  EXPECT_GT(answer["prepay_id"].size(), 20u);
}

TEST_F(WeChatFakeTest, UnifiedOrderRefusals) {
  const MiniProgramApp& app = FakeApps().app_3;
  Fields wrong_merchant = Order(app, "oUser", "T2A");
  wrong_merchant["mch_id"] = "1234567890";
  wrong_merchant["sign"] = Sign(wrong_merchant, Key());
  Fields unknown_app = Order({"wx1111111111111111", ""}, "oUser", "T2B");
  Fields other_key = Order(app, "oUser", "T2C");
  other_key["sign"] = Sign(other_key, "0123456789abcdef0123456789abcdef");
  Fields lower_case = Order(app, "oUser", "T2D");
  for (char& c : lower_case["sign"]) c = static_cast<char>(std::tolower(c));
  // An empty field takes no part in the signature: signing "openid=&" is wrong.
  Fields empty_signed = Order(app, "", "T2E");
  empty_signed["sign"] = Md5UpperHex(
      "appid=" + app.id + "&body=enroll&mch_id=" + FakeApps().merchant_id +
      "&nonce_str=n0nceT2E&notify_url=http://localhost/wxpay/pay.php&openid=&out_trade_no=T2E"
      "&spbill_create_ip=127.0.0.1&total_fee=100&trade_type=JSAPI&key=" + Key());
  Fields changed_after_signing = Order(app, "oUser", "T2F");
  changed_after_signing["total_fee"] = "1";

  struct Case { const char* name; std::string body; };
  const Case cases[] = {
      {"wrong mch_id", Xml(wrong_merchant)},
      {"unknown appid", Xml(unknown_app)},
      {"other key", Xml(other_key)},
      {"lower-case sign", Xml(lower_case)},
      {"empty field signed", Xml(empty_signed)},
      {"changed after signing", Xml(changed_after_signing)},
      {"not xml", "appid=" + app.id},
      {"unescaped ampersand", Xml(Order(app, "o&User", "T2G"))},
  };
  for (const Case& c : cases) {
    std::string raw = Post("/pay/unifiedorder", c.body);
    Fields answer = ParseAnswer(raw);
    EXPECT_EQ(answer["return_code"], "FAIL") << c.name << ": " << raw;
    EXPECT_FALSE(answer["return_msg"].empty()) << c.name;
    EXPECT_EQ(answer.count("prepay_id"), 0u) << c.name;
  }
}

TEST_F(WeChatFakeTest, UnifiedOrderReadsCdataEntitiesAndEmptyFields) {
  // Signed over the values; sent as CDATA, with entity references, and as an empty
  // element that the signature leaves out.
  Fields values = Order(FakeApps().app_in, "o<&>User", "T3A");
  values["notify_url"] = "http://localhost/wxpay/pay.php?a=1&b=2";
  values["attach"] = "";
  Fields sent = values;
  sent["sign"] = Sign(values, Key());
  sent["openid"] = "<![CDATA[o<&>User]]>";
  sent["body"] = "enr&#111;ll";
  sent["notify_url"] = "http://localhost/wxpay/pay.php?a=1&amp;b=2";
  std::string raw = Post("/pay/unifiedorder", Xml(sent));
  EXPECT_EQ(ParseAnswer(raw)["result_code"], "SUCCESS") << raw;
}

TEST_F(WeChatFakeTest, RefusedOpenidGetsASignedFailure) {
  std::string raw = Post("/pay/unifiedorder", Xml(Order(FakeApps().app_zz, "xREFUSEx", "T4A")));
  Fields answer = ParseAnswer(raw);
  EXPECT_EQ(answer["return_code"], "SUCCESS") << raw;
  EXPECT_EQ(answer["result_code"], "FAIL") << raw;
  EXPECT_FALSE(answer["err_code"].empty());
  EXPECT_EQ(answer.count("prepay_id"), 0u);
  EXPECT_EQ(answer["sign"], Sign(answer, Key()));
  // A refused order was never paid.
  Fields query = ParseAnswer(Post("/pay/orderquery", Xml(Query(FakeApps().app_zz, "T4A"))));
  EXPECT_EQ(query["err_code"], "ORDERNOTEXIST");
}

TEST_F(WeChatFakeTest, OrderQueryAnswers) {
  const FakeAccounts& apps = FakeApps();
  ASSERT_EQ(ParseAnswer(Post("/pay/unifiedorder", Xml(Order(apps.app_in, "oPayer", "T5PLACED"))))
                ["result_code"],
            "SUCCESS");
  struct Case {
    MiniProgramApp app;
    std::string trade_no, result_code, trade_state, err_code;
  };
  const Case cases[] = {
      {apps.app_in, "T5PLACED", "SUCCESS", "SUCCESS", ""},
      {apps.app_3, "T5PLACED", "FAIL", "", "ORDERNOTEXIST"},  // placed under another app
      {apps.app_3, "T5PAID", "SUCCESS", "SUCCESS", ""},
      {apps.app_zz, "T5PAID", "SUCCESS", "SUCCESS", ""},
      {apps.app_in, "T5NOTPAY", "SUCCESS", "NOTPAY", ""},
      {apps.app_in, "T5NEVER", "FAIL", "", "ORDERNOTEXIST"},
  };
  for (const Case& c : cases) {
    std::string raw = Post("/pay/orderquery", Xml(Query(c.app, c.trade_no)));
    Fields answer = ParseAnswer(raw);
    SCOPED_TRACE(c.trade_no + " under " + c.app.id + ": " + raw);
    EXPECT_EQ(answer["return_code"], "SUCCESS");
    EXPECT_EQ(answer["result_code"], c.result_code);
    EXPECT_EQ(answer["trade_state"], c.trade_state);
    EXPECT_EQ(answer["err_code"], c.err_code);
    EXPECT_EQ(answer["appid"], c.app.id);
    EXPECT_EQ(answer["sign"], Sign(answer, Key()));
    if (c.trade_state == "SUCCESS") {
      EXPECT_EQ(answer["out_trade_no"], c.trade_no);
    }
  }
}

TEST_F(WeChatFakeTest, OrderQueryRefusalsAndForgery) {
  Fields badly_signed = Query(FakeApps().app_in, "T6PAID");
  badly_signed["sign"] = Sign(badly_signed, "wrong");
  Fields answer = ParseAnswer(Post("/pay/orderquery", Xml(badly_signed)));
  EXPECT_EQ(answer["return_code"], "FAIL");
  EXPECT_EQ(answer.count("trade_state"), 0u);

  std::string raw = Post("/pay/orderquery", Xml(Query(FakeApps().app_in, "T6FORGE")));
  Fields forged = ParseAnswer(raw);
  EXPECT_EQ(forged["trade_state"], "SUCCESS") << raw;
  EXPECT_EQ(forged["sign"].size(), 32u);
  EXPECT_NE(forged["sign"], Sign(forged, Key())) << raw;
}

TEST_F(WeChatFakeTest, StallsHoldTheAnswerBack) {
  const FakeAccounts& apps = FakeApps();
  auto client = Client("127.0.0.1", 1);
  EXPECT_FALSE(client->Get("/sns/jscode2session?appid=" + apps.app_in.id + "&secret=" +
                           apps.app_in.secret + "&js_code=STALL"));
  EXPECT_FALSE(client->Post("/pay/unifiedorder", Xml(Order(apps.app_in, "oSTALL", "T7A")),
                            "text/xml"));
}

TEST_F(WeChatFakeTest, RequestLogHoldsEachRequestAsReceived) {
  std::size_t before = Fake().Requests().size();
  const FakeAccounts& apps = FakeApps();
  Login(apps.app_3.id, apps.app_3.secret, "a+b%2Fc");
  Fields order = Order(apps.app_in, "oLogged", "T8A");
  order["body"] = "<![CDATA[en&roll]]>";
  Post("/pay/unifiedorder", Xml(order));
  Post("/pay/orderquery", "not xml");

  std::vector<FakeRequest> requests = Fake().Requests();
  ASSERT_EQ(requests.size(), before + 3);
  const FakeRequest& login = requests[before];
  EXPECT_EQ(login.path, "/sns/jscode2session");
  EXPECT_EQ(login.query, "appid=" + apps.app_3.id + "&secret=" + apps.app_3.secret +
                             "&js_code=a+b%2Fc&grant_type=authorization_code");
  EXPECT_EQ(login.fields.at("js_code"), "a+b%2Fc");
  EXPECT_EQ(login.fields.at("grant_type"), "authorization_code");
  const FakeRequest& placed = requests[before + 1];
  EXPECT_EQ(placed.path, "/pay/unifiedorder");
  EXPECT_EQ(placed.fields.at("body"), "en&roll");
  EXPECT_EQ(placed.fields.at("out_trade_no"), "T8A");
  EXPECT_EQ(placed.fields.at("sign"), order["sign"]);
  EXPECT_EQ(requests[before + 2].path, "/pay/orderquery");
  EXPECT_TRUE(requests[before + 2].fields.empty());
}

TEST_F(WeChatFakeTest, ConfigurePointsAtTheFake) {
  Config config;
  Fake().Configure(config);
  EXPECT_EQ(config.wechat.api_base, Fake().BaseUrl());
  EXPECT_EQ(config.pay.api_base, Fake().BaseUrl());
  EXPECT_EQ(config.tls.ca_file, Fake().CaFile());
  httplib::Result result =
      Login(config.wechat.app_zz.id, config.wechat.app_zz.secret, "configured");
  ASSERT_TRUE(result);
  EXPECT_NE(result->body.find("\"openid\":\"o_"), std::string::npos) << result->body;
  Fields query = {{"appid", config.wechat.app_in.id}, {"mch_id", config.pay.merchant_id},
                  {"nonce_str", "abc"}, {"out_trade_no", "T9PAID"}};
  query["sign"] = Sign(query, config.pay.merchant_key);
  EXPECT_EQ(ParseAnswer(Post("/pay/orderquery", Xml(query)))["trade_state"], "SUCCESS");
}

// The program itself: start-up failures and a clean stop with a request stalled.
class WeChatFakeProgramTest : public ::testing::Test {
 protected:
  std::vector<std::string> Arguments(const std::string& cert, const std::string& key) {
    return {"--port", "0", "--port-file", dir_.File("port"), "--cert", cert, "--key", key,
            "--app", "wx5b3e90d1c7a24f68:secret", "--merchant-id", "1590274316",
            "--merchant-key", "key", "--request-log", dir_.File("requests.log")};
  }
  TempDir dir_;
};

TEST_F(WeChatFakeProgramTest, RefusesToStartWithoutWhatItNeeds) {
  struct Case { const char* name; std::vector<std::string> arguments; int status; };
  std::vector<std::string> no_app = Arguments("c.pem", "k.pem");
  no_app.erase(no_app.begin() + 8, no_app.begin() + 10);
  const Case cases[] = {
      {"no app", no_app, 2},
      {"unknown option", {"--cert", "c", "--colour", "red"}, 2},
      {"bad port", {"--port", "70000"}, 2},
      {"missing certificate", Arguments(dir_.File("none.pem"), dir_.File("none.key")), 1},
  };
  for (const Case& c : cases) {
    std::string err;
    EXPECT_EQ(RunToEnd(WechatFakeBinary(), c.arguments, dir_.Path(), nullptr, &err), c.status)
        << c.name << ": " << err;
    EXPECT_FALSE(err.empty()) << c.name;
  }
}

TEST_F(WeChatFakeProgramTest, StopsCleanlyWhileARequestStalls) {
  TestCertificate ca = MakeTestCa(dir_.Path(), "ca");
  TestCertificate server = MakeLeafCertificate(dir_.Path(), "server", ca, {"IP:127.0.0.1"});
  ChildProcess fake(WechatFakeBinary(), Arguments(server.cert_file, server.key_file),
                    dir_.Path());
  ASSERT_TRUE(fake.WaitForOutput("listening", 10000)) << fake.Stderr();
  int port = std::atoi(ReadFile(dir_.File("port")).c_str());

  httplib::SSLClient client("127.0.0.1", port);
  client.set_ca_cert_path(ca.cert_file.c_str());
  client.enable_server_certificate_verification(true);
  client.set_read_timeout(60, 0);
  std::thread stalled([&] {
    client.Get("/sns/jscode2session?appid=wx5b3e90d1c7a24f68&secret=secret&js_code=STALL");
  });
  // Stop once the stalled request has arrived.
  for (int i = 0; i < 500 && ReadFile(dir_.File("requests.log")).find("STALL") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  fake.Signal(SIGTERM);
  EXPECT_EQ(fake.Wait(10000), 0) << fake.Stderr();
  stalled.join();
}

}  // namespace
}  // namespace ludora::testing
