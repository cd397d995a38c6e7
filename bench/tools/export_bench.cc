// The driver of bench/exports: one export of one competition's enrollments, through the
// console's own export code, into a file, timed, with the process's peak resident memory
// before and after. One export per run, so that each figure is that export's alone.
//
//   ludora_export_bench --socket PATH --password-file FILE --competition NAME
//                       --format csv|xlsx --out FILE [--temp DIR]
//   ludora_export_bench --socket PATH --password-file FILE --competition NAME --format pages
//
// Prints one line: "format rows bytes seconds rss_before_kib peak_rss_kib". Exits 1 when
// the export fails, 2 on bad arguments. With --format pages it times the enrollment
// list's pages instead (the newest, one half way down, filtered ones), each the best of
// five runs, and the competition's summary, once.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "console/export_csv.h"
#include "console/competition_money.h"
#include "console/enrollment_list.h"
#include "console/export_xlsx.h"
#include "data/db_pool.h"

namespace {

long PeakRssKib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The enrollment list's pages, timed, each with its plan.
int TimePages(ludora::PooledSession& session, const std::string& competition) {
  const std::optional<uint64_t> total = ludora::CountEnrollments(session, {.competition = competition});
  if (!total) return 1;
  const std::optional<std::vector<ludora::DbRow>> middle = session.Query(
      "SELECT rowid FROM enrolllist WHERE competitionname = ? ORDER BY rowid LIMIT 1 OFFSET ?",
      {competition, std::to_string(*total / 2)});
  const uint64_t half = middle && !middle->empty() ? std::stoull(ludora::ColumnText(middle->front(), 0)) : 0;
  const struct {
    const char* what;
    ludora::EnrollmentPageAsk ask;
  } pages[] = {
      {"newest page", {{.competition = competition}}},
      {"page half way down", {{.competition = competition}, half}},
      {"group", {{.competition = competition, .group = "亲子组"}, half}},
      {"state paid", {{.competition = competition, .state = ludora::EnrollmentState::kPaid}, half}},
      {"state refunded", {{.competition = competition, .state = ludora::EnrollmentState::kRefunded}}},
      {"state held", {{.competition = competition, .state = ludora::EnrollmentState::kHeld}}},
      {"state unpaid", {{.competition = competition, .state = ludora::EnrollmentState::kUnpaid}}},
      {"group and state", {{.competition = competition, .group = "亲子组", .state = ludora::EnrollmentState::kLapsed}}},
      {"search 王伟9", {{.competition = competition, .search = "王伟9"}}},
      {"search that finds nothing", {{.competition = competition, .search = "nobody"}}},
  };
  // The list page counts its filter's rows besides reading its page: both are timed.
  for (const auto& page : pages) {
    double best = 1e9;
    double best_count = 1e9;
    size_t rows = 0;
    for (int run = 0; run < 5; ++run) {
      auto start = std::chrono::steady_clock::now();
      const std::optional<ludora::EnrollmentPage> got = ludora::ListEnrollments(session, page.ask);
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      start = std::chrono::steady_clock::now();
      const std::optional<uint64_t> counted = ludora::CountEnrollments(session, page.ask.filter);
      const double count_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      if (!got || !counted) return 1;
      rows = got->rows.size();
      best = std::min(best, ms);
      best_count = std::min(best_count, count_ms);
    }
    std::printf("%-28s %4zu rows %8.2f ms, counted %8.2f ms\n", page.what, rows, best, best_count);
  }
  const auto start = std::chrono::steady_clock::now();
  const std::optional<ludora::CompetitionMoney> summary =
      ludora::SummariseCompetition(session, competition);
  if (!summary) return 1;
  std::printf("%-28s %4zu groups %6.2f ms\n", "competition summary", summary->groups.size(),
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                  .count());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> options = {{"--temp", "/tmp"}};
  for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
  for (const char* required : {"--socket", "--password-file", "--competition", "--format"}) {
    if (options.count(required) == 0) {
      std::cerr << "ludora_export_bench: " << required << " is required\n";
      return 2;
    }
  }
  const std::string format = options["--format"];
  if (format != "csv" && format != "xlsx" && format != "pages") {
    std::cerr << "ludora_export_bench: --format is csv, xlsx or pages\n";
    return 2;
  }
  ludora::DatabaseConfig database;
  database.socket = options["--socket"];
  std::ifstream(options["--password-file"]) >> database.password;
  ludora::DbPool pool(database);
  std::optional<ludora::PooledSession> session = pool.Acquire("sporters");
  if (!session) {
    std::cerr << "ludora_export_bench: no database session\n";
    return 1;
  }
  if (format == "pages") return TimePages(*session, options["--competition"]);
  std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(options["--out"].c_str(), "wb"), std::fclose);
  if (!out) {
    std::cerr << "ludora_export_bench: cannot write " << options["--out"] << "\n";
    return 1;
  }
  const ludora::ByteSink sink = [&](std::string_view bytes) {
    return std::fwrite(bytes.data(), 1, bytes.size(), out.get()) == bytes.size();
  };
  const ludora::AuditWriter audit = [](const ludora::AuditEvent&) { return true; };
  const ludora::EnrollmentFilter filter{.competition = options["--competition"]};

  const long rss_before = PeakRssKib();
  const auto start = std::chrono::steady_clock::now();
  const ludora::ExportOutcome outcome =
      format == "csv" ? ludora::ExportCsv(*session, filter, sink, audit)
                      : ludora::ExportXlsx(*session, filter, options["--temp"], sink, audit);
  std::fflush(out.get());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (outcome.result != ludora::ExportResult::kDone) {
    std::cerr << "ludora_export_bench: " << ludora::ExportResultText(outcome.result) << "\n";
    return 1;
  }
  std::printf("%s %llu %llu %.3f %ld %ld\n", format.c_str(),
              static_cast<unsigned long long>(outcome.rows),
              static_cast<unsigned long long>(outcome.bytes), seconds, rss_before, PeakRssKib());
  return 0;
}
