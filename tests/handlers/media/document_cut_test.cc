// Regulations and certificates are named by pieces cut from the request target at fixed
// positions (the event folder right after "/", one character and the command word, the
// certificate name right after it): where those pieces fall, and targets too short to
// hold them.
#include "support/file_store_fixture.h"

namespace ludora::testing {
namespace {

class DocumentCutTest : public FileStoreTest {
 protected:
  void SetUp() override {
    FileStoreTest::SetUp();
    PutInStore("ZPVcertificate/202405121/saicheng.doc", "regulation");
    PutInStore("ZPVcertificate/202405121/100001.jpg", "certificate");
    // What a cut one character off, a short piece or an empty piece would reach.
    PutInStore("ZPVcertificate/02405121/saicheng.doc", "shifted regulation");
    PutInStore("ZPVcertificate/024051211/00001.jpg", "shifted certificate");
    PutInStore("ZPVcertificate/abc/saicheng.doc", "short event regulation");
    PutInStore("ZPVcertificate/202405121/100.jpg", "short name certificate");
    PutInStore("ZPVcertificate/saicheng.doc", "event-less regulation");
    PutInStore("ZPVcertificate/202405121/.jpg", "name-less certificate");
  }
};

TEST_F(DocumentCutTest, PiecesAreCutAtFixedPositionsOfTheTarget) {
  struct Case {
    const char* target;
    const char* body;  // "" for no reply at all
  };
  const Case cases[] = {
      {"/xprotocolregulation=202405121", "regulation"},
      {"/xprotocolregulation=202405121&date=1&more=text", "regulation"},
      {"/protocolregulation=X202405121", "regulation"},
      // Without the extra character every piece starts one character later.
      {"/protocolregulation=202405121", "shifted regulation"},
      {"/xprotocolregulation=abc", "short event regulation"},
      {"/xprotocolregulation=", ""},
      {"/protocolregulation=", ""},
      {"protocolregulation=", ""},
      {"/xprotocolcertificate=202405121100001", "certificate"},
      {"/xprotocolcertificate=202405121100001.jpg&x=1", "certificate"},
      {"/protocolcertificate=X202405121100001", "certificate"},
      {"/protocolcertificate=202405121100001", "shifted certificate"},
      {"/xprotocolcertificate=202405121100", "short name certificate"},
      {"/xprotocolcertificate=202405121", ""},
      {"/xprotocolcertificate=2024", ""},
      {"protocolcertificate=", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    RawReply reply = Fetch(c.target);
    EXPECT_EQ(Split(reply.bytes).body, c.body);
    if (*c.body == '\0') {
      EXPECT_EQ(reply.bytes, "");
    }
  }
}

}  // namespace
}  // namespace ludora::testing
