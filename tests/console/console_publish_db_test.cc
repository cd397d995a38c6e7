// Publishing into the file store through the console's real listener, and what the
// mini-programs then get from the real protocol port: results found by "protocolinquiry",
// a notice listed by "mreportselect" and paged by "mreportin", photos sent by
// "protocoldownloadpicsmall=" and listed by "protocol9picname", a regulation and
// certificates sent by their words. Text without a form in GBK is refused with its
// message and writes nothing; so does a form without its token. An organiser publishes
// only for its competitions, into events and notices that are its competition's or new;
// what belongs to another competition, or was in the store before, is refused to it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "base/text_encoding.h"
#include "console/html.h"
#include "support/console_client.h"
#include "support/console_server.h"
#include "support/http_client.h"
#include "support/temp_dir.h"
#include "support/test_database.h"
#include "support/test_jpeg.h"

namespace ludora {
namespace {

namespace fs = std::filesystem;
using testing::ConsoleClient;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::TestAccount;
using Json = nlohmann::json;

// Three men's 10 km results, in the result layout.
constexpr const char* kResults =
    "1\nA1001\n陈志远\n00:35:12.48\n男\n~\n"
    "2\nA1017\n刘海峰\n00:36:40.02\n男\n~\n"
    "3\nA1023\n欧阳·娜\n00:37:05\n女\n~\n";

// The events and notices the tests publish into: bindings left by an earlier run that
// stopped halfway are cleared before each test.
constexpr const char* kStoreNames[] = {"202405181", "202405192", "202405201", "202405213",
                                       "xihu10k"};

// Text decoded from a page's HTML, as a browser reads a textarea's content.
std::string Unescaped(std::string text) {
  // The order matters: "&amp;" is decoded last, so that "&amp;lt;" ends as the text "&lt;".
  // Decoded first, it would become "&lt;" and then be decoded a second time into "<".
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
  for (const auto& [entity, character] : entities) {
    // The search goes on one place after the character just written, so what a replacement puts in
    // is not taken as the start of the same entity again: "&amp;amp;" gives "&amp;".
    for (size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1)) {
      text.replace(at, std::string_view(entity).size(), character);
    }
  }
  return text;
}

// What a browser sends back of a page's textarea id: its text, line ends as CRLF.
std::string TextAreaOf(const std::string& page, const std::string& id) {
  // The newline after the opening tag is matched outside the group, as an HTML parser drops it and
  // a browser would not send it; a page that omits it gives no match. The content may stop at the
  // first "<" because the text inside is escaped. The id goes into the pattern as it is, so it
  // must hold no regex characters.
  const std::regex area("<textarea id=\"" + id + "\"[^>]*>\n([^<]*)</textarea>");
  std::smatch found;
  // The marker names the textarea that was not found, so a comparison that fails later shows the
  // cause rather than an empty text.
  if (!std::regex_search(page, found, area)) return "<no textarea " + id + ">";
  std::string text = Unescaped(found[1]);
  std::string sent;
  // Form submission sends line ends as CRLF, while the page holds LF: "a\nb" is returned as
  // "a\r\nb". A caller that compares with LF text has to take the CRs out again.
  for (char ch : text) {
    if (ch == '\n') sent += '\r';
    sent += ch;
  }
  return sent;
}

// Each test gets its own console with an empty store in a temporary directory, two competitions,
// an admin, and one organiser for each competition. The database is shared with other runs, so
// names carry a unique suffix and the destructor deletes by it. The helpers act on two sides:
// ConsoleClient publishes through the console's port, while Protocol and Inquire read the result
// back through the protocol port, and Owner, Audited and InStore look at what was recorded or
// written.
class ConsolePublishTest : public ::testing::Test {
 protected:
  // The competitions, before the accounts that name them.
  bool Seeded() {
    // The two rows differ only in their name, which is what the console's forms send as "c" and
    // what the organisers' accounts are given.
    for (const std::string* name : {&mine_, &theirs_}) {
      root_.Execute(
          "INSERT INTO `competition`.`list` (`name`, `fee`, `competitionid`, `group1`) "
          "VALUES (?, '100', ?, 'A')",
          {*name, "p" + suffix_});
    }
    // These names are fixed, not suffixed, so a binding left by an earlier run would still count
    // as another competition's and have the publish refused. It is deleted by name, as its
    // competition carried that run's suffix and not this one's.
    for (const char* name : kStoreNames) {
      root_.Execute("DELETE FROM `sporters`.`console_store_owner` WHERE `name` = ?", {name});
    }
    // A value is returned only so that a const member can be initialised by the call, which fixes
    // when the seeding runs among the other members.
    return true;
  }
  // The body runs before any member is destroyed, so root_ is still open here. One pattern covers
  // both competitions, since both names end in the suffix. Audit rows are left in place: Audited
  // filters by the suffixed name, so they do not reach another run's expectations.
  ~ConsolePublishTest() override {
    root_.Execute("DELETE FROM `competition`.`list` WHERE `name` LIKE ?", {"%" + suffix_});
    root_.Execute("DELETE FROM `sporters`.`console_store_owner` WHERE `competitionname` LIKE ?",
                  {"%" + suffix_});
  }

  // Static, because it is called while the fixture's members are still being initialised and needs
  // nothing but the directory it is given.
  static std::string MadeRoot(const testing::TempDir& dir) {
    fs::create_directories(dir.File("ftp"));
    return dir.File("ftp");
  }

  // A browser signed in as account, on the page of competition at path.
  std::unique_ptr<ConsoleClient> SignedIn(const TestAccount& account) {
    // Each call makes a new client, so two accounts can be signed in side by side within one test.
    auto browser = std::make_unique<ConsoleClient>(console_.Port());
    // A successful sign-in answers with a redirect. EXPECT is used because the ASSERT macros
    // return without a value and do not compile in a function that returns one.
    EXPECT_EQ(browser->LogIn(account.Name(), account.Password()).status, 303);
    return browser;
  }

  // The competition's name has to be encoded, as it holds a space ("Mine " and the suffix).
  std::string PageOf(const std::string& path, const std::string& competition) {
    return path + "?c=" + PercentEncode(competition) + "&list=list";
  }

  // The fields of a results upload or publish for event date and numnum.
  ConsoleClient::Fields ResultFields(const std::string& competition, const std::string& date,
                                     const std::string& numnum) {
    // Date and numnum together name the event, and the letter names the file within it:
    // "20240518", "1" and "A" stand for 202405181 and its file 202405181A.
    return {{"c", competition}, {"list", "list"},   {"date", date},   {"numnum", numnum},
            {"letter", "A"},    {"format", "text"}, {"heading", "1"}, {"encoding", "detect"}};
  }

  // Previews kResults-like text for event date/numnum and publishes what the preview's
  // form carries, as a browser would: the answer to the publish.
  ConsoleClient::Page PreviewAndPublish(ConsoleClient& browser, const std::string& competition,
                                        const std::string& date, const std::string& numnum,
                                        const std::string& bytes) {
    // The page is opened before its form is posted, as a browser would do it.
    browser.Get(PageOf("/competition/results", competition));
    const ConsoleClient::Page preview = browser.PostMultipart(
        "/competition/results/preview", ResultFields(competition, date, numnum),
        {{"file", "成绩.txt", "text/plain", bytes}});
    // A refused preview has no form to publish from, so its own page is returned. Callers
    // therefore see one status for both steps, and a 403 may come from either.
    if (preview.status != 200) return preview;
    ConsoleClient::Fields fields = ResultFields(competition, date, numnum);
    fields.emplace_back("read_as", "GBK");
    // The text is taken from the preview's page and not from bytes, so the publish also depends on
    // the text surviving the escaping and the CRLF line ends. read_as is GBK even when a caller
    // passed UTF-8 bytes.
    fields.emplace_back("text", TextAreaOf(preview.body, "results-publish-text"));
    return browser.Post("/competition/results/publish", fields);
  }

  // Only the body is returned; the status is dropped. Tests compare with "" where nothing is to be
  // sent.
  std::string Protocol(const std::string& target) {
    return testing::Split(testing::Get(console_.ProtocolPort(), target).bytes).body;
  }

  // The answer must be JSON with a "tip": parse and at() throw otherwise, which fails the test.
  // The tip is either the result's text or the message that no record was found.
  std::string Inquire(const std::string& date, const std::string& numnum, const std::string& code) {
    return Json::parse(
               Protocol("/protocolinquiry&date=" + date + "&numnum=" + numnum + "&numcode=" + code))
        .at("tip");
  }

  // The audit entries of competition, oldest first: "action row".
  std::vector<std::string> Audited(const std::string& competition) {
    std::vector<std::string> entries;
    // The rows are held in a local of their own, because the query's result is a temporary that
    // ends with this statement.
    const std::vector<DbRow> rows = *root_.Query(
        "SELECT `action`, `row_key` FROM `sporters`.`audit` WHERE `competition` = ? ORDER BY `id`",
        {competition});
    for (const DbRow& row : rows) {
      entries.push_back(ColumnText(row, 0) + " " + ColumnText(row, 1));
    }
    return entries;
  }

  // The competition an event or notice is bound to, "" none.
  std::string Owner(const std::string& name) {
    // The lookup is by name alone, so it shows a binding to whichever competition holds it, not
    // just to one of the fixture's.
    const std::vector<DbRow> rows = *root_.Query(
        "SELECT `competitionname` FROM `sporters`.`console_store_owner` WHERE `name` = ?", {name});
    return rows.empty() ? "" : ColumnText(rows.front(), 0);
  }

  // The path is relative to the store's root and may name a directory or a file.
  bool InStore(const std::string& path) { return fs::exists(root_dir_ + "/" + path); }

  // Members are initialised in the order they are declared, and the order here carries
  // dependencies: the suffix before the names, the names and the session before Seeded, the
  // directory before its path, the path before the console that reads it, and the console before
  // the accounts that use its databases. Moving one up would make it read a member not yet built.
  const std::string suffix_ = testing::UniqueSuffix();
  const std::string mine_ = "Mine " + suffix_;
  const std::string theirs_ = "Theirs " + suffix_;
  DbSession root_ = testing::OpenTestSession("");
  const bool seeded_ = Seeded();
  testing::TempDir dir_;
  const std::string root_dir_ = MadeRoot(dir_);
  // The callback reads root_dir_ through this, so that member has to be complete by now. The GBK
  // setting is what makes the tests' texts subject to GBK's limits.
  testing::ConsoleServer console_{[this](Config& config) {
    config.store.root = root_dir_;
    config.store.text_encoding = "GBK";
  }};
  TestAccount admin_{console_.Databases(), "padmin" + suffix_, Role::kAdmin};
  // Each organiser is given exactly one competition; the admin above is given none and still
  // reaches the events page of mine_.
  TestAccount organiser_{console_.Databases(), "porg" + suffix_, Role::kOrganiser, {mine_}};
  TestAccount other_{console_.Databases(), "pother" + suffix_, Role::kOrganiser, {theirs_}};
};

TEST_F(ConsolePublishTest, ResultsArePreviewedAsTheInquiryAnswersAndThenFoundByIt) {
  // The preview is first posted alone, to check that it leaves no trace, and then again as part of
  // PreviewAndPublish.
  auto browser = SignedIn(organiser_);
  ASSERT_EQ(browser->Get(PageOf("/competition/results", mine_)).status, 200);
  const ConsoleClient::Page preview =
      browser->PostMultipart("/competition/results/preview", ResultFields(mine_, "20240518", "1"),
                             {{"file", "成绩.txt", "text/plain", Utf8ToGbk(kResults)}});
  ASSERT_EQ(preview.status, 200) << preview.body;
  // The form asked for "detect", so this also checks that the GBK bytes were recognised as such.
  EXPECT_THAT(preview.body,
              HasSubstr("ZPVcertificate/202405181/202405181A.txt: 3 results, read as GBK"));
  // The fraction of a second is cut: 00:36:40.02 is shown as 00:36:40. The same string is expected
  // from the inquiry after the publish.
  EXPECT_THAT(preview.body, HasSubstr("<td>刘海峰  第2名  成绩00:36:40</td>"));
  EXPECT_THAT(preview.body, HasSubstr("id=\"results-publish-submit\""));
  // The preview wrote nothing and bound nothing; its form carries the text in UTF-8.
  EXPECT_FALSE(InStore("ZPVcertificate/202405181"));
  EXPECT_EQ(Owner("202405181"), "");
  std::string carried = TextAreaOf(preview.body, "results-publish-text");
  // TextAreaOf put a CR before each LF; without them the text has to equal the UTF-8 original, not
  // its GBK bytes.
  std::erase(carried, '\r');
  EXPECT_EQ(carried, kResults);

  const ConsoleClient::Page published =
      PreviewAndPublish(*browser, mine_, "20240518", "1", Utf8ToGbk(kResults));
  ASSERT_EQ(published.status, 303) << published.body;
  EXPECT_THAT(published.location, ::testing::StartsWith("/competition/results?c="));
  const std::string page = browser->Get(published.location).body;
  EXPECT_THAT(page, HasSubstr("Published result file A of event 20240518 number 1: 3 results; the "
                              "event is now this competition&#39;s."));
  EXPECT_THAT(page, HasSubstr("id=\"remove-results-202405181A\""));
  // The number is asked for in lower case while the file holds "A1017", so the match must ignore
  // case.
  EXPECT_EQ(Inquire("20240518", "1", "a1017"), "刘海峰  第2名  成绩00:36:40");
  EXPECT_EQ(Inquire("20240518", "1", "A1023"), "欧阳·娜  第3名  成绩00:37:05");
  EXPECT_EQ(Owner("202405181"), mine_);

  ASSERT_EQ(browser
                ->Post("/competition/results/remove", {{"c", mine_},
                                                       {"list", "list"},
                                                       {"date", "20240518"},
                                                       {"numnum", "1"},
                                                       {"letter", "A"}})
                .status,
            303);
  // The same number that was found above is now unknown, which shows that the removal reaches the
  // protocol port and not just the console's page.
  EXPECT_EQ(Inquire("20240518", "1", "A1017"), "未查到记录");
  // Two previews were made as well, yet only the publish and the removal leave an entry.
  EXPECT_THAT(Audited(mine_),
              ElementsAre("results-publish 202405181A", "results-remove 202405181A"));
}

TEST_F(ConsolePublishTest, TextWithoutAFormInGbkIsRefusedWithItsMessageAndWritesNothing) {
  auto browser = SignedIn(organiser_);
  const std::string text = "1\nA1\n张三\n00:40:00\n~\n2\nA2\n李四😀\n00:41:00\n~\n";
  // The message holds quotes, which the page shows as entities, so the expected text is escaped in
  // the same way.
  const std::string message = EscapeHtml("line 8: \"😀\" (U+1F600) has no form in GBK");
  browser->Get(PageOf("/competition/results", mine_));
  const ConsoleClient::Page preview =
      browser->PostMultipart("/competition/results/preview", ResultFields(mine_, "20240518", "1"),
                             {{"file", "results.txt", "text/plain", text}});
  EXPECT_EQ(preview.status, 400);
  EXPECT_THAT(preview.body, HasSubstr(message));
  EXPECT_THAT(preview.body, Not(HasSubstr("results-publish-submit")));
  // The text stays in the form, to be mended and previewed again.
  EXPECT_THAT(TextAreaOf(preview.body, "results-publish-text"), HasSubstr("李四😀"));

  // Sent to the publish all the same, it is refused there too.
  ConsoleClient::Fields fields = ResultFields(mine_, "20240518", "1");
  // The text goes to the publish directly, without a preview, so the refusal cannot rest on the
  // preview's having withheld its submit button.
  fields.emplace_back("text", text);
  const ConsoleClient::Page published = browser->Post("/competition/results/publish", fields);
  EXPECT_EQ(published.status, 400);
  EXPECT_THAT(published.body, HasSubstr(message));
  // The refusal is checked in four places: no directory in the store, no binding of the event, no
  // audit entry, and no record for A1, although that first result would have been valid by itself.
  EXPECT_FALSE(InStore("ZPVcertificate/202405181"));
  EXPECT_EQ(Owner("202405181"), "");
  EXPECT_TRUE(Audited(mine_).empty());
  EXPECT_EQ(Inquire("20240518", "1", "A1"), "未查到记录");

  // A control character could not travel in the preview's form: refused, with its line.
  const ConsoleClient::Page control = browser->PostMultipart(
      "/competition/results/preview", ResultFields(mine_, "20240518", "1"),
      {{"file", "results.txt", "text/plain", "1\nA1\n张\x1A三\n00:40:00\n~\n"}});
  EXPECT_EQ(control.status, 400);
  EXPECT_THAT(control.body, HasSubstr("line 3 holds a control character (U+001A)"));
}

TEST_F(ConsolePublishTest, ANoticeIsListedAndPagedAsItsPreviewShowedIt) {
  auto browser = SignedIn(organiser_);
  browser->Get(PageOf("/competition/notices", mine_));
  // The preview and the publish share these fields; the publish adds only the text and the
  // encoding it was read as.
  const ConsoleClient::Fields fields{{"c", mine_},
                                     {"list", "list"},
                                     {"name", "xihu10k"},
                                     {"format", "csv"},
                                     {"heading", "1"},
                                     {"encoding", "detect"},
                                     {"firstline", "2024-05-19"},
                                     {"title", "2024西湖10公里"},
                                     {"subtitle", "男子组成绩公示"}};
  // The quoted field holds a comma that belongs to the name and must not split it, and the first
  // line is the heading that "heading" counts.
  const std::string csv =
      Utf8ToGbk("名次,参赛号,姓名,成绩\r\n1,A1,张三,00:40:00.5\r\n2,A2,\"李,四\",00:41:00\r\n");
  const ConsoleClient::Page preview = browser->PostMultipart(
      "/competition/notices/preview", fields, {{"file", "公示.csv", "text/csv", csv}});
  ASSERT_EQ(preview.status, 200) << preview.body;
  // The title and the subtitle are joined by "--" into one name, which the list sent by
  // "mreportselect" must repeat exactly.
  EXPECT_THAT(preview.body,
              HasSubstr("id=\"notice-preview-title\">2024西湖10公里--男子组成绩公示<"));
  EXPECT_THAT(preview.body, HasSubstr("<td>李,四</td><td>00:41:00</td>"));

  ConsoleClient::Fields publish = fields;
  publish.emplace_back("read_as", "GBK");
  publish.emplace_back("text", TextAreaOf(preview.body, "notice-publish-text"));
  const ConsoleClient::Page published = browser->Post("/competition/notices/publish", publish);
  ASSERT_EQ(published.status, 303) << published.body;

  const Json listed = Json::parse(Protocol("/mreportselect"));
  // Just one notice can be listed, since the store's directory is new for each test.
  ASSERT_EQ(listed.at("pn").size(), 1u);
  EXPECT_EQ(listed.at("pn")[0].at("name"), "2024西湖10公里--男子组成绩公示");
  EXPECT_EQ(listed.at("pn")[0].at("filename"), "xihu10k");
  const Json page = Json::parse(Protocol("/mreportin&pagenum=0&filename=xihu10k"));
  // Two rows come from three CSV lines, as the heading is not sent as data. The first row's time
  // loses its fraction: 00:40:00.5 becomes 00:40:00.
  ASSERT_EQ(page.at("listData").size(), 2u);
  EXPECT_EQ(page.at("listData")[0].at("name"), "张三");
  EXPECT_EQ(page.at("listData")[0].at("result"), "00:40:00");
  EXPECT_EQ(page.at("listData")[1].at("name"), "李,四");

  const std::string notices = browser->Get(published.location).body;
  EXPECT_THAT(notices, HasSubstr("id=\"remove-notice-xihu10k\""));
  ASSERT_EQ(browser
                ->Post("/competition/notices/remove",
                       {{"c", mine_}, {"list", "list"}, {"name", "xihu10k"}})
                .status,
            303);
  // After the removal the page request gets an empty body, so it is compared as text; parsing it
  // as JSON would throw.
  EXPECT_EQ(Protocol("/mreportin&pagenum=0&filename=xihu10k"), "");
  EXPECT_THAT(Audited(mine_), ElementsAre("notice-publish xihu10k", "notice-remove xihu10k"));
}

TEST_F(ConsolePublishTest, PhotosAreSentAndListedByTheMiniProgramsWords) {
  auto browser = SignedIn(organiser_);
  browser->Get(PageOf("/competition/photos", mine_));
  // A new folder is described by date, numnum and photographer. Once it exists, the later uploads
  // name it by "folder" alone, in the form "20240519/2/photog001".
  const ConsoleClient::Fields folder{{"c", mine_},    {"list", "list"},
                                     {"folder", ""},  {"date", "20240519"},
                                     {"numnum", "2"}, {"photographer", "photog001"}};
  const std::string good = testing::TestJpeg(640, 480);
  // The photos get running titles in the order they are sent, not their files' names, so the
  // second file becomes IMG_0002. The third name holds markup, which must not disturb the publish.
  ConsoleClient::Page page = browser->PostMultipart(
      "/competition/photos", folder,
      {{"files", "DSC_1.JPG", "image/jpeg", testing::TestJpeg(320, 240)},
       {"files", "DSC_2.JPG", "image/jpeg", good},
       {"files", "<b>3</b>.jpg", "image/jpeg", testing::TestJpeg(300, 200)}});
  ASSERT_EQ(page.status, 303) << page.body;
  const std::string shown = browser->Get(page.location).body;
  EXPECT_THAT(shown, HasSubstr("Published 3 photos into event 20240519 number 2, photographer "
                               "photog001: IMG_0001 to IMG_0003"));
  EXPECT_THAT(shown, HasSubstr("id=\"remove-photo-IMG_0003\""));

  // The list is requested anew at each call, so the same lambda shows the folder's state after
  // each step.
  const auto pictures = [&] {
    std::vector<std::string> titles;
    const Json listed = Json::parse(
        Protocol("/protocol9picname&date=20240519&numnum=2&name9pic=photog001&pagenumber=0"));
    for (const Json& item : listed.at("pn")) titles.push_back(item.at("filename"));
    return titles;
  };
  EXPECT_THAT(pictures(), ElementsAre("IMG_0001", "IMG_0002", "IMG_0003"));
  // IMG_0002 was sent as 640x480, and its small picture is a fifth of that on each side: 640 / 5 =
  // 128 and 480 / 5 = 96.
  const testing::DecodedJpeg small = testing::DecodeTestJpeg(Protocol(
      "/?protocoldownloadpicsmall=&date=20240519&numnum=2&name9pic=photog001&smallpic=IMG_0002"));
  ASSERT_TRUE(small.ok);
  EXPECT_EQ(small.width, 128);
  EXPECT_EQ(small.height, 96);
  // The big picture has to be the uploaded file byte for byte, not a copy encoded again.
  EXPECT_EQ(Protocol("/?protocoldownloadpicbig=&date=20240519&numnum=2&name9pic=photog001&"
                     "bigpic=IMG_0002"),
            good);

  // The folder is offered now; a batch with one picture cut off publishes none, and
  // names the refused one by its file's name, escaped.
  ASSERT_THAT(browser->Get(PageOf("/competition/photos", mine_)).body,
              HasSubstr("value=\"20240519/2/photog001\""));
  const ConsoleClient::Fields existing{
      {"c", mine_}, {"list", "list"}, {"folder", "20240519/2/photog001"}};
  page = browser->PostMultipart(
      "/competition/photos", existing,
      {{"files", "ok.jpg", "image/jpeg", good},
       {"files", "<i>cut</i>.jpg", "image/jpeg", good.substr(0, good.size() / 2)}});
  EXPECT_EQ(page.status, 400);
  EXPECT_THAT(page.body, HasSubstr("1 of 2 photos are refused, so none was published"));
  EXPECT_THAT(page.body, HasSubstr("<li>&lt;i&gt;cut&lt;/i&gt;.jpg: "));
  // The whole file of the refused batch was not stored either: the folder still lists the three
  // photos from before.
  EXPECT_THAT(pictures(), ElementsAre("IMG_0001", "IMG_0002", "IMG_0003"));
  // The same file is accepted when sent without the broken one. It becomes IMG_0004, as the list
  // further down shows, so the refused batch used up no number.
  page = browser->PostMultipart("/competition/photos", existing,
                                {{"files", "ok.jpg", "image/jpeg", good}});
  ASSERT_EQ(page.status, 303) << page.body;

  browser->Get(page.location);
  page = browser->Post("/competition/photos/remove", {{"c", mine_},
                                                      {"list", "list"},
                                                      {"date", "20240519"},
                                                      {"numnum", "2"},
                                                      {"photographer", "photog001"},
                                                      {"title", "IMG_0002"}});
  ASSERT_EQ(page.status, 303);
  // The removal leaves a gap: the photos after it keep their titles and are not renumbered.
  EXPECT_THAT(pictures(), ElementsAre("IMG_0001", "IMG_0003", "IMG_0004"));
  EXPECT_EQ(Protocol("/?protocoldownloadpicbig=&date=20240519&numnum=2&name9pic=photog001&"
                     "bigpic=IMG_0002"),
            "");
  // An upload is audited once per batch, not per photo: three photos and then one photo give two
  // entries. The refused batch gives none.
  EXPECT_THAT(Audited(mine_), ElementsAre("photos-publish 202405192/photog001",
                                          "photos-publish 202405192/photog001",
                                          "photo-remove 202405192/photog001/IMG_0002"));
}

TEST_F(ConsolePublishTest, ARegulationAndCertificatesAreSentByTheirWords) {
  auto browser = SignedIn(organiser_);
  browser->Get(PageOf("/competition/documents", mine_));
  const ConsoleClient::Fields event{
      {"c", mine_}, {"list", "list"}, {"date", "20240520"}, {"numnum", "1"}};
  // The length is passed explicitly so that precisely these eight bytes come first. The text after
  // them lets the comparison below prove that the document is sent unchanged.
  const std::string document = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "规程的内容";
  ConsoleClient::Page page = browser->PostMultipart(
      "/competition/regulation", event, {{"file", "规程.doc", "application/msword", document}});
  ASSERT_EQ(page.status, 303) << page.body;
  EXPECT_EQ(Protocol("/xprotocolregulation=202405201"), document);
  // The declared content type is the same as for the accepted document, so it does not get this
  // one through.
  page = browser->PostMultipart("/competition/regulation", event,
                                {{"file", "规程.docx", "application/msword", "PK\x03\x04 a zip"}});
  EXPECT_EQ(page.status, 400);
  EXPECT_THAT(page.body, HasSubstr("this is a .docx"));
  // A refused replacement must leave the regulation published before it in place.
  EXPECT_EQ(Protocol("/xprotocolregulation=202405201"), document);

  const std::string certificate = testing::TestJpeg(200, 100);
  // One wrong name refuses the batch, so the well-named 100001.jpg is not sent afterwards either.
  // The word's value is the event followed by that name: 202405201 and 100001.
  page = browser->PostMultipart("/competition/certificates", event,
                                {{"files", "100001.jpg", "image/jpeg", certificate},
                                 {"files", "photo.jpg", "image/jpeg", certificate}});
  EXPECT_EQ(page.status, 400);
  EXPECT_THAT(page.body, HasSubstr("photo.jpg: the file&#39;s name must be its participant&#39;s"));
  EXPECT_EQ(Protocol("/xprotocolcertificate=202405201100001"), "");
  // The second name shows that a participant's number may hold a letter and that the extension may
  // be ".JPEG" in upper case.
  page =
      browser->PostMultipart("/competition/certificates", event,
                             {{"files", "100001.jpg", "image/jpeg", certificate},
                              {"files", "A00002.JPEG", "image/jpeg", testing::TestJpeg(20, 10)}});
  ASSERT_EQ(page.status, 303) << page.body;
  EXPECT_EQ(Protocol("/xprotocolcertificate=202405201100001"), certificate);
  EXPECT_THAT(browser->Get(page.location).body, HasSubstr("2 certificates"));
  // Two entries for four uploads: the two refused ones are not recorded, and both certificates
  // count as one publish.
  EXPECT_THAT(Audited(mine_),
              ElementsAre("regulation-publish 202405201", "certificates-publish 202405201"));
}

TEST_F(ConsolePublishTest, AnOrganiserPublishesOnlyForItsCompetitionIntoWhatIsItsOwnOrNew) {
  auto mine = SignedIn(organiser_);
  auto theirs = SignedIn(other_);
  // This binds event 202405181 to mine_, and the refusals that follow depend on it. The text is
  // sent as UTF-8 here, so the preview has to accept that too.
  ASSERT_EQ(PreviewAndPublish(*mine, mine_, "20240518", "1", kResults).status, 303);

  // Another competition's pages are not there for it, posted or not.
  for (const char* path : {"/competition/results", "/competition/notices", "/competition/documents",
                           "/competition/photos", "/competition/events"}) {
    EXPECT_EQ(theirs->Get(PageOf(path, mine_)).status, 404) << path;
  }
  theirs->Get(PageOf("/competition/results", theirs_));
  ConsoleClient::Fields fields = ResultFields(mine_, "20240518", "1");
  fields.emplace_back("text", "1\nA1017\n别人\n00:10:00\n~\n");
  // The form names a competition that is not this organiser's, and the answer is 404, as for the
  // pages above, rather than 403.
  EXPECT_EQ(theirs->Post("/competition/results/publish", fields).status, 404);
  EXPECT_EQ(theirs->Post("/competition/results/remove", fields).status, 404);

  // From its own competition's pages, the event that is another's is refused.
  fields = ResultFields(theirs_, "20240518", "1");
  fields.emplace_back("text", "1\nA1017\n别人\n00:10:00\n~\n");
  ConsoleClient::Page page = theirs->Post("/competition/results/publish", fields);
  // Here the competition is the organiser's own and only the event is not, so the answer is 403
  // with a reason. The reason must not name the competition that holds the event.
  EXPECT_EQ(page.status, 403);
  EXPECT_THAT(page.body, HasSubstr("event 20240518 number 1 belongs to another competition"));
  EXPECT_THAT(page.body, Not(HasSubstr(mine_)));
  EXPECT_EQ(theirs->Post("/competition/results/remove", fields).status, 403);
  theirs->Get(PageOf("/competition/photos", theirs_));
  EXPECT_EQ(theirs
                ->PostMultipart(
                    "/competition/photos",
                    {{"c", theirs_}, {"date", "20240518"}, {"numnum", "1"}, {"photographer", "x"}},
                    {{"files", "a.jpg", "image/jpeg", testing::TestJpeg(64, 48)}})
                .status,
            403);
  // The first organiser's result is still the one found, after a publish, a removal and a photo
  // upload were each refused.
  EXPECT_EQ(Inquire("20240518", "1", "A1017"), "刘海峰  第2名  成绩00:36:40");
  EXPECT_FALSE(InStore("ZPVpicture"));

  // An event the store held before the console is no organiser's until an admin binds it.
  fs::create_directories(root_dir_ + "/ZPVcertificate/202405213");
  // The stream is a temporary, so the file is flushed and closed at the end of the statement,
  // before the console looks at it. It is written straight into the store, with no binding, to
  // stand for an event that was there already.
  std::ofstream(root_dir_ + "/ZPVcertificate/202405213/202405213A.txt")
      << Utf8ToGbk("1\r\nB1\r\n旧的\r\n01:00:00\r\n~\r\n");
  page = PreviewAndPublish(*mine, mine_, "20240521", "3", kResults);
  // PreviewAndPublish stopped at its first step, so this is the preview's answer; the publish is
  // therefore posted by itself below.
  EXPECT_EQ(page.status, 403);
  EXPECT_THAT(page.body, HasSubstr("The store holds event 20240521 number 3 from before"));
  EXPECT_THAT(page.body, Not(HasSubstr("results-publish-submit")));
  fields = ResultFields(mine_, "20240521", "3");
  fields.emplace_back("text", kResults);
  EXPECT_EQ(mine->Post("/competition/results/publish", fields).status, 403);
  EXPECT_EQ(Inquire("20240521", "3", "B1"), "旧的  第1名  成绩01:00:00");
  const ConsoleClient::Fields bind{
      {"c", mine_}, {"list", "list"}, {"kind", "event"}, {"date", "20240521"}, {"numnum", "3"}};
  // Binding is not open to the organiser, even for its own competition; the same fields succeed
  // below when the admin posts them.
  EXPECT_EQ(mine->Post("/competition/events/bind", bind).status, 404);
  auto admin = SignedIn(admin_);
  const std::string events = admin->Get(PageOf("/competition/events", mine_)).body;
  EXPECT_THAT(events, HasSubstr("id=\"bind-event-202405213\""));
  ASSERT_EQ(admin->Post("/competition/events/bind", bind).status, 303);
  EXPECT_EQ(Owner("202405213"), mine_);
  ASSERT_EQ(PreviewAndPublish(*mine, mine_, "20240521", "3", kResults).status, 303);
  // Publishing replaces the event's file A as a whole instead of adding to it, so the old result
  // B1 is gone.
  EXPECT_EQ(Inquire("20240521", "3", "B1"), "未查到记录");
  EXPECT_THAT(mine->Get(PageOf("/competition/events", mine_)).body,
              HasSubstr("event 20240521 number 3"));
  // The admin's binding is recorded under the competition it was made for, in order with the
  // organiser's publishes. None of the refused posts appears, under either competition.
  EXPECT_THAT(Audited(mine_),
              ElementsAre("results-publish 202405181A", "store-bind event 202405213",
                          "results-publish 202405213A"));
  EXPECT_TRUE(Audited(theirs_).empty());
}

TEST_F(ConsolePublishTest, APostWithoutItsFormTokenWritesNothing) {
  auto browser = SignedIn(organiser_);
  browser->Get(PageOf("/competition/photos", mine_));
  // The forged token is given as a field of the multipart form, after the page was opened by a
  // signed-in organiser; a session alone must not be enough. The two posts below cover the plain
  // forms, with no token at all.
  ConsoleClient::Page page =
      browser->PostMultipart("/competition/photos",
                             {{"csrf", "forged"},
                              {"c", mine_},
                              {"date", "20240519"},
                              {"numnum", "2"},
                              {"photographer", "p"}},
                             {{"files", "a.jpg", "image/jpeg", testing::TestJpeg(64, 48)}});
  EXPECT_EQ(page.status, 403);
  ConsoleClient::Fields fields = ResultFields(mine_, "20240518", "1");
  fields.emplace_back("text", kResults);
  EXPECT_EQ(browser->PostWithoutToken("/competition/results/publish", fields).status, 403);
  EXPECT_EQ(browser
                ->PostWithoutToken("/competition/notices/publish",
                                   {{"c", mine_}, {"name", "xihu10k"}, {"text", "h\nt\ns\n~\n"}})
                .status,
            403);
  // The three directories stand for the photos, the results and the notices, one for each kind of
  // post tried above. Not even an empty directory may be left behind.
  EXPECT_FALSE(InStore("ZPVpicture"));
  EXPECT_FALSE(InStore("ZPVcertificate"));
  EXPECT_FALSE(InStore("ZPVpublicity"));
  // The photo post named date 20240519 and number 2, which is event 202405192; a refused post must
  // not bind the event to the competition either.
  EXPECT_EQ(Owner("202405192"), "");
  EXPECT_EQ(Owner("202405181"), "");
  EXPECT_TRUE(Audited(mine_).empty());
}

}  // namespace
}  // namespace ludora
