// Tests of the local WeChat services through a plain HTTPS client that trusts only the
// test CA. Answers are checked with this file's own signing over the tests' own MD5, so
// a fault in the fake's signing cannot hide behind code the fake shares.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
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
  // Iterating a std::map visits the names in byte order, which is the sort the rule asks for, so
  // callers may fill the fields in whatever order they like. Each kept pair ends in "&", so the
  // key joins on directly: {b=2, a=1, c="", sign=X} with key K gives "a=1&b=2&key=K", and a map
  // with nothing to sign gives just "key=K".
  std::string text;
  for (const auto& [name, value] : fields) {
    // Skipping "sign" lets one function do both jobs: a map that already carries a signature can
    // be signed again after a change, and an answer is checked by comparing its own "sign" with
    // Sign(answer, key). Skipping empty values also means that looking up an absent field with
    // operator[], which adds an empty one, does not upset a later check.
    if (name != "sign" && !value.empty()) text += name + "=" + value + "&";
  }
  return Md5UpperHex(text + "key=" + key);
}

// <xml> with each value as given (no CDATA, no escaping), in name order.
std::string Xml(const Fields& fields) {
  // Values go in raw on purpose of the tests: one passes a value that is itself a CDATA section or
  // an entity reference, another an "o&User" that makes the document malformed. A caller that
  // needs a well-formed document has to escape its values first.
  std::string xml = "<xml>";
  for (const auto& [name, value] : fields) xml += "<" + name + ">" + value + "</" + name + ">";
  return xml + "</xml>";
}

// The fields of an answer document; CDATA sections unwrapped.
Fields ParseAnswer(const std::string& xml) {
  // Group 1 is the element name, repeated by \1 in the closing tag; group 2 is a CDATA value and
  // group 3 a plain one. Neither value may hold "<" outside CDATA, so the outer <xml> cannot match
  // and the search moves on to the leaf elements inside it. Entity references are left undecoded.
  // The static keeps the pattern from being compiled on each call.
  static const std::regex element(R"(<(\w+)>(?:<!\[CDATA\[([^\]]*)\]\]>|([^<]*))</\1>)");
  Fields fields;
  // Text without matching elements, such as the "" that PostTo gives when no answer came, yields
  // an empty map, so a lookup then compares as "" and fails its expectation rather than crashing.
  // A name that occurs twice keeps its last value.
  for (std::sregex_iterator it(xml.begin(), xml.end(), element), end; it != end; ++it) {
    fields[(*it)[1]] = (*it)[2].matched ? (*it)[2].str() : (*it)[3].str();
  }
  return fields;
}

const std::string& Key() { return FakeApps().merchant_key; }

// Every secret of FakeApps(): the app secrets and the merchant key.
std::vector<std::string> Secrets() {
  const FakeAccounts& apps = FakeApps();
  return {apps.app_in.secret, apps.app_3.secret, apps.app_zz.secret, apps.merchant_key};
}

// The permission bits of the file at path, or -1 when there is none.
int ModeOf(const std::string& path) {
  struct stat status {};
  // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky: a
  // regular file's 0100600 becomes 0600, which the tests compare directly with an octal literal.
  return stat(path.c_str(), &status) == 0 ? static_cast<int>(status.st_mode & 07777) : -1;
}

// Process pid's command line as ps shows it: its words joined by spaces.
std::string CommandLine(pid_t pid) {
  // The kernel separates the words in this file with NUL bytes and ends the last one with another.
  // Turned into blanks, they let a test look for an option and its value as one string, such as
  // "--secrets-file PATH"; a process that is gone leaves nothing to find in it.
  std::string words = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
  std::replace(words.begin(), words.end(), '\0', ' ');
  return words;
}

// A client of fake that trusts only the test CA.
std::unique_ptr<httplib::SSLClient> ClientOf(const WeChatFake& fake,
                                             const std::string& host = "127.0.0.1",
                                             int read_timeout_s = 20) {
  // The client is set up for the port the fake listens on now. Host is a parameter because the
  // certificate is checked against the name connected to, and the read timeout is one so that a
  // test of stalled answers need not wait the full 20 seconds.
  auto client = std::make_unique<httplib::SSLClient>(host, fake.Port());
  client->set_ca_cert_path(fake.CaFile().c_str());
  client->enable_server_certificate_verification(true);
  // With encoding off, the target goes out exactly as the test wrote it. The login and log tests
  // depend on this: "a+b%2Bc%zz" has to arrive with its plus sign, its escape and its broken
  // escape untouched for the expected openid and log line to hold.
  client->set_url_encode(false);
  client->set_read_timeout(read_timeout_s, 0);
  return client;
}

// A signed unified order for app and openid, trade number trade_no, of 100 fen.
Fields Order(const MiniProgramApp& app, const std::string& openid, const std::string& trade_no,
             const std::string& notify_url = "http://localhost/wxpay/pay.php") {
  // The trade number also goes into the nonce, so trade T1ORDER is sent with nonce "n0nceT1ORDER",
  // a value that tests can predict or tell apart from the nonce in the answer.
  Fields order = {{"appid", app.id},
                  {"body", "enroll"},
                  {"mch_id", FakeApps().merchant_id},
                  {"nonce_str", "n0nce" + trade_no},
                  {"notify_url", notify_url},
                  {"openid", openid},
                  {"out_trade_no", trade_no},
                  {"spbill_create_ip", "127.0.0.1"},
                  {"total_fee", "100"},
                  {"trade_type", "JSAPI"}};
  // The signature covers the fields as they stand here. A test that changes or adds a field
  // afterwards has to set "sign" again, unless a wrong signature is what it is after.
  order["sign"] = Sign(order, Key());
  return order;
}

Fields Query(const MiniProgramApp& app, const std::string& trade_no) {
  // A query names the order by app, merchant and trade number and carries no openid or fee, so
  // what an answer says about those comes from the fake and not from an echo of the request.
  Fields query = {{"appid", app.id},
                  {"mch_id", FakeApps().merchant_id},
                  {"nonce_str", "q" + trade_no},
                  {"out_trade_no", trade_no}};
  query["sign"] = Sign(query, Key());
  return query;
}

// Posts body to path on fake; the answer's text ("" when no answer came).
std::string PostTo(const WeChatFake& fake, const std::string& path, const std::string& body) {
  // A new client, and so a new connection, is made for each post. The Result is false when no HTTP
  // answer came (refused connection, failed handshake, timeout); the status of an answer that did
  // come is not looked at here, so a test that cares about it has to use a client itself.
  httplib::Result result = ClientOf(fake)->Post(path.c_str(), body, "text/xml");
  return result ? result->body : "";
}

// The value of a string, true or false member of a flat JSON object; "" when absent.
std::string JsonMember(const std::string& json, const std::string& name) {
  std::smatch match;
  // The name is put into the pattern as it is, so it should hold no regex characters. Numbers do
  // not match: {"total_fee":100} would give "", and a test that expects "100" thereby also checks
  // that the fee is sent as a string.
  if (!std::regex_search(json, match,
                         std::regex("\"" + name + "\":(?:\"([^\"]*)\"|(true|false))"))) {
    return "";
  }
  // Group 1 takes part in the match even for an empty string value, so "" between quotes is
  // returned from there, and true or false, which stand without quotes, come from group 2.
  return match[1].matched ? match[1].str() : match[2].str();
}

// The fake's log lines of its attempts to notify trade_no, oldest first.
std::vector<Fields> NotifyAttempts(const WeChatFake& fake, const std::string& trade_no) {
  // Attempts share the request log with the requests the fake receives; their path is the bare
  // word "notify", without the leading slash of a received path. The trade number is checked with
  // find because a log entry may have no such field, for example one made from a body that was not
  // XML.
  std::vector<Fields> attempts;
  for (const FakeRequest& request : fake.Requests()) {
    auto trade = request.fields.find("out_trade_no");
    if (request.path == "notify" && trade != request.fields.end() && trade->second == trade_no) {
      attempts.push_back(request.fields);
    }
  }
  return attempts;
}

// A receiver of payment notifications, as the server's listener is: plain HTTP on
// 127.0.0.1 at a free port, path /wxpay/pay.php. It keeps every delivery and answers
// each from the script set for its trade, SUCCESS once the script is used up.
class NotifyReceiver {
 public:
  // One scripted answer. The body is sent whatever it holds, so a script can stand for a refusal
  // in proper XML, a bare HTTP error or text that is not XML.
  struct Reply {
    int status;
    std::string body;
  };

  // The order matters: the handler is registered before the server runs, and the port is bound on
  // the calling thread so that Url() is right as soon as the constructor returns. The listening
  // loop, which blocks, then gets its own thread.
  NotifyReceiver() {
    server_.Post("/wxpay/pay.php",
                 [this](const httplib::Request& request, httplib::Response& response) {
                   Receive(request, response);
                 });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() does nothing before the server runs: the destructor needs it running.
    for (int i = 0; i < 1000 && port_ > 0 && !server_.is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // stop() makes listen_after_bind() return, which lets the join finish. The thread has to be
  // joined before the members go: it uses server_, and destroying a std::thread that is still
  // joinable ends the program.
  ~NotifyReceiver() {
    server_.stop();
    thread_.join();
  }
  NotifyReceiver(const NotifyReceiver&) = delete;
  NotifyReceiver& operator=(const NotifyReceiver&) = delete;

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/wxpay/pay.php"; }

  // The answers to trade_no's next deliveries, in turn.
  void Script(const std::string& trade_no, const std::vector<Reply>& replies) {
    // Handlers run on the server's threads while tests call in from their own, so the scripts are
    // changed under the lock. assign replaces what was left of an earlier script for the trade
    // instead of adding to it.
    std::lock_guard lock(mutex_);
    scripts_[trade_no].assign(replies.begin(), replies.end());
  }

  std::vector<Fields> Deliveries(const std::string& trade_no) {
    // The result is a copy, so the caller can read it, and insert into its maps with operator[],
    // without the lock while further deliveries come in. An unknown trade number gives an empty
    // list.
    std::lock_guard lock(mutex_);
    return deliveries_[trade_no];
  }

  // trade_no's deliveries once there are count of them, or those there are when
  // waiting longer than any run of attempts would take.
  std::vector<Fields> WaitFor(const std::string& trade_no, std::size_t count) {
    // The wait gives up the mutex while it sleeps, so Receive can record deliveries meanwhile, and
    // checks the count first, so deliveries that came before the call are not missed. On a timeout
    // the shorter list is returned; callers compare its size to count and so fail with a plain
    // number. More than count may come back too.
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(20),
                      [&] { return deliveries_[trade_no].size() >= count; });
    return deliveries_[trade_no];
  }

 private:
  void Receive(const httplib::Request& request, httplib::Response& response) {
    // The body is parsed into a local map before the lock is taken. A body with no readable trade
    // number is still kept, under the key "".
    Fields fields = ParseAnswer(request.body);
    // The default answer, which stands when the trade has no script or has used it up. With a
    // script of one FAIL, the first delivery gets FAIL and the second gets this.
    Reply reply{200, "<xml><return_code><![CDATA[SUCCESS]]></return_code>"
                     "<return_msg><![CDATA[OK]]></return_msg></xml>"};
    {
      std::lock_guard lock(mutex_);
      // A delivery is recorded before its answer goes out, so a test woken by WaitFor may run
      // before the fake has seen that answer. What the fake makes of it has to be read from the
      // request log later.
      deliveries_[fields["out_trade_no"]].push_back(fields);
      std::deque<Reply>& script = scripts_[fields["out_trade_no"]];
      if (!script.empty()) {
        // The reply is copied out and removed under the same lock as the recording, so two
        // deliveries at once cannot take the same scripted answer.
        reply = script.front();
        script.pop_front();
      }
    }
    // The lock is released by now, so a woken waiter can take it at once. notify_all is used
    // because waiters may be waiting for different trades, and each checks its own count.
    arrived_.notify_all();
    response.status = reply.status;
    response.set_content(reply.body, "text/xml");
  }

  httplib::Server server_;
  int port_ = -1;
  // Guards deliveries_ and scripts_, which the server's handler threads and the test's thread both
  // use. port_ needs no guard: it is set before the server thread starts and not changed after.
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::map<std::string, std::vector<Fields>> deliveries_;  // by out_trade_no
  std::map<std::string, std::deque<Reply>> scripts_;
  std::thread thread_;  // runs server_
};

TEST(PaySignRuleTest, MatchesWeChatsPublishedExample) {
  // The fields are written out of name order and include an empty one, so the expected digest
  // comes out only if Sign both sorts and leaves empty values out. The other tests judge the fake
  // by Sign, so this one has to hold for their results to mean anything.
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
    return ClientOf(Fake(), host, read_timeout_s);
  }

  // The three values are pasted into the query unescaped, which lets a test send a code with
  // escapes of its own. A value holding "&" or "#" would therefore change the query.
  static httplib::Result Login(const std::string& appid, const std::string& secret,
                               const std::string& code) {
    return Client()->Get("/sns/jscode2session?appid=" + appid + "&secret=" + secret +
                         "&js_code=" + code + "&grant_type=authorization_code");
  }

  // Posts body to path; the answer's text ("" when no answer came).
  static std::string Post(const std::string& path, const std::string& body) {
    return PostTo(Fake(), path, body);
  }
};

TEST_F(WeChatFakeTest, LoginAnswers) {
  const FakeAccounts& apps = FakeApps();
  // body is a piece the answer has to contain, not the whole of it, so a case can pin down the
  // full JSON or just one member.
  struct Case {
    MiniProgramApp app;
    std::string secret, code, body;
  };
  // Secrets are held to their own app: the fourth-last to last cases send a made-up secret, the
  // right secret of a different app and a real secret under an unknown app id, and expect one and
  // the same error. The two other errors concern the code, which is why they come with a correct
  // secret.
  const Case cases[] = {
      {apps.app_in, apps.app_in.secret, "c0de",
       R"({"session_key":"c2Vzc2lvbg==","openid":"o_)" + apps.app_in.id +
           R"(_c0de","unionid":"u1"})"},
      {apps.app_3, apps.app_3.secret, "c0de", "\"openid\":\"o_" + apps.app_3.id + "_c0de\""},
      {apps.app_zz, apps.app_zz.secret, "c0de", "\"openid\":\"o_" + apps.app_zz.id + "_c0de\""},
      // The code goes into the openid as WeChat reads it: percent-decoded, "+" a blank.
      {apps.app_in, apps.app_in.secret, "a+b%2Bc%zz", "\"openid\":\"o_" + apps.app_in.id + "_a b+c%zz\""},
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
    // Refusals are expected with HTTP status 200 as well; the error is told by errcode in the body
    // alone. The ASSERT stops the test when no answer came, because the Result may not be
    // dereferenced then.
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
    // The openid is an "o" and then length - 1 times "x": length 1 gives "o" alone and length 5
    // would give "oxxxx". The search includes both quotes, so an openid that is too long or too
    // short does not pass as a partial match.
    std::string openid = "o" + std::string(length - 1, 'x');
    EXPECT_NE(result->body.find("\"openid\":\"" + openid + "\""), std::string::npos)
        << length << ": " << result->body;
  }
}

TEST_F(WeChatFakeTest, CertificateNamesBothLocalAddresses) {
  for (const char* host : {"127.0.0.1", "localhost"}) {
    // A 404 is enough here. An HTTP status can arrive only after the handshake and the check of
    // the host name have succeeded, so a path that does not exist still proves the certificate
    // fits the host.
    httplib::Result result = Client(host)->Get("/nothing");
    ASSERT_TRUE(result) << host << ": " << httplib::to_string(result.error());
    EXPECT_EQ(result->status, 404);
  }
  // A client that trusts only another CA refuses the fake.
  TempDir other;
  // The second CA is made in a directory of its own, which keeps its files apart from those of the
  // fake. The client below differs from the accepted ones in the CA alone, so its failure can be
  // put down to that.
  TestCertificate other_ca = MakeTestCa(other.Path(), "other-ca");
  httplib::SSLClient client("127.0.0.1", Fake().Port());
  client.set_ca_cert_path(other_ca.cert_file.c_str());
  client.enable_server_certificate_verification(true);
  EXPECT_FALSE(client.Get("/nothing"));
}

TEST_F(WeChatFakeTest, UnifiedOrderPlacesASignedOrder) {
  // The raw text is kept next to the parsed fields: it is printed when a check fails, and the
  // CDATA form below can be seen only there, since ParseAnswer unwraps it.
  std::string raw = Post("/pay/unifiedorder", Xml(Order(FakeApps().app_in, "oUser1", "T1ORDER")));
  Fields answer = ParseAnswer(raw);
  EXPECT_EQ(answer["return_code"], "SUCCESS") << raw;
  EXPECT_EQ(answer["result_code"], "SUCCESS") << raw;
  EXPECT_EQ(answer["appid"], FakeApps().app_in.id);
  EXPECT_EQ(answer["mch_id"], FakeApps().merchant_id);
  EXPECT_EQ(answer["nonce_str"].size(), 32u);
  EXPECT_NE(answer["nonce_str"], "n0nceT1ORDER");  // its own nonce, not the order's
  // The check runs over every field that was parsed, so a field the fake sent but left out of its
  // signature would make it fail too.
  EXPECT_EQ(answer["sign"], Sign(answer, Key())) << raw;
  // The prepay id stands in a CDATA section right after its tag.
  EXPECT_NE(raw.find("<prepay_id><![CDATA[wx"), std::string::npos) << raw;
  EXPECT_GT(answer["prepay_id"].size(), 20u);
}

TEST_F(WeChatFakeTest, UnifiedOrderRefusals) {
  // Each order below breaks one rule and is correct otherwise, so that a FAIL can have one cause
  // only. The trade numbers differ so that no case can be affected by another.
  const MiniProgramApp& app = FakeApps().app_3;
  Fields wrong_merchant = Order(app, "oUser", "T2A");
  wrong_merchant["mch_id"] = "1234567890";
  // Signed again after the merchant number was changed; without this the order would be refused
  // for its signature, and the merchant check would go untested.
  wrong_merchant["sign"] = Sign(wrong_merchant, Key());
  Fields unknown_app = Order({"wx1111111111111111", ""}, "oUser", "T2B");
  Fields other_key = Order(app, "oUser", "T2C");
  other_key["sign"] = Sign(other_key, "0123456789abcdef0123456789abcdef");
  Fields lower_case = Order(app, "oUser", "T2D");
  // The digest is right but for its letter case. Md5UpperHex writes A to F in capitals, and the
  // case expects the fake to insist on them.
  for (char& c : lower_case["sign"]) c = static_cast<char>(std::tolower(c));
  // An empty field takes no part in the signature: signing "openid=&" is wrong.
  Fields empty_signed = Order(app, "", "T2E");
  // The text is written out by hand because Sign would leave the empty openid out. It equals what
  // Sign hashes except for the extra "openid=&", so the two signatures differ by this one mistake.
  empty_signed["sign"] = Md5UpperHex(
      "appid=" + app.id + "&body=enroll&mch_id=" + FakeApps().merchant_id +
      "&nonce_str=n0nceT2E&notify_url=http://localhost/wxpay/pay.php&openid=&out_trade_no=T2E"
      "&spbill_create_ip=127.0.0.1&total_fee=100&trade_type=JSAPI&key=" + Key());
  Fields changed_after_signing = Order(app, "oUser", "T2F");
  // The sign made for a fee of 100 is left in place on purpose: this stands for an order altered
  // on its way.
  changed_after_signing["total_fee"] = "1";

  struct Case { const char* name; std::string body; };
  // The last two bodies are malformed rather than wrongly signed. Order signs "o&User" correctly,
  // but Xml writes the ampersand unescaped, which no XML reader may accept as text.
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
    // Counted rather than looked up: operator[] would insert the name, and a count after that
    // would be 1 although the answer had no such element.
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
  // The signature Order made is out of date, since notify_url was changed after it. Sign passes
  // over the old "sign" that is still in values, so it need not be removed.
  sent["sign"] = Sign(values, Key());
  sent["openid"] = "<![CDATA[o<&>User]]>";
  // &#111; is the letter "o", so the body reads "enroll", the very value that was signed.
  sent["body"] = "enr&#111;ll";
  sent["notify_url"] = "http://localhost/wxpay/pay.php?a=1&amp;b=2";
  std::string raw = Post("/pay/unifiedorder", Xml(sent));
  EXPECT_EQ(ParseAnswer(raw)["result_code"], "SUCCESS") << raw;
}

TEST_F(WeChatFakeTest, RefusedOpenidGetsASignedFailure) {
  // This openid draws a refusal at the second of two levels: return_code says the request was
  // understood, result_code that the order was turned down. A bad signature or document, by
  // contrast, fails at return_code.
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
  // This is the one order the test places. It makes the later T5PLACED cases depend on stored
  // state, whereas T5PAID, T5NOTPAY and T5NEVER get their answers without having been placed, the
  // first of them under two apps.
  ASSERT_EQ(ParseAnswer(Post("/pay/unifiedorder", Xml(Order(apps.app_in, "oPayer", "T5PLACED"))))
                ["result_code"],
            "SUCCESS");
  // An empty string in a case means the field has to be absent or empty in the answer, since
  // looking up an absent name gives "".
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
    // The lookups above may have added empty trade_state or err_code entries to the map; Sign
    // leaves empty values out, so they do not disturb this check.
    EXPECT_EQ(answer["sign"], Sign(answer, Key()));
    if (c.trade_state == "SUCCESS") {
      EXPECT_EQ(answer["out_trade_no"], c.trade_no);
    }
  }
}

TEST_F(WeChatFakeTest, OrderQueryRefusalsAndForgery) {
  // Signed with a key that is not the merchant's. The refusal must also give nothing away about
  // the trade, although its number is one that would otherwise count as paid.
  Fields badly_signed = Query(FakeApps().app_in, "T6PAID");
  badly_signed["sign"] = Sign(badly_signed, "wrong");
  Fields answer = ParseAnswer(Post("/pay/orderquery", Xml(badly_signed)));
  EXPECT_EQ(answer["return_code"], "FAIL");
  EXPECT_EQ(answer.count("trade_state"), 0u);

  std::string raw = Post("/pay/orderquery", Xml(Query(FakeApps().app_in, "T6FORGE")));
  Fields forged = ParseAnswer(raw);
  EXPECT_EQ(forged["trade_state"], "SUCCESS") << raw;
  // The forged answer looks right in every other way: it claims the trade is paid, and its
  // signature has the length of an MD5 in hex. A server under test can catch it only by computing
  // the signature, not by checking that one is there.
  EXPECT_EQ(forged["sign"].size(), 32u);
  EXPECT_NE(forged["sign"], Sign(forged, Key())) << raw;
}

TEST_F(WeChatFakeTest, StallsHoldTheAnswerBack) {
  const FakeAccounts& apps = FakeApps();
  // One second of read timeout makes a held answer show up as a failed Result soon. A login stalls
  // by its code and an order by an openid that contains STALL.
  auto client = Client("127.0.0.1", 1);
  EXPECT_FALSE(client->Get("/sns/jscode2session?appid=" + apps.app_in.id + "&secret=" +
                           apps.app_in.secret + "&js_code=STALL"));
  EXPECT_FALSE(client->Post("/pay/unifiedorder", Xml(Order(apps.app_in, "oSTALL", "T7A")),
                            "text/xml"));
}

TEST_F(WeChatFakeTest, RequestLogHoldsEachRequestAsReceived) {
  // The log belongs to the one fake that the whole suite shares, so entries of earlier tests are
  // in it already. Counting first lets this test find its three requests at before, before + 1 and
  // before + 2.
  std::size_t before = Fake().Requests().size();
  const FakeAccounts& apps = FakeApps();
  Login(apps.app_3.id, apps.app_3.secret, "a+b%2Fc");
  Fields order = Order(apps.app_in, "oLogged", "T8A");
  // The body changes after signing, so this order's signature no longer fits. The answer is not
  // read: the point is that the request is logged with its values decoded from CDATA, whatever
  // became of it.
  order["body"] = "<![CDATA[en&roll]]>";
  Post("/pay/unifiedorder", Xml(order));
  Post("/pay/orderquery", "not xml");

  std::vector<FakeRequest> requests = Fake().Requests();
  // The exact count guards the indexing below and also shows that the three requests were logged
  // once each, in the order sent.
  ASSERT_EQ(requests.size(), before + 3);
  const FakeRequest& login = requests[before];
  EXPECT_EQ(login.path, "/sns/jscode2session");
  EXPECT_EQ(login.query,
            "appid=" + apps.app_3.id + "&secret=***&js_code=a+b%2Fc&grant_type=authorization_code");
  // Fields of a query are logged as they came, escapes included, while fields of an XML body are
  // logged decoded, as "en&roll" shows further down.
  EXPECT_EQ(login.fields.at("js_code"), "a+b%2Fc");
  EXPECT_EQ(login.fields.at("grant_type"), "authorization_code");
  const FakeRequest& placed = requests[before + 1];
  EXPECT_EQ(placed.path, "/pay/unifiedorder");
  EXPECT_EQ(placed.fields.at("body"), "en&roll");
  EXPECT_EQ(placed.fields.at("out_trade_no"), "T8A");
  EXPECT_EQ(placed.fields.at("sign"), order["sign"]);
  EXPECT_EQ(requests[before + 2].path, "/pay/orderquery");
  // A body that is not XML still leaves an entry with its path, so a broken request can be seen in
  // the log even though it has no fields to show.
  EXPECT_TRUE(requests[before + 2].fields.empty());
}

TEST_F(WeChatFakeTest, SecretsStayOffTheCommandLine) {
  const std::string command_line = CommandLine(Fake().Pid());
  // This has to hold before the search for secrets means anything: an unreadable or empty command
  // line would contain no secret either.
  ASSERT_NE(command_line.find("--secrets-file"), std::string::npos) << command_line;
  for (const std::string& secret : Secrets()) {
    EXPECT_EQ(command_line.find(secret), std::string::npos) << command_line;
  }
}

// The log is there for whoever debugs the server: it shows each request as it came,
// but never an app secret or the merchant key.
TEST_F(WeChatFakeTest, RequestLogMasksSecrets) {
  const FakeAccounts& apps = FakeApps();
  struct Case {
    std::string code, sent, logged;  // logged: the query's start as the log holds it
  };
  // Taken by M4 as both what is sent and what is expected in the log. It has an empty secret, a
  // "key" without a value, and the names secretary and mykey, which merely contain the masked
  // names; masking by substring would change them.
  const std::string plain = "secret=&key&secretary=s&sign=ABC&mykey=k";
  const Case cases[] = {
      {"M1", "appid=" + apps.app_in.id + "&secret=" + apps.app_in.secret,
       "appid=" + apps.app_in.id + "&secret=***"},
      {"M2", "appsecret=" + apps.app_3.secret + "&key=" + Key(), "appsecret=***&key=***"},
      {"M3", "appid=" + apps.app_zz.id + "&SECRET=" + apps.app_zz.secret + "&Key=" + Key(),
       "appid=" + apps.app_zz.id + "&SECRET=***&Key=***"},
      // Nothing to hide in an empty value; other names, however close, and signatures stand.
      {"M4", plain, plain},
  };
  for (const Case& c : cases) {
    // js_code comes last in the query and differs from case to case, so it serves to find the
    // entry again and marks where the part compared with c.logged ends.
    httplib::Result result = Client()->Get("/sns/jscode2session?" + c.sent + "&js_code=" + c.code);
    ASSERT_TRUE(result) << c.code;
    // M1 is the case with a plain appid, its matching secret and nothing else, so it shows that
    // masking affects the log and not the values the login is checked against.
    if (c.code == "M1") {
      EXPECT_NE(result->body.find("\"openid\":\"o_"), std::string::npos) << result->body;
    }
  }
  // A pay document that carries the key itself, as a faulty signing step might send it.
  Fields order = Order(apps.app_in, "oMasked", "T10MASK");
  // Added after signing, so "sign" covers the order without it. The log is expected to show this
  // unchanged signature next to the masked key.
  order["key"] = Key();
  Post("/pay/unifiedorder", Xml(order));

  std::vector<FakeRequest> requests = Fake().Requests();
  // Returns an iterator into requests, which is a snapshot taken after everything was sent.
  // Results are compared with requests.end() before use, and requests must not be changed while
  // they are in use.
  auto logged = [&](const std::string& field, const std::string& value) {
    return std::find_if(requests.begin(), requests.end(), [&](const FakeRequest& request) {
      auto found = request.fields.find(field);
      return found != request.fields.end() && found->second == value;
    });
  };
  for (const Case& c : cases) {
    auto login = logged("js_code", c.code);
    ASSERT_NE(login, requests.end()) << c.code;
    EXPECT_EQ(login->query, c.logged + "&js_code=" + c.code);
  }
  EXPECT_EQ(logged("js_code", "M1")->fields.at("secret"), "***");
  EXPECT_EQ(logged("js_code", "M4")->fields.at("secret"), "");
  auto placed = logged("out_trade_no", "T10MASK");
  ASSERT_NE(placed, requests.end());
  EXPECT_EQ(placed->fields.at("key"), "***");
  EXPECT_EQ(placed->fields.at("sign"), order["sign"]);

  // The file's own text is searched too, since a secret could stand in a part of an entry that the
  // parsed path, query and fields do not show.
  const std::string log = ReadFile(Fake().RequestLogFile());
  for (const std::string& secret : Secrets()) {
    EXPECT_EQ(log.find(secret), std::string::npos) << "the log holds " << secret;
  }
  EXPECT_EQ(ModeOf(Fake().RequestLogFile()), 0600);
}

TEST_F(WeChatFakeTest, ConfigurePointsAtTheFake) {
  // The test starts from a default Config and uses what Configure put into it, so a wrong account
  // or key would show as a refused login or query rather than as a plain mismatch.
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
  // Signed with the key from the config rather than Key(): the fake accepts the query only if both
  // are the same. T9PAID counts as paid without an order having been placed.
  query["sign"] = Sign(query, config.pay.merchant_key);
  EXPECT_EQ(ParseAnswer(Post("/pay/orderquery", Xml(query)))["trade_state"], "SUCCESS");
}

// A fake of its own that holds payments until the pay step and notifies them, and the
// receiver its notifications go to. Each test uses its own trade numbers.
class WeChatFakePaymentTest : public ::testing::Test {
 protected:
  // Made in the order of need: the directory holds the fake's files, and the receiver has to be
  // listening before a fake that can notify it exists.
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    receiver_ = std::make_unique<NotifyReceiver>();
    fake_ = std::make_unique<WeChatFake>(dir_->Path(),
                                         std::vector<std::string>{"--notify", "--hold-payment"});
  }
  static void TearDownTestSuite() {
    fake_.reset();  // first: it may still be sending to the receiver
    receiver_.reset();
    dir_.reset();
  }

  static WeChatFake& Fake() {
    // If starting the fake threw in SetUpTestSuite, the tests may still run. The exception then
    // fails each with a readable message instead of letting it use a null pointer.
    if (fake_ == nullptr) throw std::runtime_error("the payment suite's fake did not start");
    return *fake_;
  }
  static NotifyReceiver& Receiver() { return *receiver_; }

  // Places trade_no's order on fake (100 fen, notified to the receiver).
  static ::testing::AssertionResult Place(const WeChatFake& fake, const MiniProgramApp& app,
                                          const std::string& openid, const std::string& trade_no) {
    // The order names the receiver's address as notify_url, so payments of these orders end up in
    // Receiver(). Orders made by the plain Order() default go elsewhere and are paid with notify=0
    // in this suite.
    std::string raw =
        PostTo(fake, "/pay/unifiedorder", Xml(Order(app, openid, trade_no, receiver_->Url())));
    // An AssertionResult lets a caller write ASSERT_TRUE(Place(...)) and still see the fake's raw
    // answer on failure, or EXPECT_FALSE where a refusal is wanted.
    if (ParseAnswer(raw)["result_code"] == "SUCCESS") return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << trade_no << " not placed: " << raw;
  }
  static ::testing::AssertionResult Place(const MiniProgramApp& app, const std::string& openid,
                                          const std::string& trade_no) {
    return Place(Fake(), app, openid, trade_no);
  }

  static Fields QueryAnswer(const MiniProgramApp& app, const std::string& trade_no,
                            const WeChatFake& fake = Fake()) {
    return ParseAnswer(PostTo(fake, "/pay/orderquery", Xml(Query(app, trade_no))));
  }

  // The pay step with query.
  static httplib::Result Pay(const std::string& query) {
    // The whole Result is returned because tests look at the status, headers and JSON body. The
    // query is passed on as written, so a test can leave parameters out, empty or malformed.
    return ClientOf(Fake())->Get("/sandbox/pay?" + query);
  }

 private:
  // Static, since the suite shares one set and gtest makes a new fixture object for each test.
  // They are released in TearDownTestSuite and not left to the end of the program, where the order
  // could not be chosen as needed.
  static inline std::unique_ptr<TempDir> dir_;
  static inline std::unique_ptr<NotifyReceiver> receiver_;
  static inline std::unique_ptr<WeChatFake> fake_;
};

TEST_F(WeChatFakePaymentTest, HeldOrderIsUnpaidUntilThePayStep) {
  const MiniProgramApp& app = FakeApps().app_in;
  ASSERT_TRUE(Place(app, "oHeld", "P1HELD"));
  // An order that is held exists and can be queried with success; just its trade_state says that
  // nobody has paid. It has no transaction number yet, because that belongs to a payment.
  Fields unpaid = QueryAnswer(app, "P1HELD");
  EXPECT_EQ(unpaid["result_code"], "SUCCESS");
  EXPECT_EQ(unpaid["trade_state"], "NOTPAY");
  EXPECT_EQ(unpaid.count("transaction_id"), 0u);
  EXPECT_EQ(unpaid["sign"], Sign(unpaid, Key()));

  httplib::Result paid = Pay("out_trade_no=P1HELD&notify=0");
  ASSERT_TRUE(paid);
  EXPECT_EQ(paid->status, 200) << paid->body;
  const std::string transaction_id = JsonMember(paid->body, "transaction_id");
  // "42" and 26 digits make the 28 characters of a transaction number. regex_match has to cover
  // the whole string, so anything before or after it would fail.
  EXPECT_TRUE(std::regex_match(transaction_id, std::regex("42[0-9]{26}"))) << paid->body;
  EXPECT_EQ(JsonMember(paid->body, "out_trade_no"), "P1HELD");
  EXPECT_EQ(JsonMember(paid->body, "total_fee"), "100");
  EXPECT_EQ(JsonMember(paid->body, "notify"), "false");

  Fields query = QueryAnswer(app, "P1HELD");
  EXPECT_EQ(query["result_code"], "SUCCESS");
  EXPECT_EQ(query["trade_state"], "SUCCESS");
  EXPECT_EQ(query["total_fee"], "100");
  EXPECT_EQ(query["transaction_id"], transaction_id);
  EXPECT_EQ(query["openid"], "oHeld");
  EXPECT_EQ(query["out_trade_no"], "P1HELD");
  // "20" and 12 more digits make the 14 of a yyyyMMddHHmmss time in this century.
  EXPECT_TRUE(std::regex_match(query["time_end"], std::regex("20[0-9]{12}"))) << query["time_end"];
  EXPECT_EQ(query["sign"], Sign(query, Key()));
  // Only for the app the order was placed with.
  EXPECT_EQ(QueryAnswer(FakeApps().app_3, "P1HELD")["err_code"], "ORDERNOTEXIST");

  // Paid once, the payment stands: a second pay step names another fee in vain.
  httplib::Result again = Pay("out_trade_no=P1HELD&total_fee=5&notify=0");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200) << again->body;
  EXPECT_EQ(JsonMember(again->body, "total_fee"), "100");
  EXPECT_EQ(JsonMember(again->body, "transaction_id"), transaction_id);
  Fields requery = QueryAnswer(app, "P1HELD");
  EXPECT_EQ(requery["total_fee"], "100");
  // Comparing time_end as well shows that the second pay step did not record the payment anew with
  // a later time.
  EXPECT_EQ(requery["time_end"], query["time_end"]);
}

TEST_F(WeChatFakePaymentTest, PayStepAnswers) {
  const MiniProgramApp& app = FakeApps().app_3;
  ASSERT_TRUE(Place(app, "oStep", "P2PLACED"));
  EXPECT_FALSE(Place(app, "xREFUSEx", "P2REFUSED"));  // refused: never placed

  struct Case {
    bool post;
    std::string query;
    int status;
    std::string body;  // the answer holds it
  };
  // The refused steps come before the accepted one and must leave P2PLACED unpaid: had the one
  // with "1.5" or the empty fee paid it, the last case could not get 99. That last case also shows
  // that the pay step takes POST as well as GET.
  const Case cases[] = {
      {false, "out_trade_no=P2NEVER", 404, R"({"error":"unknown trade"})"},
      {false, "out_trade_no=P2REFUSED", 404, R"({"error":"unknown trade"})"},
      {false, "total_fee=100", 400, R"({"error":)"},
      {false, "out_trade_no=", 400, R"({"error":)"},
      {false, "out_trade_no=P2PLACED&total_fee=1.5", 400, R"({"error":)"},
      {false, "out_trade_no=P2PLACED&total_fee=", 400, R"({"error":)"},
      {true, "out_trade_no=P2PLACED&total_fee=99&notify=0",
       200, R"({"out_trade_no":"P2PLACED","total_fee":"99","transaction_id":"42)"},
  };
  for (const Case& c : cases) {
    std::string target = "/sandbox/pay?" + c.query;
    httplib::Result result = c.post ? ClientOf(Fake())->Post(target.c_str(), "", "text/plain")
                                    : ClientOf(Fake())->Get(target);
    ASSERT_TRUE(result) << c.query;
    EXPECT_EQ(result->status, c.status) << c.query << ": " << result->body;
    EXPECT_NE(result->body.find(c.body), std::string::npos) << c.query << ": " << result->body;
    EXPECT_EQ(result->get_header_value("Content-Type"), "application/json") << c.query;
  }
  // The fee named in the pay step, 99, has replaced the 100 of the order in what later queries
  // report.
  EXPECT_EQ(QueryAnswer(app, "P2PLACED")["total_fee"], "99");

  // Logged like every request, the query as it came.
  std::vector<FakeRequest> requests = Fake().Requests();
  auto logged = std::find_if(requests.begin(), requests.end(), [](const FakeRequest& request) {
    return request.path == "/sandbox/pay" && request.query == "out_trade_no=P2NEVER";
  });
  ASSERT_NE(logged, requests.end());
  EXPECT_EQ(logged->fields.at("out_trade_no"), "P2NEVER");
}

TEST_F(WeChatFakePaymentTest, NotificationCarriesThePaymentSigned) {
  const MiniProgramApp& app = FakeApps().app_zz;
  ASSERT_TRUE(Place(app, "oNotified", "P3NOTE"));
  // Less than ordered: the notification tells what was paid.
  httplib::Result paid = Pay("out_trade_no=P3NOTE&total_fee=1");
  ASSERT_TRUE(paid);
  ASSERT_EQ(paid->status, 200) << paid->body;
  EXPECT_EQ(JsonMember(paid->body, "notify"), "true");

  std::vector<Fields> deliveries = Receiver().WaitFor("P3NOTE", 1);
  ASSERT_EQ(deliveries.size(), 1u);
  Fields note = deliveries[0];
  std::vector<std::string> names;
  for (const auto& field : note) names.push_back(field.first);
  // The exact list catches missing and surplus fields alike. It is in alphabetical order because
  // note is a std::map, and it is taken before the lookups with note[...] below, which could add
  // names.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "appid", "bank_type", "cash_fee", "fee_type", "is_subscribe", "mch_id",
                       "nonce_str", "openid", "out_trade_no", "result_code", "return_code",
                       "sign", "time_end", "total_fee", "trade_type", "transaction_id"}));
  EXPECT_EQ(note["sign"], Sign(note, Key()));
  Fields query = QueryAnswer(app, "P3NOTE");
  // nonce_str and sign are left out: the nonce cannot be known ahead, and the signature was
  // checked just above. Time and transaction number are taken from the query and from the pay
  // step's answer, so the three views of the payment have to agree.
  const Fields expected = {{"appid", app.id},
                           {"bank_type", "CMC"},
                           {"cash_fee", "1"},
                           {"fee_type", "CNY"},
                           {"is_subscribe", "N"},
                           {"mch_id", FakeApps().merchant_id},
                           {"openid", "oNotified"},
                           {"out_trade_no", "P3NOTE"},
                           {"result_code", "SUCCESS"},
                           {"return_code", "SUCCESS"},
                           {"time_end", query["time_end"]},
                           {"total_fee", "1"},
                           {"trade_type", "JSAPI"},
                           {"transaction_id", JsonMember(paid->body, "transaction_id")}};
  for (const auto& [name, value] : expected) EXPECT_EQ(note[name], value) << name;
  EXPECT_EQ(query["total_fee"], "1");
  EXPECT_EQ(query["transaction_id"], note["transaction_id"]);
  EXPECT_FALSE(note["time_end"].empty());

  // Paying it again sends the same payment again, as WeChat Pay resends.
  ASSERT_TRUE(Pay("out_trade_no=P3NOTE"));
  // The count is the total for the trade, so 2 means one delivery more than before. Both stay in
  // the list, oldest first, and the second can be compared with the first.
  deliveries = Receiver().WaitFor("P3NOTE", 2);
  ASSERT_EQ(deliveries.size(), 2u);
  for (const char* name : {"transaction_id", "total_fee", "time_end"}) {
    EXPECT_EQ(deliveries[1][name], note[name]) << name;
  }
  // The payment is the same, but this notification's signature is checked against its own fields,
  // as its nonce need not be that of the first.
  EXPECT_EQ(deliveries[1]["sign"], Sign(deliveries[1], Key()));
}

TEST_F(WeChatFakePaymentTest, NotificationIsSentAgainUntilAnsweredSuccess) {
  using Reply = NotifyReceiver::Reply;
  const Reply fail{200, "<xml><return_code><![CDATA[FAIL]]></return_code>"
                        "<return_msg><![CDATA[busy]]></return_msg></xml>"};
  // attempts is the number of deliveries expected in all: the scripted failures and then the one
  // answered SUCCESS, so one failure makes two. For P4NEVER six FAILs are scripted against five
  // expected, so a sixth attempt would fail as well and be counted.
  struct Case {
    std::string trade_no;
    std::vector<Reply> script;  // SUCCESS after it
    std::size_t attempts;
  };
  const Case cases[] = {
      {"P4FAIL", {fail}, 2},
      {"P4ERROR", {{500, ""}}, 2},
      {"P4PLAIN", {{200, "SUCCESS"}}, 2},  // not the XML answer
      {"P4NEVER", std::vector<Reply>(6, fail), 5},  // given up after five
  };
  const MiniProgramApp& app = FakeApps().app_in;
  // The script has to be in place before the payment, or the first delivery could get the default
  // SUCCESS and end the attempts. All trades are paid before the first wait, so that their waits
  // between attempts can overlap instead of adding up.
  for (const Case& c : cases) {
    Receiver().Script(c.trade_no, c.script);
    ASSERT_TRUE(Place(app, "oRetry", c.trade_no));
    ASSERT_TRUE(Pay("out_trade_no=" + c.trade_no));
  }
  // And one nobody listens for.
  const std::string nobody = "http://127.0.0.1:1/wxpay/pay.php";
  std::string raw =
      PostTo(Fake(), "/pay/unifiedorder", Xml(Order(app, "oRetry", "P4NOBODY", nobody)));
  ASSERT_EQ(ParseAnswer(raw)["result_code"], "SUCCESS") << raw;
  ASSERT_TRUE(Pay("out_trade_no=P4NOBODY"));

  for (const Case& c : cases) {
    EXPECT_EQ(Receiver().WaitFor(c.trade_no, c.attempts).size(), c.attempts) << c.trade_no;
  }
  // Any further attempt would come within the longest wait between attempts.
  std::this_thread::sleep_for(std::chrono::milliseconds(4500));
  // The first round of checks proved there were enough attempts; this second one, after the pause,
  // proves there were no more.
  for (const Case& c : cases) {
    EXPECT_EQ(Receiver().Deliveries(c.trade_no).size(), c.attempts) << c.trade_no;
  }

  // The request log tells each attempt's outcome.
  std::vector<Fields> failed = NotifyAttempts(Fake(), "P4FAIL");
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0]["attempt"], "1");
  EXPECT_EQ(failed[0]["status"], "200");
  EXPECT_EQ(failed[0]["return_code"], "FAIL");
  EXPECT_EQ(failed[0]["url"], Receiver().Url());
  EXPECT_EQ(failed[1]["attempt"], "2");
  EXPECT_EQ(failed[1]["return_code"], "SUCCESS");
  std::vector<Fields> errors = NotifyAttempts(Fake(), "P4ERROR");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0]["status"], "500");
  // The scripted 500 had an empty body, so there is no return_code to log, and the field is left
  // out rather than logged empty.
  EXPECT_EQ(errors[0].count("return_code"), 0u);
  std::vector<Fields> unheard = NotifyAttempts(Fake(), "P4NOBODY");
  // No receiver can count these attempts, so they are taken from the log. Without an HTTP answer
  // an entry has an error in place of a status, and unreachable receivers get the same five
  // attempts as refusing ones.
  ASSERT_EQ(unheard.size(), 5u);
  for (Fields& attempt : unheard) {
    EXPECT_FALSE(attempt["error"].empty());
    EXPECT_EQ(attempt.count("status"), 0u);
  }
}

TEST_F(WeChatFakePaymentTest, NotifyZeroPaysWithoutNotifying) {
  const MiniProgramApp& app = FakeApps().app_in;
  ASSERT_TRUE(Place(app, "oQuiet", "P5QUIET"));
  ASSERT_TRUE(Place(app, "oLoud", "P5LOUD"));
  httplib::Result quiet = Pay("out_trade_no=P5QUIET&notify=0");
  ASSERT_TRUE(quiet);
  // Not notifying is a matter of this pay step and is reported back by it; the payment itself is
  // made just the same, as the query after it shows.
  EXPECT_EQ(JsonMember(quiet->body, "notify"), "false");
  EXPECT_EQ(QueryAnswer(app, "P5QUIET")["trade_state"], "SUCCESS");
  // Notifications go out in the order they fall due: once the later one is in, the
  // quiet payment's would be too.
  ASSERT_TRUE(Pay("out_trade_no=P5LOUD"));
  ASSERT_EQ(Receiver().WaitFor("P5LOUD", 1).size(), 1u);
  // Both places are checked: the receiver got nothing, and the fake's log shows it did not try and
  // fail either.
  EXPECT_TRUE(Receiver().Deliveries("P5QUIET").empty());
  EXPECT_TRUE(NotifyAttempts(Fake(), "P5QUIET").empty());

  // Paid again with notifications, it is notified after all.
  ASSERT_TRUE(Pay("out_trade_no=P5QUIET"));
  std::vector<Fields> deliveries = Receiver().WaitFor("P5QUIET", 1);
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0]["openid"], "oQuiet");
}

TEST_F(WeChatFakePaymentTest, WithoutHoldingAnOrderIsPaidAndNotifiedAsPlaced) {
  // Declared before the fake, so it is destroyed after it and the fake's files stay in place as
  // long as the fake runs. The receiver is the suite's, which outlives both.
  TempDir dir;
  WeChatFake fake(dir.Path(), {"--notify"});
  const MiniProgramApp& app = FakeApps().app_3;
  ASSERT_TRUE(Place(fake, app, "oAtOnce", "P6ATONCE"));
  // No pay step was made: without --hold-payment, placing the order is enough for the query to
  // report it as paid with the full fee.
  Fields query = QueryAnswer(app, "P6ATONCE", fake);
  EXPECT_EQ(query["trade_state"], "SUCCESS");
  EXPECT_EQ(query["total_fee"], "100");
  std::vector<Fields> deliveries = Receiver().WaitFor("P6ATONCE", 1);
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0]["transaction_id"], query["transaction_id"]);
  EXPECT_EQ(deliveries[0]["total_fee"], "100");
  EXPECT_EQ(deliveries[0]["sign"], Sign(deliveries[0], Key()));

  // Placed again, as a client retrying its order would: the payment stands and is not
  // notified twice (a later order's notification comes after it would have).
  ASSERT_TRUE(Place(fake, app, "oAtOnce", "P6ATONCE"));
  EXPECT_EQ(QueryAnswer(app, "P6ATONCE", fake)["transaction_id"], query["transaction_id"]);
  ASSERT_TRUE(Place(fake, app, "oAtOnce", "P6LATER"));
  // P6LATER serves as a marker. Once its notification is in, a second one for P6ATONCE would have
  // been delivered before it, so the count of 1 below does not have to rest on a fixed pause.
  ASSERT_EQ(Receiver().WaitFor("P6LATER", 1).size(), 1u);
  EXPECT_EQ(Receiver().Deliveries("P6ATONCE").size(), 1u);
}

// A close, a refund or a refund query for app, signed; fields are the call's own.
Fields PayCall(const MiniProgramApp& app, Fields fields) {
  // fields was taken by value, so the caller's map stays as it is. The account fields are added
  // first and the signature last, since it has to cover them.
  fields["appid"] = app.id;
  fields["mch_id"] = FakeApps().merchant_id;
  // Whichever of the two numbers the call lacks is inserted here as an empty field; it is then
  // sent as an empty element and left out of the signature. A refund R9CERT of P9CERT gets the
  // nonce "cP9CERTR9CERT", a close of it "cP9CERT".
  fields["nonce_str"] = "c" + fields["out_trade_no"] + fields["out_refund_no"];
  fields["sign"] = Sign(fields, Key());
  return fields;
}

Fields RefundOf(const MiniProgramApp& app, const std::string& trade_no,
                const std::string& refund_no, const std::string& refund_fee,
                const std::string& total_fee = "100") {
  // total_fee states what was paid and refund_fee what to give back. They are strings so that a
  // test can send an amount such as "1.5" that is not a whole number of fen.
  return PayCall(app, {{"out_trade_no", trade_no},
                       {"out_refund_no", refund_no},
                       {"total_fee", total_fee},
                       {"refund_fee", refund_fee}});
}

// An order of 100 fen for trade_no that expires at time_expire (yyyyMMddHHmmss).
Fields ExpiringOrder(const MiniProgramApp& app, const std::string& trade_no,
                     const std::string& time_expire) {
  Fields order = Order(app, "oExpiring", trade_no);
  // Order has signed already, so the new field calls for a new signature. An empty time_expire is
  // sent as an empty element that the signature skips, which stands for an order without expiry.
  order["time_expire"] = time_expire;
  order["sign"] = Sign(order, Key());
  return order;
}

// The time in China (UTC+8) shifted by seconds, as WeChat Pay writes it.
std::string ChinaTime(int seconds) {
  // Adding eight hours to the UTC count and formatting the sum as UTC gives China's wall clock
  // whatever the machine's time zone: 20:00:00 UTC on 1 January 2030 becomes 20300102040000. China
  // has no daylight saving time to allow for.
  std::time_t when = std::time(nullptr) + 8 * 3600 + seconds;
  std::tm fields{};
  gmtime_r(&when, &fields);
  // Fourteen digits and the closing NUL take 15 bytes, so the stamp fits and strftime does not
  // fail for lack of room.
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &fields);
  return stamp;
}

TEST_F(WeChatFakePaymentTest, CloseEndsAnUnpaidOrderForGood) {
  const MiniProgramApp& app = FakeApps().app_in;
  ASSERT_TRUE(Place(app, "oClose", "P7OPEN"));
  ASSERT_TRUE(Place(app, "oClose", "P7PAID"));
  ASSERT_TRUE(Pay("out_trade_no=P7PAID&notify=0"));
  // The cases run in this order on purpose. The close under another app must fail without touching
  // P7OPEN, the next one closes it, and the third meets an order that is already closed.
  const struct {
    MiniProgramApp app;
    std::string trade_no, result_code, err_code;
  } cases[] = {
      {FakeApps().app_3, "P7OPEN", "FAIL", "ORDERNOTEXIST"},  // placed under another app
      {app, "P7OPEN", "SUCCESS", ""},
      {app, "P7OPEN", "FAIL", "ORDERCLOSED"},
      {app, "P7PAID", "FAIL", "ORDERPAID"},
      {app, "P7NEVER", "FAIL", "ORDERNOTEXIST"},
  };
  for (const auto& c : cases) {
    const std::string raw =
        PostTo(Fake(), "/pay/closeorder", Xml(PayCall(c.app, {{"out_trade_no", c.trade_no}})));
    SCOPED_TRACE(c.trade_no + ": " + raw);
    Fields answer = ParseAnswer(raw);
    EXPECT_EQ(answer["return_code"], "SUCCESS");
    EXPECT_EQ(answer["result_code"], c.result_code);
    EXPECT_EQ(answer["err_code"], c.err_code);
    EXPECT_EQ(answer["appid"], c.app.id);
    EXPECT_EQ(answer["sign"], Sign(answer, Key()));
  }
  // Closed, it is seen so, can no longer be paid, and is not placed anew.
  EXPECT_EQ(QueryAnswer(app, "P7OPEN")["trade_state"], "CLOSED");
  // late=1 gets an expired order paid, but not a closed one: the refusal is 409 here even so.
  httplib::Result pay = Pay("out_trade_no=P7OPEN&late=1");
  ASSERT_TRUE(pay);
  EXPECT_EQ(pay->status, 409);
  EXPECT_EQ(JsonMember(pay->body, "error"), "order closed");
  Fields again = ParseAnswer(PostTo(Fake(), "/pay/unifiedorder",
                                    Xml(Order(app, "oClose", "P7OPEN", Receiver().Url()))));
  EXPECT_EQ(again["err_code"], "ORDERCLOSED");
  EXPECT_EQ(QueryAnswer(app, "P7OPEN")["trade_state"], "CLOSED");
  EXPECT_EQ(QueryAnswer(app, "P7PAID")["trade_state"], "SUCCESS");

  // A forged trade number gets a wrongly signed answer, as for every call.
  ASSERT_TRUE(Place(app, "oClose", "P7FORGE"));
  Fields forged = ParseAnswer(
      PostTo(Fake(), "/pay/closeorder", Xml(PayCall(app, {{"out_trade_no", "P7FORGE"}}))));
  // The answer claims success and is wrong in its signature alone, so a server that checks just
  // result_code would take it for real.
  EXPECT_EQ(forged["result_code"], "SUCCESS");
  EXPECT_NE(forged["sign"], Sign(forged, Key()));
}

TEST_F(WeChatFakePaymentTest, PayStepRefusesAnExpiredOrderUnlessLate) {
  const MiniProgramApp& app = FakeApps().app_zz;
  // Computed once and used for each order and comparison; a second call could fall into the next
  // second, and the time_expire in the refusal would then not match.
  const std::string past = ChinaTime(-60);
  // P8PAST comes three times. Each round places the same order again, which is accepted as long as
  // it is unpaid, and no refused pay step may change that. A late value other than 0 or 1 is a bad
  // request, 400, and not an expired order.
  const struct {
    std::string trade_no, time_expire, pay_query;
    int status;
  } cases[] = {
      {"P8FUTURE", ChinaTime(3600), "", 200},
      {"P8PAST", past, "", 409},
      {"P8PAST", past, "&late=0", 409},
      {"P8PAST", past, "&late=yes", 400},
      {"P8LATE", past, "&late=1", 200},
      {"P8NONE", "", "", 200},
  };
  for (const auto& c : cases) {
    const std::string raw = PostTo(Fake(), "/pay/unifiedorder",
                                   Xml(ExpiringOrder(app, c.trade_no, c.time_expire)));
    ASSERT_EQ(ParseAnswer(raw)["result_code"], "SUCCESS") << raw;
    httplib::Result paid = Pay("out_trade_no=" + c.trade_no + "&notify=0" + c.pay_query);
    ASSERT_TRUE(paid);
    SCOPED_TRACE(c.trade_no + c.pay_query + ": " + paid->body);
    EXPECT_EQ(paid->status, c.status);
    if (c.status == 409) {
      EXPECT_EQ(JsonMember(paid->body, "error"), "order expired");
      EXPECT_EQ(JsonMember(paid->body, "time_expire"), past);
    }
  }
  EXPECT_EQ(QueryAnswer(app, "P8PAST")["trade_state"], "NOTPAY");
  EXPECT_EQ(QueryAnswer(app, "P8LATE")["trade_state"], "SUCCESS");
  // A paid order stays paid past its expiry.
  httplib::Result again = Pay("out_trade_no=P8LATE&notify=0");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);

  // Too short, written with separators, and 14 digits with one character too many: each breaks the
  // yyyyMMddHHmmss form in another way. The order is refused when it is placed, not at the pay
  // step.
  for (const std::string bad : {"2030", "2030-01-01 10:00", "20300101100000Z"}) {
    Fields refused = ParseAnswer(
        PostTo(Fake(), "/pay/unifiedorder", Xml(ExpiringOrder(app, "P8BAD", bad))));
    EXPECT_EQ(refused["err_code"], "PARAM_ERROR") << bad;
  }
}

// A client of fake that presents certificate (none when its files are empty).
std::unique_ptr<httplib::SSLClient> ClientWithCertificate(const WeChatFake& fake,
                                                          const TestCertificate& certificate) {
  // SSLClient takes its certificate in the constructor, so the choice is made between two
  // constructors. With no certificate the client still checks the fake's, as the settings below
  // apply to both.
  auto client = certificate.cert_file.empty()
                    ? std::make_unique<httplib::SSLClient>("127.0.0.1", fake.Port())
                    : std::make_unique<httplib::SSLClient>("127.0.0.1", fake.Port(),
                                                           certificate.cert_file,
                                                           certificate.key_file);
  client->set_ca_cert_path(fake.CaFile().c_str());
  client->enable_server_certificate_verification(true);
  client->set_read_timeout(20, 0);
  return client;
}

TEST_F(WeChatFakePaymentTest, RefundsOnlyOverAConnectionWithTheMerchantCertificate) {
  const MiniProgramApp& app = FakeApps().app_in;
  ASSERT_TRUE(Place(app, "oCert", "P9CERT"));
  ASSERT_TRUE(Pay("out_trade_no=P9CERT&notify=0"));
  TempDir other_dir;
  const TestCertificate other_ca = MakeTestCa(other_dir.Path(), "other-ca");
  // MakeTestCa keeps the CA's key beside its certificate.
  std::string ca_key = Fake().CaFile();
  // Swaps the last four characters of the path, an extension such as ".pem", for ".key". With the
  // CA's own key the test can make a certificate that the right CA signed but that has run out.
  ca_key.replace(ca_key.size() - 4, 4, ".key");
  const TestCertificate test_ca{Fake().CaFile(), ca_key};
  const struct {
    std::string what;
    TestCertificate certificate;
    std::string return_code;
  } cases[] = {
      {"no certificate", {}, "FAIL"},
      {"one of another CA",
       MakeLeafCertificate(other_dir.Path(), "stranger", other_ca, {}, 30, true), "FAIL"},
      {"an expired one of the test CA",
       MakeLeafCertificate(other_dir.Path(), "expired", test_ca, {}, -1, true),
       "FAIL"},
      {"the merchant's", Fake().MerchantCertificate(), "SUCCESS"},
  };
  // The same refund is sent each time. The refused rounds must not record it, and the last one,
  // which differs in the certificate alone, is expected to succeed.
  for (const auto& c : cases) {
    httplib::Result result = ClientWithCertificate(Fake(), c.certificate)
                                 ->Post("/secapi/pay/refund",
                                        Xml(RefundOf(app, "P9CERT", "R9CERT", "100")), "text/xml");
    // An HTTP answer is expected even with a missing or unsuitable certificate: the handshake goes
    // through, and the refusal is a FAIL in the answer to this one call.
    ASSERT_TRUE(result) << c.what;
    Fields answer = ParseAnswer(result->body);
    EXPECT_EQ(answer["return_code"], c.return_code) << c.what << ": " << result->body;
  }
  // The other calls need no certificate.
  EXPECT_EQ(QueryAnswer(app, "P9CERT")["trade_state"], "REFUND");
}

TEST_F(WeChatFakePaymentTest, RefundAnswers) {
  const MiniProgramApp& app = FakeApps().app_3;
  for (const char* trade_no : {"P10PAID", "P10REFUNDFAIL2", "P10UNPAID"}) {
    ASSERT_TRUE(Place(app, "oRefund", trade_no));
  }
  // The mark stands in the openid here and in the trade number for P10REFUNDFAIL2. The digit is
  // the number of refunds that fail before one succeeds, as the cases below expect: one here, two
  // there.
  ASSERT_TRUE(Place(app, "oREFUNDFAIL1x", "P10BYOPENID"));
  for (const char* trade_no : {"P10PAID", "P10REFUNDFAIL2", "P10BYOPENID"}) {
    ASSERT_TRUE(Pay(std::string("out_trade_no=") + trade_no + "&notify=0"));
  }
  // The cases build on each other. R10A takes 60 of the 100 fen and its repetition takes nothing
  // more, so 40 are left: R10B for 41 is refused, and the same number for 40 then succeeds, since
  // a refused refund does not use up its number.
  const struct {
    std::string trade_no, refund_no, refund_fee, total_fee, result_code, err_code;
  } cases[] = {
      {"P10PAID", "R10A", "60", "100", "SUCCESS", ""},
      {"P10PAID", "R10A", "60", "100", "SUCCESS", ""},  // the same refund, not a second
      {"P10PAID", "R10A", "40", "100", "FAIL", "PARAM_ERROR"},  // its number, another fee
      {"P10PAID", "R10B", "41", "100", "FAIL", "ERROR"},        // more than the 40 left
      {"P10PAID", "R10C", "10", "99", "FAIL", "PARAM_ERROR"},   // not the fee paid
      {"P10PAID", "R10D", "0", "100", "FAIL", "PARAM_ERROR"},
      {"P10PAID", "R10E", "1.5", "100", "FAIL", "PARAM_ERROR"},
      {"P10PAID", "R10B", "40", "100", "SUCCESS", ""},
      {"P10UNPAID", "R10F", "100", "100", "FAIL", "ERROR"},
      {"P10NEVER", "R10G", "100", "100", "FAIL", "ORDERNOTEXIST"},
      {"P10REFUNDFAIL2", "R10H", "100", "100", "FAIL", "SYSTEMERROR"},
      {"P10REFUNDFAIL2", "R10H", "100", "100", "FAIL", "SYSTEMERROR"},
      {"P10REFUNDFAIL2", "R10H", "100", "100", "SUCCESS", ""},
      {"P10BYOPENID", "R10I", "100", "100", "FAIL", "SYSTEMERROR"},
      {"P10BYOPENID", "R10I", "100", "100", "SUCCESS", ""},
  };
  std::map<std::string, std::string> refund_ids;
  for (const auto& c : cases) {
    // Each call gets its own client with the merchant's certificate, because without it the answer
    // would be a FAIL in return_code and the case would not be reached.
    httplib::Result result =
        ClientWithCertificate(Fake(), Fake().MerchantCertificate())
            ->Post("/secapi/pay/refund",
                   Xml(RefundOf(app, c.trade_no, c.refund_no, c.refund_fee, c.total_fee)),
                   "text/xml");
    ASSERT_TRUE(result);
    SCOPED_TRACE(c.trade_no + " " + c.refund_no + " " + c.refund_fee + ": " + result->body);
    Fields answer = ParseAnswer(result->body);
    EXPECT_EQ(answer["return_code"], "SUCCESS");
    EXPECT_EQ(answer["result_code"], c.result_code);
    EXPECT_EQ(answer["err_code"], c.err_code);
    EXPECT_EQ(answer["sign"], Sign(answer, Key()));
    if (c.result_code == "SUCCESS") {
      EXPECT_EQ(answer["out_trade_no"], c.trade_no);
      EXPECT_EQ(answer["out_refund_no"], c.refund_no);
      EXPECT_EQ(answer["refund_fee"], c.refund_fee);
      EXPECT_TRUE(std::regex_match(answer["refund_id"], std::regex("50[0-9]{27}")));
      // emplace does not overwrite, so known points at the id of the first success for this refund
      // number. For a new number the check compares the id with itself; for the repeated R10A it
      // demands the id that was given out first.
      auto [known, fresh] = refund_ids.emplace(c.refund_no, answer["refund_id"]);
      EXPECT_EQ(answer["refund_id"], known->second);
    }
  }
  EXPECT_EQ(QueryAnswer(app, "P10PAID")["trade_state"], "REFUND");
  EXPECT_EQ(QueryAnswer(app, "P10UNPAID")["trade_state"], "NOTPAY");
}

TEST_F(WeChatFakePaymentTest, RefundQueryShowsProcessingThenTheEndState) {
  const MiniProgramApp& app = FakeApps().app_in;
  const struct {
    std::string trade_no, end_state;
  } trades[] = {
      {"P11DONE", "SUCCESS"},
      {"P11REFUNDCHANGE", "CHANGE"},
      {"P11REFUNDCLOSE", "REFUNDCLOSE"},
  };
  // The query goes through PostTo, whose client presents no certificate: asking about a refund
  // does not need one, unlike making it.
  auto query = [&](const Fields& fields) {
    return ParseAnswer(PostTo(Fake(), "/pay/refundquery", Xml(PayCall(app, fields))));
  };
  for (const auto& trade : trades) {
    SCOPED_TRACE(trade.trade_no);
    ASSERT_TRUE(Place(app, "oQuery", trade.trade_no));
    ASSERT_TRUE(Pay("out_trade_no=" + trade.trade_no + "&notify=0"));
    const std::string refund_no = "R" + trade.trade_no;
    ASSERT_EQ(ParseAnswer(ClientWithCertificate(Fake(), Fake().MerchantCertificate())
                              ->Post("/secapi/pay/refund",
                                     Xml(RefundOf(app, trade.trade_no, refund_no, "100")),
                                     "text/xml")
                              ->body)["result_code"],
              "SUCCESS");
    // The number of queries drives the state: the first one sees PROCESSING, the second the end
    // state, and the third shows that it stays. A further query for the refund put before this
    // loop would use up the PROCESSING answer.
    for (const std::string& state : {std::string("PROCESSING"), trade.end_state, trade.end_state}) {
      Fields answer = query({{"out_refund_no", refund_no}});
      EXPECT_EQ(answer["result_code"], "SUCCESS");
      EXPECT_EQ(answer["sign"], Sign(answer, Key()));
      EXPECT_EQ(answer["out_trade_no"], trade.trade_no);
      EXPECT_EQ(answer["refund_count"], "1");
      EXPECT_EQ(answer["out_refund_no_0"], refund_no);
      EXPECT_EQ(answer["refund_fee_0"], "100");
      EXPECT_EQ(answer["refund_status_0"], state);
      // The time of success belongs to refunds that arrived. It must be absent while one is in
      // process and when it ended as CHANGE or REFUNDCLOSE.
      EXPECT_EQ(answer.count("refund_success_time_0"), state == "SUCCESS" ? 1u : 0u);
    }
  }
  // By trade number, every refund of the trade is listed.
  ASSERT_TRUE(Place(app, "oQuery", "P11TWO"));
  ASSERT_TRUE(Pay("out_trade_no=P11TWO&notify=0"));
  // Twice 50 of the 100 fen, so both refunds fit. Their names in the answer end in _0 and _1,
  // numbered from zero in the order in which they were made.
  for (const char* refund_no : {"R11X", "R11Y"}) {
    ASSERT_TRUE(ClientWithCertificate(Fake(), Fake().MerchantCertificate())
                    ->Post("/secapi/pay/refund", Xml(RefundOf(app, "P11TWO", refund_no, "50")),
                           "text/xml"));
  }
  Fields both = query({{"out_trade_no", "P11TWO"}});
  EXPECT_EQ(both["refund_count"], "2");
  EXPECT_EQ(both["out_refund_no_0"], "R11X");
  EXPECT_EQ(both["out_refund_no_1"], "R11Y");

  // An unknown refund number and an unknown trade number get the same error, and the refusal is
  // signed, as it is a valid answer to a valid question.
  for (const Fields& unknown : {Fields{{"out_refund_no", "R11NEVER"}},
                                Fields{{"out_trade_no", "P11NEVER"}}}) {
    Fields answer = query(unknown);
    EXPECT_EQ(answer["result_code"], "FAIL");
    EXPECT_EQ(answer["err_code"], "REFUNDNOTEXIST");
    EXPECT_EQ(answer["sign"], Sign(answer, Key()));
  }
  // Not under another app.
  EXPECT_EQ(ParseAnswer(PostTo(Fake(), "/pay/refundquery",
                               Xml(PayCall(FakeApps().app_3, {{"out_refund_no", "R11X"}}))))
                ["err_code"],
            "REFUNDNOTEXIST");
}

// The sandbox script of scripts/run, run as scripts/run runs it.
class SandboxScriptTest : public ::testing::Test {
 protected:
  // Runs after the members are made, so secrets_ already has its path. Writing the file here means
  // each test can pass it to start without further preparation.
  SandboxScriptTest() { WritePrivateFile(secrets_, FakeSecretsText(FakeApps())); }
  // Stops the sandbox even when a failed ASSERT has left the test early, so that no background
  // process stays behind. dir_ still exists at this point, because members are destroyed after the
  // destructor's body.
  ~SandboxScriptTest() override { Sandbox({"stop", "--dir", wechat_}); }

  // Runs the sandbox with arguments, its standard input from in_file; its exit status,
  // with what it printed in out_ and err_.
  int Sandbox(const std::vector<std::string>& arguments, const std::string& in_file = "/dev/null") {
    // Each run writes to the same out_ and err_, so a test has to look at them before its next
    // call. By default the input is empty, which is what a start without secrets gets.
    return RunToEnd(SourceDir() + "/tests/fakes/sandbox", arguments, dir_.Path(), &out_, &err_,
                    20000, in_file);
  }

  // start's command line with extra words after it.
  std::vector<std::string> Start(const std::vector<std::string>& extra = {}) const {
    // No secret is among these words: they go in through standard input. Extra words come last, so
    // a refusal case adds to an otherwise complete command.
    std::vector<std::string> arguments{"start", "--dir", wechat_, "--binary", WechatFakeBinary(),
                                       "--merchant-id", FakeApps().merchant_id};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
  }

  // A client of the sandbox in wechat_ that trusts only its CA.
  std::unique_ptr<httplib::SSLClient> Client() const {
    // The port is read from the file the running sandbox keeps, so this is of use only after a
    // successful start. A missing file would give port 0, to which no connection succeeds.
    auto client = std::make_unique<httplib::SSLClient>(
        "127.0.0.1", std::atoi(ReadFile(wechat_ + "/port").c_str()));
    client->set_ca_cert_path((wechat_ + "/ca.pem").c_str());
    client->enable_server_certificate_verification(true);
    return client;
  }

  // Has to be declared before wechat_ and secrets_: members are initialised in the order of
  // declaration, and both of those call dir_.
  TempDir dir_;
  const std::string wechat_ = dir_.File("wechat");
  const std::string secrets_ = dir_.File("secrets.in");  // start's standard input
  std::string out_, err_;
};

TEST_F(SandboxScriptTest, PayPaysAHeldOrderAndRefusesOthers) {
  const MiniProgramApp& app = FakeApps().app_in;
  // No start has been run, so pay has to say so and exit with 1. This must come before the start
  // below, which the rest of the test relies on.
  EXPECT_EQ(Sandbox({"pay", "--dir", wechat_, "--trade", "B1"}), 1);
  EXPECT_NE(err_.find("no sandbox runs"), std::string::npos) << err_;

  ASSERT_EQ(Sandbox(Start(), secrets_), 0) << err_;
  std::unique_ptr<httplib::SSLClient> client = Client();
  auto ask = [&](const std::string& path, const Fields& fields) {
    httplib::Result result = client->Post(path.c_str(), Xml(fields), "text/xml");
    return ParseAnswer(result ? result->body : "");
  };
  // The notify_url leads to a port where no receiver is set up. The pay command is expected to
  // succeed all the same, as it reports the payment and not whether its notification got through.
  Fields order = Order(app, "oSandbox", "B1SANDBOX", "http://127.0.0.1:1/wxpay/pay.php");
  ASSERT_EQ(ask("/pay/unifiedorder", order)["result_code"], "SUCCESS");
  EXPECT_EQ(ask("/pay/orderquery", Query(app, "B1SANDBOX"))["trade_state"], "NOTPAY");

  // Paying 90 for an order of 100 shows that --fee reaches the fake; the query afterwards confirms
  // that the fee was recorded and not just printed.
  ASSERT_EQ(Sandbox({"pay", "--dir", wechat_, "--trade", "B1SANDBOX", "--fee", "90"}), 0) << err_;
  EXPECT_EQ(JsonMember(out_, "total_fee"), "90") << out_;
  EXPECT_EQ(JsonMember(out_, "notify"), "true") << out_;
  Fields paid = ask("/pay/orderquery", Query(app, "B1SANDBOX"));
  EXPECT_EQ(paid["trade_state"], "SUCCESS");
  EXPECT_EQ(paid["total_fee"], "90");

  EXPECT_EQ(Sandbox({"pay", "--dir", wechat_, "--trade", "B1NEVER"}), 1);
  EXPECT_NE(err_.find("unknown trade B1NEVER"), std::string::npos) << err_;
}

TEST_F(SandboxScriptTest, LatePaymentsClosedOrdersAndRefundsWithItsMerchantCertificate) {
  const MiniProgramApp& app = FakeApps().app_in;
  ASSERT_EQ(Sandbox(Start(), secrets_), 0) << err_;
  std::unique_ptr<httplib::SSLClient> client = Client();
  // The client is a parameter, so that the same refund can be sent first without and then with the
  // merchant's certificate.
  auto ask = [&](httplib::SSLClient& to, const std::string& path, const Fields& fields) {
    httplib::Result result = to.Post(path.c_str(), Xml(fields), "text/xml");
    return ParseAnswer(result ? result->body : "");
  };
  const std::string expiry = ChinaTime(-120);
  ASSERT_EQ(ask(*client, "/pay/unifiedorder", ExpiringOrder(app, "B3LATE", expiry))["result_code"],
            "SUCCESS");
  // The refusal must leave the order unpaid but open, because the same trade is paid with --late
  // right after.
  EXPECT_EQ(Sandbox({"pay", "--dir", wechat_, "--trade", "B3LATE"}), 1);
  EXPECT_NE(err_.find("order B3LATE expired at " + expiry + " (China time); --late pays it"),
            std::string::npos)
      << err_;
  ASSERT_EQ(Sandbox({"pay", "--dir", wechat_, "--trade", "B3LATE", "--late"}), 0) << err_;
  EXPECT_EQ(JsonMember(out_, "out_trade_no"), "B3LATE") << out_;
  EXPECT_EQ(ask(*client, "/pay/orderquery", Query(app, "B3LATE"))["trade_state"], "SUCCESS");

  ASSERT_EQ(ask(*client, "/pay/unifiedorder", Order(app, "oSandbox", "B3SHUT"))["result_code"],
            "SUCCESS");
  ASSERT_EQ(ask(*client, "/pay/closeorder", PayCall(app, {{"out_trade_no", "B3SHUT"}}))
                ["result_code"],
            "SUCCESS");
  // --late is given here to show that it lifts an expiry and not a close. The message names the
  // close, so the two causes can be told apart.
  EXPECT_EQ(Sandbox({"pay", "--dir", wechat_, "--trade", "B3SHUT", "--late"}), 1);
  EXPECT_NE(err_.find("order B3SHUT is closed"), std::string::npos) << err_;

  // The merchant certificate start made is the one its refunds take.
  const Fields refund = RefundOf(app, "B3LATE", "R3LATE", "100");
  // Sent without a certificate first. This must fail without recording the refund, so that the
  // success below is due to the certificate.
  EXPECT_EQ(ask(*client, "/secapi/pay/refund", refund)["return_code"], "FAIL");
  // Built from the two files in the sandbox's directory, which is how a server set up for this
  // sandbox would get its certificate and key.
  httplib::SSLClient merchant("127.0.0.1", std::atoi(ReadFile(wechat_ + "/port").c_str()),
                              wechat_ + "/apiclient_cert.pem", wechat_ + "/apiclient_key.pem");
  merchant.set_ca_cert_path((wechat_ + "/ca.pem").c_str());
  merchant.enable_server_certificate_verification(true);
  EXPECT_EQ(ask(merchant, "/secapi/pay/refund", refund)["result_code"], "SUCCESS");
  EXPECT_EQ(ModeOf(wechat_ + "/apiclient_key.pem"), 0600);
  // Given the APIv3 key, start made WeChat Pay's keys for v3 too; the private ones private.
  EXPECT_EQ(ModeOf(wechat_ + "/wechatpay_key.pem"), 0600);
  EXPECT_EQ(ModeOf(wechat_ + "/platform_key.pem"), 0600);
  // rfind with start position 0 can match at the very beginning only, so this tests for a prefix.
  EXPECT_EQ(ReadFile(wechat_ + "/public_key_id").rfind("PUB_KEY_ID_", 0), 0u);
}

// ps shows every user each process's command line: the secrets reach the fake through
// standard input and a private file only.
TEST_F(SandboxScriptTest, StartKeepsTheSecretsOffCommandLines) {
  const MiniProgramApp& app = FakeApps().app_3;
  struct Refusal {
    std::vector<std::string> arguments;
    std::string in_file, says;
  };
  // The first two cases do offer good secrets on standard input, so they are refused for the
  // option alone; the third has a proper command line and lacks the input.
  const Refusal refusals[] = {
      {Start({"--app", app.id + ":" + app.secret}), secrets_, "--app is refused"},
      {Start({"--merchant-key", Key()}), secrets_, "--merchant-key is refused"},
      {Start(), "/dev/null", "no secrets on standard input"},
  };
  for (const Refusal& refusal : refusals) {
    EXPECT_EQ(Sandbox(refusal.arguments, refusal.in_file), 1) << refusal.says;
    EXPECT_NE(err_.find(refusal.says), std::string::npos) << err_;
    // The pid file is what a started fake leaves, so its absence shows that the refusal came
    // before a process was launched. It also keeps the later start from meeting a running sandbox.
    EXPECT_FALSE(std::filesystem::exists(wechat_ + "/wechat_fake.pid")) << refusal.says;
  }

  ASSERT_EQ(Sandbox(Start(), secrets_), 0) << err_;
  const pid_t pid = std::atoi(ReadFile(wechat_ + "/wechat_fake.pid").c_str());
  const std::string command_line = CommandLine(pid);
  EXPECT_NE(command_line.find("--secrets-file " + wechat_ + "/secrets"), std::string::npos)
      << command_line;
  for (const std::string& secret : Secrets()) {
    EXPECT_EQ(command_line.find(secret), std::string::npos) << command_line;
  }
  EXPECT_EQ(ModeOf(wechat_ + "/secrets"), 0600);
  // A session of its own: a Ctrl-C for scripts/run's process group does not reach it.
  EXPECT_EQ(getsid(pid), pid);

  // The secrets reached the fake: a login with one of them succeeds, and is logged
  // without it.
  httplib::Result login = Client()->Get("/sns/jscode2session?appid=" + app.id + "&secret=" +
                                       app.secret + "&js_code=B2&grant_type=authorization_code");
  ASSERT_TRUE(login);
  EXPECT_NE(login->body.find("\"openid\":\"o_" + app.id + "_B2\""), std::string::npos)
      << login->body;
  const std::string log = ReadFile(wechat_ + "/requests.log");
  // Finding the login in the log first makes the search for secrets meaningful, as an empty log
  // would hold none.
  EXPECT_NE(log.find("js_code=B2"), std::string::npos) << log;
  for (const std::string& secret : Secrets()) EXPECT_EQ(log.find(secret), std::string::npos);
  EXPECT_EQ(ModeOf(wechat_ + "/requests.log"), 0600);

  ASSERT_EQ(Sandbox({"stop", "--dir", wechat_}), 0) << err_;
  EXPECT_FALSE(std::filesystem::exists(wechat_ + "/secrets"));
  // Signal 0 is not delivered; kill just reports whether the process exists. A result other than 0
  // means the fake has ended by the time stop returns.
  EXPECT_NE(kill(pid, 0), 0);
}

// A TCP listener on 127.0.0.1 that takes connections and never answers: a receiver
// that hangs.
class SilentListener {
 public:
  // The zeroed address leaves the port at 0, so the system picks a free one, and getsockname then
  // writes the chosen port into the same struct. The conditions are tried in order and stop at the
  // first failure, so no call is made on a socket that could not be opened.
  SilentListener() : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (socket_ < 0 || bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(socket_, 4) != 0 ||
        getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      if (socket_ >= 0) close(socket_);  // no destructor runs for a throwing constructor
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    // The port comes back in network byte order and has to be turned round before it can go into a
    // URL.
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() {
    // The accepted connection is held open until here. Closing it earlier would tell the sender
    // that no answer will come, and it would no longer be left hanging.
    if (accepted_ >= 0) close(accepted_);
    if (socket_ >= 0) close(socket_);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  int Port() const { return port_; }

  // Waits at most timeout_ms each for a connection and for its first bytes: true once
  // a request has come in, and goes unanswered.
  bool WaitForRequest(int timeout_ms) {
    // poll gives 1 when the one socket is ready and 0 when the time is up. A pending connection
    // makes a listening socket readable, so accept does not block afterwards.
    pollfd listening{socket_, POLLIN, 0};
    if (poll(&listening, 1, timeout_ms) != 1) return false;
    accepted_ = accept(socket_, nullptr, nullptr);
    // Waiting for bytes as well makes sure the sender has gone past connecting and is now waiting
    // for the answer. The bytes are left unread. accepted_ has room for one connection, so this is
    // meant for one call per listener.
    pollfd connection{accepted_, POLLIN, 0};
    return accepted_ >= 0 && poll(&connection, 1, timeout_ms) == 1;
  }

 private:
  int socket_;
  int accepted_ = -1;
  int port_ = 0;
};

// The program itself: start-up failures, its request log file, and clean stops with a
// request stalled or a notification under way.
class WeChatFakeProgramTest : public ::testing::Test {
 protected:
  // The secrets carry a mark, so a test can tell that no message quotes one.
  static constexpr char kAppId[] = "wx5b3e90d1c7a24f68";
  // The mark is "Zq9". RefusesToStartWithoutWhatItNeeds searches the messages for just that, so a
  // secret added to one of its cases has to start with it too; the app id goes without, as it is
  // not secret.
  static constexpr char kSecret[] = "Zq9-app-secret";
  static constexpr char kMerchantKey[] = "Zq9-merchant-key";

  // Writes the secrets file, as a person might (a comment, a blank line, tabs, a CRLF
  // line end), and returns the command line of a fake that reads it.
  std::vector<std::string> Arguments(const std::string& cert, const std::string& key) {
    // The file is written anew on each call. MakesTheRequestLogPrivate later logs in with this app
    // and secret, which works only if the "\r" before the line end is not taken as part of the
    // secret.
    WritePrivateFile(dir_.File("secrets"), std::string("# the sandbox's accounts\n\napp\t") +
                                               kAppId + "  " + kSecret + "\r\nmerchant-key " +
                                               kMerchantKey + "\n");
    // Port 0 lets the system choose, and Client() finds the choice in the port file. The order
    // counts as well: a test removes the secrets option by erasing from "--secrets-file" up to
    // "--merchant-id", so nothing else may come between them.
    return {"--port", "0", "--port-file", dir_.File("port"), "--cert", cert, "--key", key,
            "--secrets-file", dir_.File("secrets"), "--merchant-id", "1590274316",
            "--request-log", dir_.File("requests.log")};
  }

  // A test CA's certificate for 127.0.0.1, made in dir_.
  TestCertificate ServerCertificate() {
    // ca_ is kept because Client() trusts it, so this has to be called before Client(). The
    // server's certificate is made out for the IP address that Client() connects to.
    ca_ = MakeTestCa(dir_.Path(), "ca");
    return MakeLeafCertificate(dir_.Path(), "server", ca_, {"IP:127.0.0.1"});
  }

  // A client of a fake started in dir_, trusting the CA of ServerCertificate().
  std::unique_ptr<httplib::SSLClient> Client() {
    auto client = std::make_unique<httplib::SSLClient>(
        "127.0.0.1", std::atoi(ReadFile(dir_.File("port")).c_str()));
    client->set_ca_cert_path(ca_.cert_file.c_str());
    client->enable_server_certificate_verification(true);
    return client;
  }

  TempDir dir_;
  TestCertificate ca_;
};

TEST_F(WeChatFakeProgramTest, RefusesToStartWithoutWhatItNeeds) {
  const std::string good = std::string("app ") + kAppId + " " + kSecret + "\nmerchant-key " +
                           kMerchantKey + "\n";
  // A good command line but for its secrets file: path, or name written with text and
  // then given mode.
  auto secrets_at = [&](const std::string& path) {
    std::vector<std::string> arguments = Arguments("c.pem", "k.pem");
    *(std::find(arguments.begin(), arguments.end(), "--secrets-file") + 1) = path;
    return arguments;
  };
  auto secrets = [&](const std::string& name, const std::string& text, mode_t mode) {
    // The mode is set after writing, so a file that is to be read-only or open to others can still
    // be created in the usual way.
    const std::string path = dir_.Write(name, text);
    chmod(path.c_str(), mode);
    return secrets_at(path);
  };
  auto plus = [&](const std::vector<std::string>& extra) {
    // No test writes c.pem or k.pem. The cases that use these names expect an error about
    // something else, so that error has to come before the certificate is loaded.
    std::vector<std::string> arguments = Arguments("c.pem", "k.pem");
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
  };
  std::vector<std::string> no_secrets = Arguments("c.pem", "k.pem");
  // The end of an erased range is not part of it, so this takes out the option and its value and
  // leaves "--merchant-id" in place.
  no_secrets.erase(std::find(no_secrets.begin(), no_secrets.end(), "--secrets-file"),
                   std::find(no_secrets.begin(), no_secrets.end(), "--merchant-id"));
  std::vector<std::string> flag_with_value = Arguments("c.pem", "k.pem");
  // --notify takes no value, so "yes" is read as the next option and refused as unknown.
  flag_with_value.insert(flag_with_value.begin(), {"--notify", "yes"});
  // A good command line but for its client CA.
  const TestCertificate server = ServerCertificate();
  auto client_ca = [&](const std::string& path) {
    std::vector<std::string> arguments = Arguments(server.cert_file, server.key_file);
    arguments.insert(arguments.end(), {"--client-ca", path});
    return arguments;
  };

  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::string says;
  };
  const Case cases[] = {
      {"no secrets file", no_secrets, 2, "--secrets-file is required"},
      {"app secret on the command line", plus({"--app", std::string(kAppId) + ":Zq9-cli"}), 2,
       "--app is refused: on the command line a secret is visible to every local user"},
      {"merchant key on the command line", plus({"--merchant-key", "Zq9-cli"}), 2,
       "write \"merchant-key KEY\" in a file of mode 0600 and pass --secrets-file FILE"},
      {"unknown option", {"--cert", "c", "--colour", "red"}, 2, "unknown option --colour"},
      {"bad port", {"--port", "70000"}, 2, "--port wants a number"},
      {"flag given a value", flag_with_value, 2, "unknown option yes"},
      {"secrets open to all", secrets("open", good, 0644), 1,
       "has mode 0644, open to group or others; it must be mode 0600 or stricter"},
      {"secrets open to the group", secrets("group", good, 0640), 1, "has mode 0640"},
      {"secrets file missing", secrets_at(dir_.File("gone")), 1,
       "cannot open secrets file " + dir_.File("gone")},
      {"no app line", secrets("no-app", "merchant-key Zq9-k\n", 0600), 1,
       "has no \"app ID SECRET\" line"},
      {"no merchant key line", secrets("no-key", "app wx1 Zq9-s\n", 0400), 1,
       "has no \"merchant-key KEY\" line"},
      {"a word too many", secrets("extra", "# ok\napp wx1 Zq9-s more\nmerchant-key Zq9-k\n", 0600),
       1, "line 2: want \"app ID SECRET\", \"merchant-key KEY\" or \"v3-key KEY\""},
      {"merchant key twice", secrets("twice", good + "merchant-key Zq9-other\n", 0600), 1,
       "line 3: merchant-key is given twice"},
      {"missing certificate", Arguments(dir_.File("none.pem"), dir_.File("none.key")), 1,
       "cannot load certificate"},
      {"missing client CA", client_ca(dir_.File("none-ca.pem")), 1,
       "cannot load the client CA " + dir_.File("none-ca.pem")},
      {"client CA that is no certificate", client_ca(dir_.Write("notes.txt", "notes\n")), 1,
       "cannot load the client CA " + dir_.File("notes.txt")},
  };
  for (const Case& c : cases) {
    std::string err;
    EXPECT_EQ(RunToEnd(WechatFakeBinary(), c.arguments, dir_.Path(), nullptr, &err), c.status)
        << c.name << ": " << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << c.name << ": " << err;
    // Checked for each case, as messages that quote the offending line or option are the likely
    // place for a secret to slip out.
    EXPECT_EQ(err.find("Zq9"), std::string::npos) << c.name << " quotes a secret: " << err;
  }
}

// The log of an older fake may be open to everyone: it is made private before anything
// is written to it, and kept.
TEST_F(WeChatFakeProgramTest, MakesTheRequestLogPrivate) {
  // The line and the open mode stand for what an earlier run left behind. Both are set up before
  // the fake starts, since the test is about what start-up does with a file it finds.
  const std::string log_file = dir_.Write("requests.log", "{\"path\":\"/before\"}\n");
  chmod(log_file.c_str(), 0644);
  TestCertificate server = ServerCertificate();
  ChildProcess fake(WechatFakeBinary(), Arguments(server.cert_file, server.key_file),
                    dir_.Path());
  ASSERT_TRUE(fake.WaitForOutput("listening", 10000)) << fake.Stderr();
  // "listening" has been printed and no request sent yet, so the mode was put right during
  // start-up.
  EXPECT_EQ(ModeOf(log_file), 0600);

  // The secrets file's comment, blank line, tabs and CRLF were read as meant.
  httplib::Result login = Client()->Get(std::string("/sns/jscode2session?appid=") + kAppId +
                                        "&secret=" + kSecret + "&js_code=L1");
  ASSERT_TRUE(login);
  EXPECT_NE(login->body.find("\"openid\":\"o_"), std::string::npos) << login->body;
  const std::string log = ReadFile(log_file);
  // The text still begins with the old line, so the fake added to the file and did not start it
  // afresh.
  EXPECT_EQ(log.rfind("{\"path\":\"/before\"}\n", 0), 0u) << log;
  EXPECT_NE(log.find("&secret=***&js_code=L1"), std::string::npos) << log;
  EXPECT_EQ(log.find(kSecret), std::string::npos) << log;
}

TEST_F(WeChatFakeProgramTest, StopsCleanlyWhileARequestStalls) {
  TestCertificate server = ServerCertificate();
  ChildProcess fake(WechatFakeBinary(), Arguments(server.cert_file, server.key_file),
                    dir_.Path());
  ASSERT_TRUE(fake.WaitForOutput("listening", 10000)) << fake.Stderr();

  std::unique_ptr<httplib::SSLClient> client = Client();
  // Much longer than the stop may take, so that the client does not hang up first: the stall has
  // to be ended by the fake's stop.
  client->set_read_timeout(60, 0);
  // Get blocks until the stall ends, so it needs a thread of its own while the test watches the
  // log and sends the signal.
  std::thread stalled([&] {
    client->Get(std::string("/sns/jscode2session?appid=") + kAppId + "&secret=" + kSecret +
                "&js_code=STALL");
  });
  // Stop once the stalled request has arrived.
  for (int i = 0; i < 500 && ReadFile(dir_.File("requests.log")).find("STALL") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  fake.Signal(SIGTERM);
  // An EXPECT and not an ASSERT: leaving the function here would destroy stalled while it is
  // joinable, which ends the program. The join below returns once the fake's end has closed the
  // connection.
  EXPECT_EQ(fake.Wait(10000), 0) << fake.Stderr();
  stalled.join();
}

TEST_F(WeChatFakeProgramTest, StopAbandonsANotificationUnderWay) {
  // Made first, so it outlives the fake and the connection stays open and unanswered throughout
  // the stop.
  SilentListener receiver;
  TestCertificate server = ServerCertificate();
  std::vector<std::string> arguments = Arguments(server.cert_file, server.key_file);
  arguments.insert(arguments.begin(), "--notify");  // a flag among options with values
  ChildProcess fake(WechatFakeBinary(), arguments, dir_.Path());
  ASSERT_TRUE(fake.WaitForOutput("listening", 10000)) << fake.Stderr();

  const std::string notify_url =
      "http://127.0.0.1:" + std::to_string(receiver.Port()) + "/wxpay/pay.php";
  // Written out because Order() uses the accounts of FakeApps(), while this fake knows just kAppId
  // and kMerchantKey. The merchant number has to be the one in Arguments().
  Fields order = {{"appid", kAppId},               {"body", "enroll"},
                  {"mch_id", "1590274316"},        {"nonce_str", "n0nce"},
                  {"notify_url", notify_url},      {"openid", "oStop"},
                  {"out_trade_no", "S1"},          {"total_fee", "100"},
                  {"trade_type", "JSAPI"}};
  order["sign"] = Sign(order, kMerchantKey);
  {
    httplib::Result placed = Client()->Post("/pay/unifiedorder", Xml(order), "text/xml");
    ASSERT_TRUE(placed);
    ASSERT_NE(placed->body.find("prepay_id"), std::string::npos) << placed->body;
  }  // closed: the stop would wait for a kept connection
  // The signal must not be sent before the notification is under way, or the test would show no
  // more than an idle fake stopping.
  ASSERT_TRUE(receiver.WaitForRequest(10000));
  fake.Signal(SIGTERM);
  // Within the fake's own stop limit of 3 s, not after waiting out the receiver.
  EXPECT_EQ(fake.Wait(3500), 0) << fake.Stderr();
}

}  // namespace
}  // namespace ludora::testing
