// Publishing regulations and certificates where the real server's words hand them out,
// and a store file replaced while the server sends it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "console/document_publish.h"
#include "console/publish_names.h"
#include "data/store_writer.h"
#include "support/store_publish_fixture.h"
#include "support/test_jpeg.h"

namespace ludora {
namespace {

using ::testing::HasSubstr;

using DocumentPublishTest = testing::StorePublishTest;

// Both bodies go to the same .doc path, whichever format they hold, so the second publish reports
// a replacement. The folder is the date plus the number, 20240518 + 1 = 202405181, and the request
// names the event by the same nine characters.
TEST_F(DocumentPublishTest, TheRegulationIsSentAsTheEventsWordDocument) {
  const std::string rtf = "{\\rtf1\\ansi\\ansicpg936 2024\\u22478?\\par}";
  // The 600 zero bytes would be lost if any step on the way handled the body as a C string.
  const std::string doc = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, '\0');
  DocumentPublished published = PublishRegulation(store_, "20240518", "1", rtf);
  ASSERT_TRUE(published.ok()) << published.error;
  EXPECT_EQ(published.store_path, "ZPVcertificate/202405181/saicheng.doc");
  EXPECT_FALSE(published.replaced);
  EXPECT_EQ(SentFile("/xprotocolregulation=202405181"), rtf);
  published = PublishRegulation(store_, "20240518", "1", doc);
  ASSERT_TRUE(published.ok()) << published.error;
  EXPECT_TRUE(published.replaced);
  EXPECT_EQ(SentFile("/xprotocolregulation=202405181"), doc);

  // Each error is a part of the expected message, not the whole. The two-digit case fails because
  // 20240518 + 12 makes a ten-character folder name.
  const struct {
    const char* name;
    std::string date, numnum, bytes;
    const char* error;
  } refused[] = {
      {"a .docx", "20240518", "1", "PK\x03\x04word/document.xml", "this is a .docx"},
      {"a PDF", "20240518", "1", "%PDF-1.7", "this is a PDF"},
      {"plain text", "20240518", "1", "比赛规程", "not a Word document"},
      {"a two-digit number", "20240518", "12", rtf, "9-character event folder"},
      {"no date", "", "1", rtf, "YYYYMMDD"},
  };
  for (const auto& c : refused) {
    DocumentPublished one = PublishRegulation(store_, c.date, c.numnum, c.bytes);
    EXPECT_FALSE(one.ok()) << c.name;
    EXPECT_THAT(one.error, HasSubstr(c.error)) << c.name;
  }
  // A refused document must leave the last good one in place. The single entry under
  // ZPVcertificate shows that the refused dates and numbers made no folder of their own.
  EXPECT_EQ(SentFile("/xprotocolregulation=202405181"), doc);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Root() + "/ZPVcertificate"),
                          std::filesystem::directory_iterator()), 1);
}

TEST_F(DocumentPublishTest, CertificatesArePublishedAllOrNone) {
  const std::string first = testing::TestJpeg(240, 170);
  const std::string second = testing::TestJpeg(170, 240);
  CertificatesPublished published =
      PublishCertificates(store_, "20240518", "1", {{"100001", first}, {"A00002", second}});
  ASSERT_TRUE(published.ok()) << published.error;
  ASSERT_EQ(published.written.size(), 2u);
  EXPECT_EQ(published.written[1].store_path, "ZPVcertificate/202405181/A00002.jpg");
  // The request joins the event folder and the certificate's name: 202405181 + 100001.
  EXPECT_EQ(SentFile("/xprotocolcertificate=202405181100001"), first);
  EXPECT_EQ(SentFile("/xprotocolcertificate=202405181A00002"), second);

  // One bad certificate keeps the whole batch out, the good ones included.
  const std::string third = testing::TestJpeg(100, 100);
  // Of five entries four are refused: 100004 is cut to half its bytes, 10005 and ../x/ have five
  // characters, and the second 100003 repeats the first. The first 100003 is good, so it is absent
  // from the refused list, yet it is not written either. Refusals come in the order given.
  published = PublishCertificates(
      store_, "20240518", "1",
      {{"100003", third}, {"100004", third.substr(0, third.size() / 2)}, {"10005", third},
       {"100003", third}, {"../x/", third}});
  EXPECT_FALSE(published.ok());
  EXPECT_THAT(published.error, HasSubstr("4 of 5 certificates are refused"));
  EXPECT_THAT(published.refused,
              ::testing::ElementsAre(HasSubstr("100004: the picture is damaged or cut off"),
                                     HasSubstr("10005: a certificate's name must be exactly 6"),
                                     HasSubstr("100003: the name is given twice"),
                                     HasSubstr("../x/: a certificate's name must be exactly 6")));
  EXPECT_TRUE(published.written.empty());
  EXPECT_EQ(SentFile("/xprotocolcertificate=202405181100003"), "");
  // An empty batch is an error, not a success with nothing written.
  EXPECT_FALSE(PublishCertificates(store_, "20240518", "1", {}).ok());
}

// The extension matches in any letter case while the name keeps its own. Length alone is not
// enough: 10/001 and "100 01" have six characters and are refused for the slash and the space, and
// the six Chinese characters are refused too.
TEST(CertificateNameOfFileTest, TakesOnlyASixCharacterNameAndJpg) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"100001.jpg", "100001"}, {"A00002.JPEG", "A00002"}, {"a00002.Jpg", "a00002"},
      {"10001.jpg", std::nullopt}, {"1000001.jpg", std::nullopt}, {"100001.png", std::nullopt},
      {"100001", std::nullopt}, {"../1.jpg", std::nullopt}, {"10/001.jpg", std::nullopt},
      {"张三李四王五.jpg", std::nullopt}, {"100 01.jpg", std::nullopt}, {".jpg", std::nullopt},
  };
  for (const auto& [file, name] : cases) EXPECT_EQ(CertificateNameOfFile(file), name) << file;
}

// The server sends a store file straight from the page cache while it is replaced many
// times over: every reply is one whole version, never a mix or a cut one.
TEST_F(DocumentPublishTest, AFileReplacedWhileTheServerSendsItArrivesWhole) {
  const std::string path = "ZPVcertificate/202405181/100001.jpg";
  // The versions differ in size (3 MiB and 2 MiB) and in pattern, so a reply that is cut short or
  // mixes the two equals neither.
  const std::string versions[] = {testing::PatternBytes(3 << 20, 1), testing::PatternBytes(2 << 20, 2)};
  // The file must exist before the reader starts, or an early empty reply would count as torn.
  ASSERT_TRUE(WriteStoreFile(store_, path, versions[0], StoreWriteMode::kReplace).written);
  std::atomic<bool> done{false};
  std::atomic<int> replies{0}, torn{0};
  std::thread reader([&] {
    while (!done.load()) {
      const std::string body = SentFile("/xprotocolcertificate=202405181100001");
      if (body != versions[0] && body != versions[1]) ++torn;
      ++replies;
    }
  });
  // Runs until there have been at least 30 replies and 39 replacements, so a slow reader still
  // overlaps with writes. Starting at 1 makes the first replacement change the content.
  for (int i = 1; replies.load() < 30 || i < 40; ++i) {
    ASSERT_TRUE(WriteStoreFile(store_, path, versions[i % 2], StoreWriteMode::kReplace).written);
  }
  // The reader loops until it sees this flag, so it must be set before the join.
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0) << "of " << replies.load() << " replies";
}

}  // namespace
}  // namespace ludora
