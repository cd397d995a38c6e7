// The CSV and XLSX exports against the private MariaDB, read back as a reader of each
// format reads them: the CSV parsed field by field, the workbook unzipped and its sheet's
// XML read with pugixml. Chinese text, quotes, commas, line ends and formula-like cells
// come back as stored; the filter is the list's; nothing goes out without its audit
// entry; a sink that stops stops the export; a long export reaches the sink in pieces.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "console/export_csv.h"
#include "console/export_xlsx.h"
#include "data/db_pool.h"
#include "support/export_readers.h"
#include "support/temp_dir.h"
#include "console/competition_fixture.h"
#include "support/test_database.h"

namespace ludora {
namespace {

using ::testing::ElementsAre;
using testing::ParseCsv;
using testing::ReadSheet;
using testing::Table;

// Adds rows under the fixture's own competition_ through root_, while the exports read through
// session_. Each test filters by competition_, so other rows in the database do not disturb the
// counts.
class ExportTest : public CompetitionTest {
 protected:
  ExportTest() : CompetitionTest("导出赛") {}

  // An enrollment named name with remark, paid (fee paid 1 yuan) or unpaid.
  void Add(const std::string& name, const std::string& remark, bool paid) {
    // The same trade number goes into both tables and ties the payment to its enrollment.
    const std::string trade_no = "T" + testing::UniqueSuffix();
    // The id begins with a timestamp: 20270104120530123 comes out of the export as 2027-01-04
    // 12:05:30.
    ASSERT_TRUE(root_.Execute(
        "INSERT INTO enrolllist (competitionname, sportername, enrollgroup, enrolltelephone, "
        "telephone2, idcard, openid, laizi, biketype, id, sex, TShirt, name2, wifehusban, "
        "remark, TradeNo, payed) VALUES (?, ?, '个人组', '13800138000', '13900139000', "
        "'11010519491231002X', 'o1', '俱乐部', '公路车', '20270104120530123', '男', 'L', 'none', "
        "'夫妻', ?, ?, ?)",
        {competition_, name, remark, trade_no, paid ? "payed" : "unpayed"}));
    // An unpaid enrollment gets a payment row too, with the fee ordered but NULL for what was
    // paid, when and by whom it was confirmed. Fees are stored in hundredths of a yuan, so 100 is
    // exported as 1.00.
    ASSERT_TRUE(root_.Execute(
        "INSERT INTO payment (TradeNo, appid, fee_ordered, fee_paid, transaction_id, time_end, "
        "confirmed_by) VALUES (?, 'wxapp', 100, IF(?, 100, NULL), IF(?, 'TX9', NULL), "
        "IF(?, '20270104121500', NULL), IF(?, 'notify', NULL))",
        {trade_no, paid ? "1" : "0", paid ? "1" : "0", paid ? "1" : "0", paid ? "1" : "0"}));
  }

  // An audit log that keeps what it takes, or takes nothing.
  AuditWriter Audit(bool works = true) {
    // The writer's return value decides whether an export may go on; a false one also leaves
    // audited_ untouched. The lambda holds this, so it must not outlive the test.
    return [this, works](const AuditEvent& event) {
      if (works) audited_.push_back(event);
      return works;
    };
  }

  std::vector<AuditEvent> audited_;
};

// What the tricky rows hold, and what a spreadsheet must show for each.
const struct {
  // Cells that begin with =, +, - or @ get a leading apostrophe in the CSV, so that a spreadsheet
  // shows them as text. The workbook test compares with remark itself, as it needs no such guard.
  const char* remark;
  const char* shown_in_csv;
} kRemarks[] = {
    {"中文, with a comma", "中文, with a comma"},
    {"say \"hi\"", "say \"hi\""},
    {"two\r\nlines", "two\r\nlines"},
    {"=HYPERLINK(\"x\")", "'=HYPERLINK(\"x\")"},
    {"+1", "'+1"},
    {"-1", "'-1"},
    {"@SUM(A1)", "'@SUM(A1)"},
    {"_x0041_ stays", "_x0041_ stays"},
    {"", ""},
};

TEST_F(ExportTest, TheCsvHasABomQuotesRightGuardsFormulasAndKeepsTheFilter) {
  for (const auto& remark : kRemarks) Add("张三", remark.remark, true);
  // This row must be filtered out: the outcome counts nine rows, one for each remark.
  Add("未付的", "not exported: unpaid", false);

  std::string file;
  int pieces = 0;
  const ExportOutcome outcome = ExportCsv(
      *session_, {.competition = competition_, .state = EnrollmentState::kPaid},
      [&](std::string_view bytes) {
        ++pieces;
        file += bytes;
        return true;
      },
      Audit());
  EXPECT_EQ(outcome.result, ExportResult::kDone) << ExportResultText(outcome.result);
  EXPECT_EQ(outcome.rows, std::size(kRemarks));
  EXPECT_EQ(outcome.bytes, file.size());
  // Nine short rows fit in one piece; the 1500-row test below covers several.
  EXPECT_EQ(pieces, 1);
  ASSERT_TRUE(file.starts_with("\xEF\xBB\xBF")) << "a byte-order mark first";
  ASSERT_EQ(audited_.size(), 1u);
  EXPECT_EQ(audited_[0].action, "export csv");
  EXPECT_EQ(audited_[0].competition, competition_);
  EXPECT_EQ(audited_[0].detail, "state=paid");

  // Skips the three bytes of the byte-order mark, which would otherwise become part of the first
  // title.
  const Table table = ParseCsv(file.substr(3));
  ASSERT_EQ(table.size(), std::size(kRemarks) + 1);
  EXPECT_EQ(table[0], ExportTitles());
  for (size_t i = 0; i < std::size(kRemarks); ++i) {
    const std::vector<std::string>& row = table[i + 1];
    SCOPED_TRACE(kRemarks[i].remark);
    ASSERT_EQ(row.size(), ExportTitles().size());
    EXPECT_EQ(row[1], competition_);
    EXPECT_EQ(row[2], "张三");
    EXPECT_EQ(row[5], "13800138000") << "exports hold the numbers in full";
    EXPECT_EQ(row[7], "11010519491231002X");
    EXPECT_EQ(row[8], "俱乐部");
    // ParseCsv has already undone the quoting, so what is left to compare is the text with its
    // apostrophe.
    EXPECT_EQ(row[13], kRemarks[i].shown_in_csv);
    EXPECT_EQ(row[14], "2027-01-04 12:05:30");
    EXPECT_EQ(row[16], "paid");
    EXPECT_EQ(row[17], "1.00");
    EXPECT_EQ(row[18], "1.00");
    EXPECT_EQ(row[19], "TX9");
    EXPECT_EQ(row[20], "2027-01-04 12:15:00");
    EXPECT_EQ(row[21], "notify");
  }
  // The first column is a number that grows by one per row here, since the rows were added one
  // after another.
  EXPECT_EQ(std::stoull(table[1][0]) + 1, std::stoull(table[2][0])) << "in the order stored";
}

TEST_F(ExportTest, TheWorkbookReadsBackAsStoredWithFeesAsNumbersAndNoFormulas) {
  for (const auto& remark : kRemarks) Add("李四", remark.remark, true);
  Add("未付的", "an unpaid one", false);
  testing::TempDir temp;

  std::string file;
  const ExportOutcome outcome = ExportXlsx(
      *session_, {.competition = competition_}, temp.Path(),
      [&](std::string_view bytes) {
        file += bytes;
        return true;
      },
      Audit());
  EXPECT_EQ(outcome.result, ExportResult::kDone) << ExportResultText(outcome.result);
  // No state is given, so the unpaid row counts too: 9 + 1 = 10 rows, and 11 in the sheet with the
  // titles. The audit detail then reads "all" in place of a state.
  EXPECT_EQ(outcome.rows, std::size(kRemarks) + 1);
  EXPECT_EQ(outcome.bytes, file.size());
  ASSERT_EQ(audited_.size(), 1u);
  EXPECT_EQ(audited_[0].action, "export xlsx");
  EXPECT_EQ(audited_[0].detail, "all");
  // This has to come before read.xlsx is written below, because that file goes into the same
  // directory.
  EXPECT_TRUE(std::filesystem::is_empty(temp.Path())) << "its files are gone";

  const std::string path = temp.Path() + "/read.xlsx";
  {
    // The inner scope closes the file, and so flushes it, before ReadSheet opens it.
    std::unique_ptr<FILE, int (*)(FILE*)> out(fopen(path.c_str(), "wb"), fclose);
    ASSERT_TRUE(out);
    fwrite(file.data(), 1, file.size(), out.get());
  }
  const Table sheet = ReadSheet(path);
  ASSERT_EQ(sheet.size(), std::size(kRemarks) + 2);
  EXPECT_EQ(sheet[0], ExportTitles());
  EXPECT_EQ(sheet[1].size(), ExportTitles().size());
  for (size_t i = 0; i < std::size(kRemarks); ++i) {
    const std::vector<std::string>& row = sheet[i + 1];
    SCOPED_TRACE(kRemarks[i].remark);
    ASSERT_GE(row.size(), 22u);
    // ReadSheet puts # before a numeric cell, which tells the number 1 (#1) from the text 1. The
    // row number and the fees are numbers; the ID card has no # and keeps its final X.
    EXPECT_EQ(row[0].substr(0, 1), "#");
    EXPECT_EQ(row[2], "李四");
    EXPECT_EQ(row[3], "个人组");
    EXPECT_EQ(row[7], "11010519491231002X") << "an ID card stays text";
    EXPECT_EQ(row[13], kRemarks[i].remark) << "no guard needed: a text cell is never run";
    EXPECT_EQ(row[17], "#1");
    EXPECT_EQ(row[18], "#1");
  }
  EXPECT_EQ(sheet.back()[2], "未付的");
  EXPECT_EQ(sheet.back()[16], "unpaid");
  // A NULL fee becomes an empty cell, not #0, so unpaid differs from paid nothing.
  EXPECT_EQ(sheet.back()[18], "") << "nothing paid";
}

// A sink that gives up stops the export; an audit log that takes nothing lets nothing
// out; a long export goes out in pieces as it is read.
TEST_F(ExportTest, ExportsStopWithTheSinkGoNowhereUnauditedAndStreamInPieces) {
  // MariaDB's sequence table seq_1_to_1500 yields the 1500 rows in one statement. Each remark is 4
  // x 32 = 128 characters, about 192,000 bytes in all, well over one 64 KiB piece. The rows have
  // no trade number and no payment, yet all must be exported.
  ASSERT_TRUE(root_.Execute(
      "INSERT INTO enrolllist (competitionname, sportername, enrollgroup, remark, TradeNo, payed) "
      "SELECT ?, CONCAT('选手', seq), '个人组', REPEAT(MD5(seq), 4), NULL, 'payed' "
      "FROM seq_1_to_1500",
      {competition_}));
  testing::TempDir temp;
  // Both formats use the same session and directory in turn, so anything left behind by one run
  // would show in the next.
  for (const bool xlsx : {false, true}) {
    SCOPED_TRACE(xlsx ? "xlsx" : "csv");
    const auto run = [&](const ByteSink& sink, const AuditWriter& audit) {
      return xlsx ? ExportXlsx(*session_, {.competition = competition_}, temp.Path(), sink, audit)
                  : ExportCsv(*session_, {.competition = competition_}, sink, audit);
    };
    int calls = 0;
    // The comma expression counts the call and then returns true. Zero calls means the audit entry
    // is asked for before the first byte goes out.
    const ExportOutcome unaudited =
        run([&](std::string_view) { return ++calls, true; }, Audit(false));
    EXPECT_EQ(unaudited.result, ExportResult::kNotAudited);
    EXPECT_EQ(calls, 0);

    // calls is still 0 from the run before, so 1 means that the sink was not called again after it
    // returned false.
    const ExportOutcome stopped = run([&](std::string_view) { return ++calls, false; }, Audit());
    EXPECT_EQ(stopped.result, ExportResult::kSinkStopped);
    EXPECT_EQ(calls, 1);

    std::vector<size_t> pieces;
    const ExportOutcome whole = run(
        [&](std::string_view bytes) {
          pieces.push_back(bytes.size());
          return true;
        },
        Audit());
    EXPECT_EQ(whole.result, ExportResult::kDone);
    EXPECT_EQ(whole.rows, 1500u);
    EXPECT_GT(pieces.size(), 1u);
    // A piece may run past 64 KiB, but by no more than 2048 bytes: 67,584 at most.
    for (size_t piece : pieces) EXPECT_LE(piece, 64u * 1024 + 2048);
    // The session is ready for more after every one of them.
    EXPECT_TRUE(session_->Query("SELECT 1").has_value());
    EXPECT_TRUE(std::filesystem::is_empty(temp.Path()));
  }
}

TEST(ExportNamingTest, TheDownloadIsNamedAfterTheCompetitionSafely) {
  // The plain filename is a fixed ASCII fallback, and the real name goes percent-encoded into
  // filename*. The quote becomes %22 and the line end %0D%0A, so neither can end the value or
  // start another header.
  EXPECT_EQ(ExportContentDisposition("环湖\"赛\r\n", "csv"),
            "attachment; filename=\"enrollments.csv\"; "
            "filename*=UTF-8''%E7%8E%AF%E6%B9%96%22%E8%B5%9B%0D%0A.csv");
  EXPECT_EQ(CsvField("plain"), "plain");
  EXPECT_EQ(CsvField("a,b"), "\"a,b\"");
  // The guard comes first, giving '-"x", then the inner quotes are doubled and the whole is
  // wrapped in quotes.
  EXPECT_EQ(CsvField("-\"x\""), "\"'-\"\"x\"\"\"");
  // A workbook reader would decode _x0041_ to A, so its first underscore is written as _x005F_.
  // With two hex digits _x00_ is no such escape and stays as it is.
  EXPECT_EQ(XlsxText("_x0041_ and _x00_"), "_x005F_x0041_ and _x00_");
}

}  // namespace
}  // namespace ludora
