// Tests of configuration loading: defaults, refusal of bad files with the key named,
// resolution of relative paths, masking of secrets, and the sample configuration.
#include "app/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_certs.h"
#include "support/test_paths.h"

namespace ludora {
namespace {

namespace fs = std::filesystem;

// A private temporary folder for the files of one test, removed afterwards.
class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the pattern has to be a string of its own
    // that can be written to.
    std::string pattern = (fs::temp_directory_path() / "ludora-config-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // The loader normalises the paths it resolves, and the tests compare paths as text, so the
    // folder's own path has to be in normal form too.
    dir_ = fs::path(pattern).lexically_normal();
  }

  void TearDown() override {
    std::error_code ignored;
    // The overload with an error code doesn't throw, so a failed removal cannot turn a finished
    // test into a failed one.
    fs::remove_all(dir_, ignored);
  }

  // Writes text to name inside the folder (creating subfolders) and returns its path.
  std::string Write(const std::string& name, const std::string& text) {
    const fs::path path = dir_ / name;
    fs::create_directories(path.parent_path());
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before the caller loads the file.
    std::ofstream(path) << text;
    return path.string();
  }

  // The file always has the same name in the same folder, so a second call in one test replaces
  // the first text, and relative paths in it resolve against dir_. config_ is not reset between
  // calls, which the refusal tests rely on to see whether a failed load touched it.
  bool Load(const std::string& text) {
    return LoadConfig(Write("ludora.toml", text), &config_, &error_);
  }

  std::string In(const std::string& relative) const { return (dir_ / relative).string(); }

  fs::path dir_;
  Config config_;
  std::string error_;
};

// ---- Defaults ----

using ConfigDefaultsTest = ConfigFileTest;

TEST_F(ConfigDefaultsTest, EmptyFileGivesTheDefaultsResolvedAgainstItsFolder) {
  ASSERT_TRUE(Load("")) << error_;
  // The comparison covers every field but would also pass if a default itself had changed, since
  // both sides would change together. The literal values below pin the ones that matter.
  EXPECT_TRUE(config_ == DefaultConfig(dir_.string())) << DescribeConfig(config_);
  EXPECT_EQ(config_.server.port, 1968);
  EXPECT_EQ(config_.log.requests, In("var/log/loglog.txt"));
  EXPECT_EQ(config_.log.errors, In("var/log/loglogerr.txt"));
  EXPECT_EQ(config_.store.root, In("var/ftp"));
  EXPECT_EQ(config_.wechat.app_zz.id, "wx0e6c2f94b81d7a35");
  EXPECT_EQ(config_.database.password, "");
  EXPECT_EQ(config_.pay.merchant_key, "");
}

TEST_F(ConfigDefaultsTest, MissingKeysKeepTheirDefaults) {
  ASSERT_TRUE(Load("[server]\nport = 0\n[wechat.app_3]\nsecret = \"s\"\n")) << error_;
  Config expected = DefaultConfig(dir_.string());
  // Port 0 is a valid setting and differs from a missing key, so it must replace the default 1968.
  // The other keys of [server] and the id beside the secret have to keep theirs.
  expected.server.port = 0;
  expected.wechat.app_3.secret = "s";
  EXPECT_TRUE(config_ == expected) << DescribeConfig(config_);
}

TEST(ConfigDefaults, RelativeBaseFolderBecomesAbsoluteAndNormal) {
  // The base loses its "a/.." step and its trailing slash before var/ftp is appended: /srv/a/../b/
  // becomes /srv/b. The relative base in the next check is taken from the working folder of the
  // process.
  EXPECT_EQ(DefaultConfig("/srv/a/../b/").store.root, "/srv/b/var/ftp");
  EXPECT_EQ(DefaultConfig("here").log.requests,
            (fs::current_path() / "here/var/log/loglog.txt").string());
}

// ---- Refusals ----

struct BadFile {
  // The whole text of a configuration file, with a single fault in it.
  const char* toml;
  const char* error;  // the start of the expected message
};

const BadFile kBadFiles[] = {
    {"[server]\nfrobnicate = 1", "server.frobnicate: unknown key"},
    {"port = 1968", "port: unknown key"},
    {"[frob]\nx = 1", "frob: unknown table"},
    {"[wechat.app_in]\nid = \"x\"\nextra = \"y\"", "wechat.app_in.extra: unknown key"},
    {"[wechat.app_xx]\nid = \"x\"", "wechat.app_xx: unknown table"},
    {"\"server.port\" = 5", "\"server.port\": unknown key"},
    {"[database]\nport = \"3306\"", "database.port: expected an integer, got a string"},
    {"[server]\nport = 1968.0", "server.port: expected an integer, got a float"},
    {"[database]\nhost = 127", "database.host: expected a string, got an integer"},
    {"[pay]\nmerchant_key = true", "pay.merchant_key: expected a string, got a boolean"},
    {"server = 5", "server: expected a table, got an integer"},
    {"wechat = { app_in = \"x\" }", "wechat.app_in: expected a table, got a string"},
    {"[server.port]\nx = 1", "server.port: expected an integer, got a table"},
    {"[[server]]\nport = 1", "server: expected a table, got an array"},
    {"[server]\nport = 70000", "server.port: must be 0 to 65535, got 70000"},
    {"[server]\nport = -1", "server.port: must be 0 to 65535, got -1"},
    {"[server]\nbacklog = 0", "server.backlog: must be at least 1, got 0"},
    {"[server]\nbacklog = 3000000000",
     "server.backlog: must be at most 2147483647, got 3000000000"},
    {"[server]\nmax_workers = 0", "server.max_workers: must be 1 to 4096, got 0"},
    {"[server]\nread_timeout_s = 0", "server.read_timeout_s: must be 1 to 86400"},
    {"[server]\nsend_timeout_s = 0", "server.send_timeout_s: must be 1 to 86400"},
    {"[server]\nread_timeout_s = 3000000", "server.read_timeout_s: must be 1 to 86400"},
    {"[server]\nshutdown_grace_s = -1", "server.shutdown_grace_s: must be 0 to 86400"},
    {"[server]\naddress = \"localhost\"", "server.address: must be \"\" or a dotted IPv4"},
    {"[server]\naddress = \"1.2.3\"", "server.address: must be \"\" or a dotted IPv4"},
    {"[log]\nmonitor = \"window\"", "log.monitor: must be \"console\" or \"none\", got \"window\""},
    {"[log]\nrequests = \"\"", "log.requests: must not be empty"},
    {"[log]\nerrors = \"\"", "log.errors: must not be empty"},
    {"[database]\nport = 0", "database.port: must be 1 to 65535, got 0"},
    {"[database]\nport = 65536", "database.port: must be 1 to 65535, got 65536"},
    {"[database]\nhost = \"\"", "database.host: must not be empty"},
    {"[database]\nuser = \"\"", "database.user: must not be empty"},
    {"[database]\nhosts = \"db1:3306,,db2:3306\"",
     "database.hosts: must be \"HOST:PORT\" entries separated by commas, got "
     "\"db1:3306,,db2:3306\": entry 2 is empty"},
    {"[database]\nhosts = \"db1:3306, \"", "database.hosts: must be \"HOST:PORT\" entries "
     "separated by commas, got \"db1:3306, \": entry 2 is empty"},
    {"[database]\nhosts = \",db1:3306\"", "database.hosts: must be \"HOST:PORT\" entries "
     "separated by commas, got \",db1:3306\": entry 1 is empty"},
    {"[database]\nhosts = \"db1:3306,db2\"", "database.hosts: must be \"HOST:PORT\" entries "
     "separated by commas, got \"db1:3306,db2\": \"db2\" has no port"},
    {"[database]\nhosts = \"db1:\"", "database.hosts: must be \"HOST:PORT\" entries separated "
     "by commas, got \"db1:\": \"db1:\" has no port from 1 to 65535"},
    {"[database]\nhosts = \"db1:x\"", "database.hosts: must be "},
    {"[database]\nhosts = \"db1:0\"", "database.hosts: must be "},
    {"[database]\nhosts = \"db1:65536\"", "database.hosts: must be "},
    {"[database]\nhosts = \"db1:-1\"", "database.hosts: must be "},
    {"[database]\nhosts = \":3306\"", "database.hosts: must be \"HOST:PORT\" entries separated "
     "by commas, got \":3306\": \":3306\" has no host name"},
    {"[database]\nhosts = \"db 1:3306\"", "database.hosts: must be "},
    {"[database]\nhosts = \"::1:3306\"", "database.hosts: must be "},
    {"[database]\nhosts = 3306", "database.hosts: expected a string, got an integer"},
    {"[database]\nhosts = \"db1:3306\"\nsocket = \"db.sock\"",
     "database.hosts: cannot be used together with database.socket"},
    {"[store]\nroot = \"\"", "store.root: must not be empty"},
    {"[store]\ntext_encoding = \"NO-SUCH-CODE\"", "store.text_encoding: unknown text encoding"},
    {"[tls]\nca_file = \"missing.pem\"", "tls.ca_file: cannot read "},
    {"[tls]\nca_file = \".\"", "tls.ca_file: cannot read "},
    {"[tls]\nclient_cert_dir = \"missing\"", "tls.client_cert_dir: cannot open "},
    {"[tls]\nclient_cert_dir = \"ludora.toml\"", "tls.client_cert_dir: "},
    {"[wechat]\napi_base = \"http://api.weixin.qq.com\"", "wechat.api_base: must start with"},
    {"[wechat]\napi_base = \"https://:8443\"", "wechat.api_base: has no host name"},
    {"[pay]\napi_base = \"https://\"", "pay.api_base: has no host name"},
    {"[wechat]\ntimeout_s = 0", "wechat.timeout_s: must be 1 to 86400"},
    {"[pay]\ntimeout_s = 0", "pay.timeout_s: must be 1 to 86400"},
    {"[wechat.app_3]\nid = \"\"", "wechat.app_3.id: must not be empty"},
    {"[pay]\npublic_ip = \"\"", "pay.public_ip: must be a dotted IPv4 address"},
    {"[pay]\npublic_ip = \"example.com\"", "pay.public_ip: must be a dotted IPv4 address"},
    {"[server]\ntrusted_proxies = \"10.0.0.1,,10.0.0.2\"",
     "server.trusted_proxies: must be \"\" or IPv4 and IPv6 addresses separated by commas, got "
     "\"10.0.0.1,,10.0.0.2\": entry 2 is empty"},
    {"[server]\ntrusted_proxies = \"127.0.0.1, nginx\"",
     "server.trusted_proxies: must be \"\" or IPv4 and IPv6 addresses separated by commas, got "
     "\"127.0.0.1, nginx\": \"nginx\" is no IPv4 or IPv6 address"},
    {"[server]\ntrusted_proxies = \"127.0.0.1,[::1]\"",
     "server.trusted_proxies: must be \"\" or IPv4 and IPv6 addresses separated by commas, got "
     "\"127.0.0.1,[::1]\": \"[::1]\" is no IPv4 or IPv6 address"},
    {"[server]\ntrusted_proxies = \"::1,fe80::1%eth0\"",
     "server.trusted_proxies: must be \"\" or IPv4 and IPv6 addresses separated by commas, got "
     "\"::1,fe80::1%eth0\": \"fe80::1%eth0\" is no IPv4 or IPv6 address"},
    {"[server]\ntrusted_proxies = \"::1 127.0.0.1\"",
     "server.trusted_proxies: must be \"\" or IPv4 and IPv6 addresses separated by commas, got "
     "\"::1 127.0.0.1\": \"::1 127.0.0.1\" is no IPv4 or IPv6 address"},
    {"[server]\nproxy_protocol = 1", "server.proxy_protocol: expected a boolean, got an integer"},
    {"[server]\nproxy_protocol = true", "server.proxy_protocol: needs server.trusted_proxies"},
    {"[log]\nmask_personal = \"no\"", "log.mask_personal: expected a boolean, got a string"},
    {"[log]\nformat = \"xml\"", "log.format: must be \"text\" or \"json\", got \"xml\""},
    {"[pay]\nnotify_listen = \"8090\"", "pay.notify_listen: must be \"\" or \"ADDRESS:PORT\""},
    {"[pay]\nnotify_listen = \"localhost:8090\"", "pay.notify_listen: must be \"\" or"},
    {"[pay]\nnotify_listen = \"127.0.0.1:0\"", "pay.notify_listen: must be \"\" or"},
    {"[pay]\nnotify_listen = \"127.0.0.1:65536\"", "pay.notify_listen: must be \"\" or"},
    {"[pay]\nreconcile_interval_s = -1", "pay.reconcile_interval_s: must be 0 to 86400"},
    {"[pay]\nreconcile_batch = 0", "pay.reconcile_batch: must be 1 to 100000"},
    {"[pay]\nfee_check = \"on\"", "pay.fee_check: must be \"off\" or \"catalogue\", got \"on\""},
    {"[pay]\ncatalogue_fee_unit = \"jiao\"", "pay.catalogue_fee_unit: must be \"yuan\" or"},
    {"[console]\nlisten = \"1971\"", "console.listen: must be \"\" or \"ADDRESS:PORT\""},
    {"[console]\nhosts = \"console example\"", "console.hosts: must be \"\" or host names"},
    {"[console]\nsecure_cookies = \"yes\"", "console.secure_cookies: expected a boolean"},
    {"[console]\nsession_idle_min = 0", "console.session_idle_min: must be 1 to 1440, got 0"},
    {"[console]\nmax_upload_mb = 0", "console.max_upload_mb: must be 1 to 4096, got 0"},
    {"[pay]\napi = \"v4\"", "pay.api: must be \"v2\" or \"v3\", got \"v4\""},
    {"[pay]\napi = \"v3\"", "pay.v3_key: must be set with pay.api = \"v3\""},
    {"[pay]\nv3_key = \"short\"",
     "pay.v3_key: must be the 32-byte APIv3 key set in the merchant platform, got 5 bytes"},
    {"[pay]\nmerchant_serial = \"5E5C-1AD2\"",
     "pay.merchant_serial: must be \"\" or the certificate's serial number"},
    {"[pay]\nwechatpay_public_key_id = \"KEY_1\"",
     "pay.wechatpay_public_key_id: must be \"\" or the id of WeChat Pay's public key"},
    {"[pay]\nwechatpay_public_key_file = \"missing.pem\"",
     "pay.wechatpay_public_key_file: cannot read "},
    {"[pay]\nplatform_certificates = \"yes\"",
     "pay.platform_certificates: expected a boolean, got a string"},
    {"[pay]\nnotify_path_v3 = \"notify\"", "pay.notify_path_v3: must be a path such as"},
    {"[pay]\nnotify_path_v3 = \"/notify?x=1\"", "pay.notify_path_v3: must be a path such as"},
    {"[pay]\nnotify_path_v3 = \"/wxpay/pay.php\"",
     "pay.notify_path_v3: must differ from v2's notify path"},
};

using ConfigRefusalTest = ConfigFileTest;

TEST_F(ConfigRefusalTest, NamesTheKeyOnOneLineAndLeavesTheConfigAlone) {
  for (const BadFile& bad : kBadFiles) {
    SCOPED_TRACE(bad.toml);
    // A marker that is neither the default 1968 nor a port from the table. If it is still there
    // after the failed load, neither defaults nor values read before the fault were written to the
    // caller's configuration.
    config_.server.port = 4242;
    EXPECT_FALSE(Load(bad.toml));
    EXPECT_TRUE(error_.starts_with(bad.error)) << error_;
    // The message has to fit on one line, even where the parser or the system supplied part of it.
    EXPECT_EQ(error_.find('\n'), std::string::npos) << error_;
    EXPECT_EQ(config_.server.port, 4242);
  }
}

TEST_F(ConfigRefusalTest, FileProblemsNameThePathAndTheCause) {
  EXPECT_FALSE(Load("[tls]\nca_file = \"certs/none.pem\""));
  // The path in the message is the resolved one, so the reader sees which file was tried and not
  // just what the key said.
  EXPECT_EQ(error_, "tls.ca_file: cannot read " + In("certs/none.pem") +
                        ": No such file or directory");
  // A folder can exist and still not be readable as a file, so this cause has to be told apart
  // from a missing file.
  EXPECT_FALSE(Load("[tls]\nca_file = \"/\""));
  EXPECT_EQ(error_, "tls.ca_file: cannot read /: Is a directory");
  // The configuration file itself serves as something that exists but is not a folder.
  EXPECT_FALSE(Load("[tls]\nclient_cert_dir = \"ludora.toml\""));
  EXPECT_EQ(error_, "tls.client_cert_dir: " + In("ludora.toml") + " is not a directory");
}

TEST_F(ConfigRefusalTest, SyntaxErrorNamesFileLineAndColumn) {
  const std::string path = Write("broken.toml", "[server]\nport = = 5\n");
  EXPECT_FALSE(LoadConfig(path, &config_, &error_));
  EXPECT_TRUE(error_.starts_with(path + ":2:")) << error_;
  EXPECT_EQ(error_.find('\n'), std::string::npos) << error_;
}

TEST_F(ConfigRefusalTest, MissingFileIsNamed) {
  EXPECT_FALSE(LoadConfig(In("absent.toml"), &config_, &error_));
  // No key is named, unlike in the other refusals, because the fault lies with the configuration
  // file itself and not with a value in it.
  EXPECT_EQ(error_, "cannot read " + In("absent.toml") + ": No such file or directory");
}

// ---- The merchant's client certificate ----

class ConfigMerchantCertificateTest : public ConfigFileTest {
 protected:
  void SetUp() override {
    // The base has to run first, since the certificates are written into the folder it creates.
    ConfigFileTest::SetUp();
    ca_ = testing::MakeTestCa(dir_.string(), "ca");
    merchant_ = testing::MakeLeafCertificate(dir_.string(), "apiclient", ca_, {}, 30, true);
    // A second certificate from the same authority. Its key is perfectly valid and is refused only
    // because it belongs to another certificate.
    other_ = testing::MakeLeafCertificate(dir_.string(), "other", ca_, {}, 30, true);
  }

  std::string Pair(const std::string& cert_file, const std::string& key_file) {
    // The names are put between the quotes as they are, so they must not contain quotes or
    // backslashes.
    return "[pay]\nclient_cert_file = \"" + cert_file + "\"\nclient_key_file = \"" +
           key_file + "\"\n";
  }

  testing::TestCertificate ca_, merchant_, other_;
};

TEST_F(ConfigMerchantCertificateTest, APairThatBelongsTogetherIsTakenWithItsPathsResolved) {
  ASSERT_TRUE(Load(Pair("apiclient.pem", "./apiclient.key"))) << error_;
  EXPECT_EQ(config_.pay.client_cert_file, merchant_.cert_file);
  EXPECT_EQ(config_.pay.client_key_file, merchant_.key_file);
  // The path of the key file is no secret, so the description shows it in full and doesn't mask it
  // as it does the merchant key.
  EXPECT_NE(DescribeConfig(config_).find("client_key_file = \"" + merchant_.key_file + "\"\n"),
            std::string::npos);

  // Two empty values are a valid pair and mean that there is no client certificate. Loading into
  // the same config_ also shows that the paths from the first load don't linger.
  ASSERT_TRUE(Load(Pair("", ""))) << error_;
  EXPECT_EQ(config_.pay.client_cert_file, "");
  EXPECT_EQ(config_.pay.client_key_file, "");
}

TEST_F(ConfigMerchantCertificateTest, ABrokenPairNamesTheKeyAndTheFileButNoKeyMaterial) {
  // A key only a pass phrase opens: the server is given none.
  const std::string encrypted = In("encrypted.key");
  // The exit code is checked because a key file that was never written would be reported as
  // missing, and the case about encrypted keys would then fail for the wrong reason.
  ASSERT_EQ(testing::RunToEnd("/usr/bin/openssl",
                              {"pkey", "-in", merchant_.key_file, "-aes256", "-passout",
                               "pass:secret", "-out", encrypted},
                              dir_.string(), nullptr, nullptr),
            0);
  const std::string not_pem = Write("notes.txt", "not a certificate\n");
  // The cases follow the stages of the check: one half of the pair missing, a file that cannot be
  // read, a file without the right kind of PEM block, and two good files that don't match. A
  // mismatch is reported under client_key_file. The authority's ca.pem gets as far as this last
  // stage because it does hold a certificate, only not the one for this key.
  const struct {
    std::string toml;
    std::string error;
  } cases[] = {
      {"[pay]\nclient_cert_file = \"apiclient.pem\"",
       "pay.client_key_file: must be set together with pay.client_cert_file (the merchant "
       "platform's apiclient_cert.pem and apiclient_key.pem), or both left \"\""},
      {"[pay]\nclient_key_file = \"apiclient.key\"",
       "pay.client_cert_file: must be set together with pay.client_key_file (the merchant "
       "platform's apiclient_cert.pem and apiclient_key.pem), or both left \"\""},
      {Pair("missing.pem", "apiclient.key"),
       "pay.client_cert_file: cannot read " + In("missing.pem") + ": No such file or directory"},
      {Pair("apiclient.pem", "missing.key"),
       "pay.client_key_file: cannot read " + In("missing.key") + ": No such file or directory"},
      {Pair(".", "apiclient.key"), "pay.client_cert_file: cannot read " + dir_.string() +
                                       ": Is a directory"},
      {Pair(not_pem, "apiclient.key"),
       "pay.client_cert_file: " + not_pem + " holds no PEM certificate"},
      {Pair("apiclient.key", "apiclient.key"),
       "pay.client_cert_file: " + merchant_.key_file + " holds no PEM certificate"},
      {Pair("apiclient.pem", "apiclient.pem"),
       "pay.client_key_file: " + merchant_.cert_file +
           " holds no PEM private key (or only an encrypted one)"},
      {Pair("apiclient.pem", encrypted),
       "pay.client_key_file: " + encrypted + " holds no PEM private key (or only an encrypted one)"},
      {Pair("apiclient.pem", "other.key"),
       "pay.client_key_file: the private key in " + other_.key_file +
           " does not belong to the certificate in " + merchant_.cert_file},
      {Pair("ca.pem", "apiclient.key"),
       "pay.client_key_file: the private key in " + merchant_.key_file +
           " does not belong to the certificate in " + ca_.cert_file},
  };
  const std::string key_text = testing::ReadFile(merchant_.key_file);
  // This confirms that the key file really has PEM markers; without them, looking for dashes in
  // the messages below would prove nothing.
  ASSERT_NE(key_text.find("PRIVATE KEY"), std::string::npos);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.toml);
    EXPECT_FALSE(Load(c.toml));
    EXPECT_EQ(error_, c.error);
    // Every PEM block opens and closes with a line that has five dashes at each end, so their
    // absence shows that no part of such a line was copied into the message.
    EXPECT_EQ(error_.find("-----"), std::string::npos);
  }
}

// ---- WeChat Pay API v3 ----

// The fixed keys of the v3 vectors, copied beside the file.
class ConfigPayV3Test : public ConfigFileTest {
 protected:
  void SetUp() override {
    ConfigFileTest::SetUp();
    const std::string vectors = testing::SourceDir() + "/tests/wechat/v3_vectors/";
    for (const char* name : {"merchant_key.pem", "merchant_cert.pem", "wechatpay_public.pem"}) {
      fs::copy_file(vectors + name, dir_ / name);
    }
  }

  static std::string V3(const std::string& more = "",
                        const std::string& serial = "5e5c1ad2e3e8a5b4a1f0c0dec0ffee0012345678") {
    return "[pay]\napi = \"v3\"\nv3_key = \"" + std::string(kApiV3Key) +
           "\"\nmerchant_serial = \"" + serial + "\"\n"
           "wechatpay_public_key_file = \"wechatpay_public.pem\"\n"
           "wechatpay_public_key_id = \"PUB_KEY_ID_0114\"\n" + more;
  }

  static constexpr const char* kApiV3Key = "Vh3nK8qLz2Wp5xT9cR4mB7yF1dG6jS0a";
};

TEST_F(ConfigPayV3Test, TheMerchantKeyIsOneFileUnderEitherKey) {
  // The refund's key names the signing key too, and the other way round with a certificate.
  ASSERT_TRUE(Load(V3("merchant_private_key_file = \"merchant_key.pem\"\n"))) << error_;
  EXPECT_EQ(config_.pay.merchant_private_key_file, In("merchant_key.pem"));
  EXPECT_EQ(config_.pay.client_key_file, "");
  EXPECT_EQ(config_.pay.merchant_serial, "5E5C1AD2E3E8A5B4A1F0C0DEC0FFEE0012345678");
  ASSERT_TRUE(Load(V3("merchant_private_key_file = \"merchant_key.pem\"\n"
                      "client_cert_file = \"merchant_cert.pem\"\n")))
      << error_;
  EXPECT_EQ(config_.pay.client_key_file, In("merchant_key.pem"));
  ASSERT_TRUE(Load(V3("client_cert_file = \"merchant_cert.pem\"\n"
                      "client_key_file = \"merchant_key.pem\"\n")))
      << error_;
  EXPECT_EQ(config_.pay.merchant_private_key_file, In("merchant_key.pem"));
  // Described with the key masked, it loads back once the key is given again.
  const std::string described = DescribeConfig(config_);
  EXPECT_EQ(described.find(kApiV3Key), std::string::npos);
  EXPECT_NE(described.find("v3_key = \"********\"\n"), std::string::npos);
}

TEST_F(ConfigPayV3Test, KeysThatDoNotLoadStopTheStartNamingTheKey) {
  EXPECT_FALSE(Load(V3()));
  EXPECT_TRUE(error_.starts_with("pay.merchant_private_key_file: must be set with pay.v3_key"))
      << error_;
  Write("broken.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
  EXPECT_FALSE(Load(V3("merchant_private_key_file = \"broken.pem\"\n")));
  EXPECT_EQ(error_, "pay.merchant_private_key_file: " + In("broken.pem") +
                        " holds no PEM private key (or only an encrypted one)");
  // apiclient_cert.pem of another serial.
  EXPECT_FALSE(Load(V3("merchant_private_key_file = \"merchant_key.pem\"\n"
                       "client_cert_file = \"merchant_cert.pem\"\n",
                       "0A1B")));
  EXPECT_TRUE(error_.starts_with("pay.merchant_serial: is not the serial number of the "
                                 "certificate in " + In("merchant_cert.pem")))
      << error_;
  EXPECT_EQ(error_.find(kApiV3Key), std::string::npos);
}

TEST_F(ConfigPayV3Test, V3WithoutTheMerchantKeyWarnsOfOpenV2Orders) {
  std::vector<std::string> warnings;
  const std::string text = "[pay]\nfee_check = \"off\"\n" +
                           V3("merchant_private_key_file = \"merchant_key.pem\"\n").substr(6);
  ASSERT_TRUE(LoadConfig(Write("ludora.toml", text), &config_, &error_, &warnings)) << error_;
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("pay.merchant_key is not set while pay.api = \"v3\": "
                                      "orders placed under v2 before the switch cannot be "
                                      "confirmed"))
      << warnings[0];
  ASSERT_TRUE(LoadConfig(Write("ludora.toml", text + "merchant_key = \"k\"\n"), &config_,
                         &error_, &warnings));
  EXPECT_TRUE(warnings.empty());
}

// ---- Values and paths ----

using ConfigPathTest = ConfigFileTest;

TEST_F(ConfigPathTest, RelativePathsResolveAgainstTheFileFolder) {
  // One header line is enough for this key: loading checks that ca_file can be read, not that it
  // holds a usable certificate. Writing the file also creates certs/, which client_cert_dir needs.
  // The log, store and socket paths are not checked, so nothing is created for them.
  Write("certs/ca.pem", "-----BEGIN CERTIFICATE-----\n");
  ASSERT_TRUE(Load("[log]\nrequests = \"logs/../logs/./r.txt\"\nerrors = \"/var/tmp//e.txt\"\n"
                   "[store]\nroot = \"../store/\"\n"
                   "[database]\nsocket = \"run/db.sock\"\n"
                   "[tls]\nca_file = \"certs/ca.pem\"\nclient_cert_dir = \"certs/\"\n"))
      << error_;
  EXPECT_EQ(config_.log.requests, In("logs/r.txt"));
  EXPECT_EQ(config_.log.errors, "/var/tmp/e.txt");
  // The ".." leads out of the file's folder to its parent, and the trailing slash is dropped, so
  // the same folder is always written the same way.
  EXPECT_EQ(config_.store.root, (dir_.parent_path() / "store").string());
  EXPECT_EQ(config_.database.socket, In("run/db.sock"));
  EXPECT_EQ(config_.tls.ca_file, In("certs/ca.pem"));
  EXPECT_EQ(config_.tls.client_cert_dir, In("certs"));
}

TEST_F(ConfigPathTest, EmptyOptionalPathsStayEmpty) {
  ASSERT_TRUE(Load("[database]\nsocket = \"\"\n[tls]\nca_file = \"\"\nclient_cert_dir = \"\"\n"))
      << error_;
  // An empty path means the option is unset. Had it been resolved like the others, it would have
  // become the configuration's own folder.
  EXPECT_EQ(config_.database.socket, "");
  EXPECT_EQ(config_.tls.ca_file, "");
  EXPECT_EQ(config_.tls.client_cert_dir, "");
}

TEST_F(ConfigPathTest, ConfigFileNamedByARelativeOrUnnormalPath) {
  Write("sub/ludora.toml", "[store]\nroot = \"files\"\n");
  // The path is relative to the working folder of the process, while the paths inside the file
  // must still resolve against the folder that holds it, here sub/.
  const std::string relative = fs::relative(dir_ / "sub/ludora.toml").string();
  ASSERT_TRUE(LoadConfig(relative, &config_, &error_)) << error_;
  EXPECT_EQ(config_.store.root, In("sub/files"));
  EXPECT_EQ(config_.log.requests, In("sub/var/log/loglog.txt"));

  // The folder taken from the file's name must be normalised as well, or every path built on it
  // would contain "sub/..".
  ASSERT_TRUE(LoadConfig(In("sub/../sub/ludora.toml"), &config_, &error_)) << error_;
  EXPECT_EQ(config_.store.root, In("sub/files"));
}

TEST_F(ConfigPathTest, ApiBaseKeepsItsPortAndLosesATrailingSlash) {
  ASSERT_TRUE(Load("[wechat]\napi_base = \"https://127.0.0.1:8443/\"\n"
                   "[pay]\napi_base = \"https://pay.example//\"\n"))
      << error_;
  EXPECT_EQ(config_.wechat.api_base, "https://127.0.0.1:8443");
  // Two slashes were written and both are gone, so appending a path that starts with a slash gives
  // exactly one.
  EXPECT_EQ(config_.pay.api_base, "https://pay.example");
}

TEST_F(ConfigPathTest, DatabaseHostsAreParsedOnceIntoTheirNodes) {
  const struct {
    // In the third case the blanks and the tab around the entries disappear and port 03308 becomes
    // 3308, read as decimal despite the leading zero. The last case takes the lowest and highest
    // port allowed and shows that a host may appear twice.
    const char* hosts;
    const char* canonical;
    std::vector<DatabaseNode> nodes;
  } cases[] = {
      {"", "", {}},
      {"db1:3306", "db1:3306", {{"db1", 3306}}},
      {" db1:3306 ,\t10.0.0.2:3307 , db-3.example:03308 ", "db1:3306,10.0.0.2:3307,db-3.example:3308",
       {{"db1", 3306}, {"10.0.0.2", 3307}, {"db-3.example", 3308}}},
      {"db1:1,db1:65535", "db1:1,db1:65535", {{"db1", 1}, {"db1", 65535}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hosts);
    ASSERT_TRUE(Load(std::string("[database]\nhosts = \"") + c.hosts + "\"\n")) << error_;
    EXPECT_EQ(config_.database.hosts, c.canonical);
    // The nodes are compared as a list, so they must keep the order in which the file names them.
    EXPECT_EQ(config_.database.nodes, c.nodes);
    // Described and loaded back, the list gives the same nodes.
    const std::string described = DescribeConfig(config_);
    EXPECT_NE(described.find(std::string("hosts = \"") + c.canonical + "\"\n"), std::string::npos)
        << described;
    // A fresh object is used so that nothing left over from the first load can make the two look
    // equal. The passwords are empty here, so masking doesn't get in the way of the round trip.
    Config reloaded;
    ASSERT_TRUE(LoadConfig(Write("described.toml", described), &reloaded, &error_)) << error_;
    EXPECT_TRUE(reloaded == config_) << DescribeConfig(reloaded);
  }
}

TEST_F(ConfigPathTest, TrustedProxiesMayBeOfEitherFamily) {
  const struct {
    const char* list;
    const char* canonical;
  } cases[] = {
      {"", ""},
      {"127.0.0.1,::1", "127.0.0.1,::1"},
      {" 10.0.0.1 ,\t2001:db8::1 , ::ffff:10.0.0.2 ", "10.0.0.1,2001:db8::1,::ffff:10.0.0.2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    ASSERT_TRUE(Load(std::string("[server]\ntrusted_proxies = \"") + c.list + "\"\n")) << error_;
    EXPECT_EQ(config_.server.trusted_proxies, c.canonical);
  }
}

// ---- Description ----

using ConfigDescribeTest = ConfigFileTest;

TEST_F(ConfigDescribeTest, MasksEveryNonEmptySecret) {
  // The settings are built directly and not loaded from a file, so the test depends on the
  // description alone.
  Config config = DefaultConfig("/srv/ludora");
  config.database.password = "db-pass-7731";
  config.wechat.app_in.secret = "in-secret-1";
  config.wechat.app_3.secret = "three-secret-2";
  config.pay.merchant_key = "merchant-key-3";
  const std::string described = DescribeConfig(config);
  for (const char* secret : {"db-pass-7731", "in-secret-1", "three-secret-2", "merchant-key-3"}) {
    EXPECT_EQ(described.find(secret), std::string::npos) << secret;
  }
  // The mask has eight characters for a password of 12 and for a merchant key of 14, so it doesn't
  // give away the length. An empty secret is shown as "", as app_zz does below, which lets a
  // reader see that it was never set.
  EXPECT_NE(described.find("password = \"********\"\n"), std::string::npos) << described;
  EXPECT_NE(described.find("merchant_key = \"********\"\n"), std::string::npos) << described;
  EXPECT_NE(described.find("[wechat.app_zz]\nid = \"wx0e6c2f94b81d7a35\"\nsecret = \"\"\n"),
            std::string::npos)
      << described;
}

TEST_F(ConfigDescribeTest, ListsTheTablesInOrder) {
  const std::string described = DescribeConfig(DefaultConfig("/srv/ludora"));
  EXPECT_TRUE(described.starts_with("[server]\naddress = \"\"\nport = 1968\nbacklog = 511\n"))
      << described;
  // A line end is put in front so that the first table can be found in the same way as the others,
  // as a whole line between two line ends.
  const std::string lines = "\n" + described;
  size_t at = 0;
  for (const char* table : {"[server]", "[log]", "[database]", "[store]", "[tls]", "[wechat]",
                            "[wechat.app_in]", "[wechat.app_3]", "[wechat.app_zz]", "[pay]"}) {
    // Each search begins where the previous table was found, so a table that comes too early is
    // missed and reported. Matching the whole line keeps [wechat] from being taken for
    // [wechat.app_in].
    at = lines.find(std::string("\n") + table + "\n", at);
    ASSERT_NE(at, std::string::npos) << table << " missing or out of order\n" << described;
  }
  EXPECT_NE(described.find("requests = \"/srv/ludora/var/log/loglog.txt\"\n"), std::string::npos);
}

// Every key takes a value other than its default, so a key the description left out
// would come back as its default and differ.
Config EveryKeyChanged(const fs::path& dir) {
  Config config;
  config.server = {"127.0.0.1", 0, 7, 9, 500, 2, 3, 4096, 0, "10.0.0.1,10.0.0.2", true};
  config.log = {(dir / "a.log").string(), (dir / "b.log").string(), "none", false, "json"};
  // hosts stays "": it cannot go with socket (its own test loads it back).
  config.database = {"db.example", 3307, (dir / "db.sock").string(), "reader", "", 5, 700, "", {}};
  config.store = {(dir / "store").string(), "UTF-8"};
  config.tls = {(dir / "ca.pem").string(), dir.string()};
  config.wechat = {"https://127.0.0.1:8443", 4, {"wxin", ""}, {"wx3", ""}, {"wxzz", ""}};
  config.pay = {"https://127.0.0.1:8444", "m \"quoted\" \\ back\tslash", "", "notify.example",
                "10.0.0.1", 5, "127.0.0.1:8090", 0, 12, 7, "catalogue", "fen", 9, 33,
                // A self-signed certificate and its key: a pair that belongs together.
                (dir / "apiclient.pem").string(), (dir / "apiclient.key").string(),
                // v2 stays: v3 would need the APIv3 key, a secret (its own tests load it).
                "v2", "", "0A1B2C", (dir / "apiclient.key").string(), (dir / "ca.pem").string(),
                "PUB_KEY_ID_0114", true, "/pay/v3"};
  config.enroll = {600, 0, 20, true};
  config.console = {"127.0.0.1:8091", "console.example,a-b.example", false, 5, 2};
  return config;
}

TEST_F(ConfigDescribeTest, DescriptionWithoutSecretsLoadsBackToTheSameValues) {
  // The file's content doesn't matter, since loading only has to be able to read it.
  Write("ca.pem", "pem");
  testing::MakeTestCa(dir_.string(), "apiclient");
  const Config original = EveryKeyChanged(dir_);
  // The description is saved in a subfolder on purpose. A path it wrote in relative form would
  // then resolve under elsewhere/ and no longer equal the original.
  const std::string path = Write("elsewhere/described.toml", DescribeConfig(original));
  ASSERT_TRUE(LoadConfig(path, &config_, &error_)) << error_;
  EXPECT_TRUE(config_ == original) << DescribeConfig(config_) << "\nexpected\n"
                                   << DescribeConfig(original);
}

// ---- The sample configuration ----

TEST(ConfigSample, LoadsWithTheDefaultValuesAndThePassword) {
  const std::string source_dir = ludora::testing::SourceDir();
  Config config;
  std::string error;
  ASSERT_TRUE(LoadConfig(source_dir + "/config/ludora.toml", &config, &error))
      << error;

  // Its relative paths lead to the source folder's var/, as the defaults do from there.
  Config expected = DefaultConfig(source_dir);
  EXPECT_FALSE(config.database.password.empty());
  expected.database.password = config.database.password;
  // Its logs stay apart from those of scripts/run, which live in var/log/ itself.
  EXPECT_EQ(config.log.requests, source_dir + "/var/log/sample/loglog.txt");
  expected.log.requests = config.log.requests;
  EXPECT_EQ(config.log.errors, source_dir + "/var/log/sample/loglogerr.txt");
  expected.log.errors = config.log.errors;
  // Whoever starts from the sample is held to the catalogue's prices.
  EXPECT_EQ(config.pay.fee_check, "catalogue");
  expected.pay.fee_check = "catalogue";
  // An organiser selling places wants one entry per ID card.
  EXPECT_TRUE(config.enroll.one_per_idcard);
  expected.enroll.one_per_idcard = true;
  // and listens only on this machine until told otherwise.
  EXPECT_EQ(config.server.address, "127.0.0.1");
  expected.server.address = "127.0.0.1";
  // The console is on, over plain HTTP on this machine, so its cookie cannot be Secure.
  EXPECT_EQ(config.console.listen, "127.0.0.1:1971");
  expected.console.listen = config.console.listen;
  EXPECT_FALSE(config.console.secure_cookies);
  expected.console.secure_cookies = false;
  EXPECT_TRUE(config == expected) << DescribeConfig(config);
}

}  // namespace
}  // namespace ludora
