// Requests whose path names no sendable store file get no reply at all: values that climb
// out of the store, links that lead out of it, folders, special and missing files.
#include <sys/stat.h>

#include "support/file_store_fixture.h"

namespace ludora::testing {
namespace {

namespace fs = std::filesystem;

// Every file the refused requests below would reach if a path could leave the store
// exists, each next to the store root: a refusal is never just a missing file.
class FileRefusalTest : public FileStoreTest {
 protected:
  void SetUp() override {
    FileStoreTest::SetUp();
    PutInStore("ZPVpicture/20240501001/ph/big/p.jpg", "inside big");
    PutInStore("ZPVpicture/20240501001/ph/small/p.jpg", "inside small");
    // For bigpic=secret and a NUL byte the picture path ends in "secret", NUL, ".jpg". Read as a C
    // string it stops at "secret", so a file of that bare name must exist for the cut to reach.
    PutInStore("ZPVpicture/20240501001/ph/big/secret", "not a picture");
    fs::create_directories(Root() + "/ZPVpicture/20240501001/ph/big/folder.jpg");
    // A folder stands where the regulation would be, so event 202405121 names something that
    // exists but is no regular file.
    fs::create_directories(Root() + "/ZPVcertificate/202405121/saicheng.doc");
    // A plain open of a FIFO for reading blocks until a writer comes, and none does here.
    ASSERT_EQ(mkfifo((Root() + "/ZPVpicture/20240501001/ph/big/fifo.jpg").c_str(), 0600), 0);

    std::string leak_jpg = PutOutside("leak.jpg", "outside");
    // The big and small subfolders are repeated outside because they follow name9pic in the path:
    // ZPVpicture/20240501001/../../../leak/big/p.jpg climbs three levels and lands here.
    PutOutside("leak/big/p.jpg", "outside big");
    PutOutside("leak/small/p.jpg", "outside small");
    // The event "../../doc" has nine characters, like 202405121, so the cut at fixed positions
    // takes it whole and leaves "secret" as the certificate name.
    PutOutside("doc/saicheng.doc", "outside regulation");
    PutOutside("doc/secret.jpg", "outside certificate");
    fs::create_symlink(leak_jpg, Root() + "/ZPVpicture/20240501001/ph/big/link.jpg");
    // Here the link is a folder in the middle of the path and p.jpg behind it is a regular file,
    // so checking only the last part would miss it.
    fs::create_symlink(Dir().File("leak"), Root() + "/ZPVpicture/20240501001/linked");
    fs::create_symlink(leak_jpg, Root() + "/1.jpg");
  }
};

TEST_F(FileRefusalTest, PathsThatNameNoStoreFileGetNoReply) {
  const std::string big = "/?protocoldownloadpicbig=";
  const std::string small = "/?protocoldownloadpicsmall=";
  const std::string event = "&date=20240501&numnum=001";
  struct Case {
    const char* what;
    std::string target;
  };
  // date and numnum are joined without a separator, so ".." and "/.." become "../.." only once put
  // together.
  const Case cases[] = {
      {"'..' in date", big + "&date=..&numnum=/..&name9pic=leak&bigpic=p"},
      {"'..' in numnum", big + "&date=&numnum=../..&name9pic=leak&bigpic=p"},
      {"'..' in name9pic", big + event + "&name9pic=../../../leak&bigpic=p"},
      {"'..' in bigpic", big + event + "&name9pic=ph&bigpic=../../../../../leak"},
      {"'..' in smallpic", small + event + "&name9pic=ph&smallpic=../../../../../leak"},
      {"'..' with backslashes", big + event + "&name9pic=ph&bigpic=..\\..\\..\\..\\..\\leak"},
      {"absolute date", big + "&date=" + Dir().Path() + "&numnum=&name9pic=leak&bigpic=p"},
      {"'..' in the regulation's event", "/xprotocolregulation=../../doc"},
      {"backslash '..' in the regulation's event", "/xprotocolregulation=..\\..\\doc"},
      {"'..' in the certificate's event", "/xprotocolcertificate=../../docsecret"},
      {"NUL byte cutting off the file type",
       big + event + "&name9pic=ph&bigpic=secret" + std::string(1, '\0')},
      {"%00 cutting off the file type", big + event + "&name9pic=ph&bigpic=secret%00"},
      {"link to a file outside", big + event + "&name9pic=ph&bigpic=link"},
      {"link to a folder outside", big + event + "&name9pic=linked&bigpic=p"},
      {"fixed picture linked outside", "/protocolonejpg="},
      {"folder named like a picture", big + event + "&name9pic=ph&bigpic=folder"},
      {"folder named like the regulation", "/xprotocolregulation=202405121"},
      {"FIFO named like a picture", big + event + "&name9pic=ph&bigpic=fifo"},
      {"missing picture", big + event + "&name9pic=ph&bigpic=q"},
      {"missing parameters", big},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawReply reply = Fetch(c.target);
    EXPECT_EQ(reply.bytes, "");
    // A server stuck on the FIFO would send no bytes either, so an empty reply alone does not
    // prove a refusal.
    EXPECT_FALSE(reply.timed_out);
  }
  // The same store still serves what lies inside it.
  EXPECT_EQ(Split(Fetch(big + event + "&name9pic=ph&bigpic=p").bytes).body, "inside big");
}

TEST_F(FileRefusalTest, LinkThatStaysInsideTheStoreIsFollowed) {
  // The relative target resolves from the link's own folder, ph/big, to ph/small/p.jpg, so a ".."
  // inside a link is no reason to refuse it.
  fs::create_symlink("../small/p.jpg", Root() + "/ZPVpicture/20240501001/ph/big/alias.jpg");
  RawReply reply =
      Fetch("/?protocoldownloadpicbig=&date=20240501&numnum=001&name9pic=ph&bigpic=alias");
  EXPECT_EQ(Split(reply.bytes).body, "inside small");
}

}  // namespace
}  // namespace ludora::testing
