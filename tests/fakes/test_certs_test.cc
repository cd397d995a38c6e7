// Tests of the test certificates: they must verify for exactly the names, purpose and
// period asked for, or TLS tests built on them would pass or fail for the wrong reason.
#include "support/test_certs.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace ludora::testing {
namespace {

// The output of `openssl verify` of cert against ca with extra arguments; "OK" at the
// end of a line when it verified.
std::string Verify(const TempDir& dir, const TestCertificate& ca, const TestCertificate& cert,
                   const std::vector<std::string>& extra) {
  // openssl verify reads its options before the certificate files, so extra goes in ahead of the
  // certificate under test, which comes last.
  std::vector<std::string> arguments = {"verify", "-CAfile", ca.cert_file};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  arguments.push_back(cert.cert_file);
  std::string out, err;
  RunToEnd("/usr/bin/openssl", arguments, dir.Path(), &out, &err);
  // Both streams are joined because openssl reports success on stdout and the reason for a failure
  // on stderr; callers search the text for either.
  return out + err;
}

// Judges by the text alone: output without ": OK", empty output included, counts as not verified.
bool Verified(const std::string& output) { return output.find(": OK") != std::string::npos; }

// Gives each test its own directory and CA. dir_ must stay declared before ca_, whose initializer
// writes into it.
class TestCertsTest : public ::testing::Test {
 protected:
  TempDir dir_;
  TestCertificate ca_ = MakeTestCa(dir_.Path(), "test-ca", "Ludora Tests");
};

TEST_F(TestCertsTest, CaCarriesItsNameAndOrgUnit) {
  std::string out;
  RunToEnd("/usr/bin/openssl", {"x509", "-in", ca_.cert_file, "-noout", "-subject"},
           dir_.Path(), &out, nullptr);
  EXPECT_NE(out.find("CN = test-ca"), std::string::npos) << out;
  EXPECT_NE(out.find("OU = Ludora Tests"), std::string::npos) << out;
}

TEST_F(TestCertsTest, ServerCertificateVerifiesForItsNamesOnly) {
  TestCertificate server =
      MakeLeafCertificate(dir_.Path(), "server", ca_, {"DNS:localhost", "IP:127.0.0.1"});
  struct Case { std::vector<std::string> args; bool ok; };
  const Case cases[] = {
      {{"-purpose", "sslserver", "-verify_hostname", "localhost"}, true},
      {{"-purpose", "sslserver", "-verify_ip", "127.0.0.1"}, true},
      {{"-purpose", "sslserver", "-verify_hostname", "example.com"}, false},
      {{"-purpose", "sslserver", "-verify_ip", "127.0.0.2"}, false},
      {{"-purpose", "sslclient"}, false},
  };
  for (const Case& c : cases) {
    std::string output = Verify(dir_, ca_, server, c.args);
    EXPECT_EQ(Verified(output), c.ok) << c.args.back() << ": " << output;
  }
}

TEST_F(TestCertsTest, ClientCertificateIsForClientAuthentication) {
  // The 30 is spelled out only to reach the last argument, which makes this a client certificate.
  TestCertificate client = MakeLeafCertificate(dir_.Path(), "client", ca_, {}, 30, true);
  EXPECT_TRUE(Verified(Verify(dir_, ca_, client, {"-purpose", "sslclient"})));
  EXPECT_FALSE(Verified(Verify(dir_, ca_, client, {"-purpose", "sslserver"})));
}

TEST_F(TestCertsTest, NegativeValidityGivesAnExpiredCertificate) {
  TestCertificate expired =
      MakeLeafCertificate(dir_.Path(), "expired", ca_, {"DNS:localhost"}, -1);
  std::string output = Verify(dir_, ca_, expired, {});
  EXPECT_FALSE(Verified(output));
  // An untrusted issuer would fail verification too, so the reason is checked as well.
  EXPECT_NE(output.find("expired"), std::string::npos) << output;
}

TEST_F(TestCertsTest, CertificateFromAnotherCaDoesNotVerify) {
  TempDir other_dir;
  TestCertificate other_ca = MakeTestCa(other_dir.Path(), "other-ca");
  TestCertificate server = MakeLeafCertificate(other_dir.Path(), "server", other_ca, {});
  // No name or purpose is asked for, which leaves the issuer as the ground for refusal.
  EXPECT_FALSE(Verified(Verify(dir_, ca_, server, {})));
}

TEST_F(TestCertsTest, FailedStepIsNamed) {
  // Neither path exists in the fresh directory, so signing has no CA to work with.
  TestCertificate missing_ca{dir_.File("none.pem"), dir_.File("none.key")};
  try {
    MakeLeafCertificate(dir_.Path(), "orphan", missing_ca, {});
    // FAIL records the failure and returns from the test, so reaching this line cannot pass
    // unnoticed.
    FAIL() << "signing with a missing CA succeeded";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("openssl ca"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace ludora::testing
