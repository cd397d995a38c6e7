// The status page: the figures gathered once per request, written out as HTML or JSON.
#include "admin/status_page.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "admin/status_page_html.h"
#include "metrics/process_metrics.h"

namespace ludora {
namespace {

// The chart's height in SVG units; its width is one unit per second.
constexpr int kChartHeight = 100;

// One row of the command words table. word is a view, so the text behind it must outlive the
// figures. errors is a part of count, not an addition to it.
struct WordFigures {
  std::string_view word;
  uint64_t count = 0;
  uint64_t errors = 0;
  double p50_ms = 0;
  double p99_ms = 0;
};

// One WeChat service's figures. calls is the sum of results, which are indexed as in
// WechatMetrics, and is the whole that the share of ok answers is taken of.
struct ServiceFigures {
  std::string_view name;
  uint64_t results[WechatMetrics::kResults] = {};
  uint64_t calls = 0;
  double p50_ms = 0;
};

// One reading of everything the page shows, so that the HTML and the JSON agree.
struct Figures {
  int64_t uptime_s = 0;
  uint64_t requests = 0;
  uint64_t errors = 0;
  uint64_t bytes_sent = 0;
  uint64_t enrollments = 0;
  uint64_t payments[PaymentMetrics::kSources] = {};
  int connections_open = 0;
  int workers_busy = 0;
  int workers = 0;
  // Requests ended in each second, oldest first; ChartPoints uses the position as the x
  // coordinate.
  std::vector<uint64_t> per_second;
  uint64_t per_second_peak = 0;
  std::vector<WordFigures> words;
  DbPoolCounts pool;
  ServiceFigures wechat[WechatMetrics::kServices];
  std::string_view fee_check;  // pay.fee_check: "off" takes any fee the mini-program sends
  // Tells a reading that found no limited groups from no reading at all: the JSON has an empty
  // list in the first case and no places key in the second.
  bool places_read = false;
  std::vector<GroupPlaces> places;
};

// The same sums as the scrape's held and free, clamped at 0 in the same way, so that the page and
// /metrics agree. With 20 places, 15 taken and 12 paid, 3 are held and 5 free.
long long Held(const GroupPlaces& group) { return std::max(group.taken - group.paid, 0LL); }
long long Free(const GroupPlaces& group) { return std::max(group.places - group.taken, 0LL); }

// index picks the metrics' slot and word is just the label to show, so the caller must pass a pair
// that belongs together.
WordFigures ReadWord(const RequestMetrics& metrics, int index, std::string_view word) {
  WordFigures figures{.word = word};
  for (int outcome = 0; outcome < RequestMetrics::kOutcomes; ++outcome) {
    figures.count += metrics.requests[index][outcome].Value();
  }
  figures.errors = metrics.requests[index][RequestMetrics::kError].Value();
  const Histogram& seconds = metrics.seconds[index];
  // Both quantiles come from this one snapshot, so a request ending in between cannot make p50 and
  // p99 describe different sets of requests.
  const Histogram::Snapshot snapshot = seconds.Read();
  // The histogram is in seconds and the page in milliseconds: a median of 0.0123 becomes 12.3.
  figures.p50_ms = Quantile(snapshot, seconds.Bounds(), 0.5) * 1000;
  figures.p99_ms = Quantile(snapshot, seconds.Bounds(), 0.99) * 1000;
  return figures;
}

// Reads the process's metrics and the sources into one Figures. routes, server and databases must
// not be null, as they are used unchecked; places may be null.
Figures Gather(const StatusSources& sources) {
  const ProcessMetrics& metrics = Metrics();
  const int64_t now = std::time(nullptr);
  Figures figures;
  // The wall clock can be set back after the start; the uptime then reads 0 instead of a negative
  // number.
  figures.uptime_s = std::max<int64_t>(now - metrics.start_time, 0);

  const RequestMetrics& requests = metrics.requests;
  const auto commands = sources.routes->Commands();
  const int words = static_cast<int>(std::min<size_t>(commands.size(), RequestMetrics::kMaxWords));
  for (int i = 0; i < words; ++i) figures.words.push_back(ReadWord(requests, i, commands[i].word));
  // Lines that name no word matter only when there are some: probes, scanners, typos.
  const WordFigures none = ReadWord(requests, RequestMetrics::kNoWord, "");
  // Added before the totals are summed, so that lines without a word count among all requests and
  // errors, and last, so that the named words keep the table's order.
  if (none.count > 0) figures.words.push_back(none);
  for (const WordFigures& word : figures.words) {
    figures.requests += word.count;
    figures.errors += word.errors;
  }
  figures.bytes_sent = requests.bytes_sent.Value();
  // The current second is still counting; ending the chart on it would show a dip.
  figures.per_second = requests.per_second.Last(now - 1);
  // The peak stays 0 when the whole span was idle, a case ChartPoints has to handle apart because
  // it divides by the peak.
  for (uint64_t count : figures.per_second) {
    figures.per_second_peak = std::max(figures.per_second_peak, count);
  }

  figures.enrollments = metrics.enrollments_stored.Value();
  for (int source = 0; source < PaymentMetrics::kSources; ++source) {
    figures.payments[source] = metrics.payments.confirmed[source].Value();
  }

  const ServerState& server = *sources.server;
  figures.connections_open = server.loop.OpenConnections();
  figures.workers_busy = server.live_workers.load();
  figures.workers = server.config.max_workers;
  figures.pool = sources.databases->Counts();
  figures.fee_check = sources.fee_check;
  // Null means the groups could not be read. A list that is there but empty still counts as read.
  if (sources.places != nullptr) {
    figures.places_read = true;
    figures.places = *sources.places;
  }

  for (int service = 0; service < WechatMetrics::kServices; ++service) {
    ServiceFigures& out = figures.wechat[service];
    out.name = WechatMetrics::kServiceNames[service];
    for (int result = 0; result < WechatMetrics::kResults; ++result) {
      out.results[result] = metrics.wechat.calls[service][result].Value();
      out.calls += out.results[result];
    }
    const Histogram& seconds = metrics.wechat.seconds[service];
    out.p50_ms = Quantile(seconds.Read(), seconds.Bounds(), 0.5) * 1000;
  }
  return figures;
}

// Rounds to the given number of decimals and keeps trailing zeros: 12.34 with one decimal gives
// "12.3", and 5 gives "5.0". A text longer than the buffer is cut, not written past its end.
std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// A whole of 0 gives 0 and not a division by zero, whose NaN the JSON would spell as null.
double Share(uint64_t part, uint64_t whole) {
  return whole == 0 ? 0 : static_cast<double>(part) / static_cast<double>(whole);
}

// 93784 seconds give "1 d 02:03:04"; below one day the day part is left out, so 3725 seconds give
// "01:02:05". seconds must not be negative, which Gather ensures.
std::string Uptime(int64_t seconds) {
  char text[64];
  const int64_t days = seconds / 86400;
  // The remainder takes out the whole days already counted above: 93784 / 3600 is 26, which leaves
  // 2 hours.
  const int hours = static_cast<int>(seconds / 3600 % 24);
  const int minutes = static_cast<int>(seconds / 60 % 60);
  const int secs = static_cast<int>(seconds % 60);
  if (days > 0) {
    std::snprintf(text, sizeof text, "%lld d %02d:%02d:%02d", static_cast<long long>(days), hours,
                  minutes, secs);
  } else {
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", hours, minutes, secs);
  }
  return text;
}

// The chart's outline: one point per second, closed along the bottom so it can be filled.
std::string ChartPoints(const std::vector<uint64_t>& counts, uint64_t peak) {
  // The outline starts in the bottom left corner. SVG's y grows downwards, so the chart's height
  // is the zero line and smaller values lie higher. Counts 25 and 50 with a peak of 50 give "0,100
  // 0,52.0 1,4.0 1,100".
  std::string points = "0," + std::to_string(kChartHeight);
  // peak must be the largest of counts, or points would leave the chart at the top. A peak of 0
  // puts each point on the bottom line and avoids the division.
  for (size_t i = 0; i < counts.size(); ++i) {
    // A little room at the top keeps the peak's line visible.
    const double y = peak == 0 ? kChartHeight
                               : kChartHeight - static_cast<double>(counts[i]) *
                                                    (kChartHeight - 4) / static_cast<double>(peak);
    points += " " + std::to_string(i) + "," + Fixed(y, 1);
  }
  // Drops to the bottom under the last point. The empty case is tested first because size() - 1
  // would wrap round to a huge number.
  points += " " + std::to_string(counts.empty() ? 0 : counts.size() - 1) + "," +
            std::to_string(kChartHeight);
  return points;
}

// --- JSON -----------------------------------------------------------------------------

// The page's script and any other reader get the keys in the page's order, hence ordered.
using Json = nlohmann::ordered_json;

// A figure to the decimals the page shows: the double nearest that decimal text, which
// the JSON text then spells without trailing zeros.
double Rounded(double value, int decimals) {
  // Printing and reading back go through the same C locale, so both use the same decimal point. A
  // share of 1/30 to four decimals prints as "0.0333" and is read back as 0.0333.
  return std::strtod(Fixed(value, decimals).c_str(), nullptr);
}

// The data-field, data-value and data-max attributes in the HTML below name these keys as dotted
// paths, such as totals.requests or database.in_use. Renaming a key means renaming it there too.
std::string StatusJson(const Figures& f) {
  Json payments = Json::object();
  for (int source = 0; source < PaymentMetrics::kSources; ++source) {
    payments[PaymentMetrics::kSourceNames[source]] = f.payments[source];
  }
  Json words = Json::array();
  for (const WordFigures& word : f.words) {
    words.push_back({{"word", word.word},
                     {"count", word.count},
                     {"errors", word.errors},
                     {"error_share", Rounded(Share(word.errors, word.count), 4)},
                     {"p50_ms", Rounded(word.p50_ms, 2)},
                     {"p99_ms", Rounded(word.p99_ms, 2)}});
  }
  Json wechat = Json::object();
  for (const ServiceFigures& service : f.wechat) {
    // The reference is good for this round of the loop alone: an ordered object keeps its members
    // in a vector, and adding the next service may move them.
    Json& out = wechat[std::string(service.name)];
    for (int result = 0; result < WechatMetrics::kResults; ++result) {
      out[WechatMetrics::kResultNames[result]] = service.results[result];
    }
    out["calls"] = service.calls;
    out["ok_share"] = Rounded(Share(service.results[WechatMetrics::kOk], service.calls), 4);
    out["p50_ms"] = Rounded(service.p50_ms, 2);
  }
  // A braced list turns into a JSON object when each of its entries is a pair that begins with a
  // string. One entry of another shape would turn the whole list into an array.
  const Json status = {
      {"version", LUDORA_VERSION},
      {"uptime_s", f.uptime_s},
      {"uptime", Uptime(f.uptime_s)},
      {"totals",
       {{"requests", f.requests},
        {"errors", f.errors},
        {"bytes_sent", f.bytes_sent},
        {"enrollments", f.enrollments},
        {"payments", payments}}},
      {"fee_check", f.fee_check},
      {"server",
       {{"connections_open", f.connections_open},
        {"workers_busy", f.workers_busy},
        {"workers", f.workers}}},
      {"per_second", f.per_second},
      {"per_second_peak", f.per_second_peak},
      {"words", words},
      {"database",
       {{"in_use", f.pool.in_use},
        {"idle", f.pool.idle},
        {"pool_size", f.pool.size},
        {"waits", f.pool.waits},
        {"timeouts", f.pool.timeouts},
        {"errors", f.pool.errors}}},
      {"wechat", wechat},
  };
  // A copy that can still be changed, since places is added only when the groups were read. A
  // reader can thus tell "not known" from "none".
  Json out = status;
  if (f.places_read) {
    Json places = Json::array();
    for (const GroupPlaces& group : f.places) {
      places.push_back({{"competition", group.competition},
                        {"group", group.group},
                        {"places", group.places},
                        {"paid", group.paid},
                        {"held", Held(group)},
                        {"free", Free(group)}});
    }
    out["places"] = places;
  }
  // Without arguments dump writes compact text on one line. It throws on a string that is not
  // valid UTF-8, so the group and competition names must be.
  return out.dump();
}

// --- HTML -----------------------------------------------------------------------------

// Monitor lines carry whatever a client sent; nothing in them may become markup.
void AppendEscaped(std::string& out, std::string_view text) {
  // Each input character is looked at once, so the ampersand of a replacement is not escaped
  // again. Both kinds of quotes are replaced too, which makes the result fit for attribute values
  // as well as text. Bytes of multi-byte UTF-8 characters match no case and pass unchanged.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
}

std::string Escaped(std::string_view text) {
  std::string out;
  AppendEscaped(out, text);
  return out;
}

// A line's own line end would show as an empty line below it.
std::string_view WithoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// Escapes value but puts label and field into the markup as they are, so those two must be fixed
// texts of the program, as in the calls below. field is the dotted path of the same figure in the
// JSON.
void Card(std::string& out, std::string_view label, std::string_view field,
          std::string_view value) {
  out += "<div class=\"card\"><small>" + std::string(label) + "</small><b data-field=\"" +
         std::string(field) + "\">" + Escaped(value) + "</b></div>\n";
}

// A word without requests is marked idle and shows dashes, because a share or quantile of nothing
// would read as a real 0. With 200 requests and 3 errors the share is 1.5%. The row for lines
// without a word keeps an empty data-word, as its word in the JSON is empty, and shows a readable
// name instead.
void WordRows(std::string& out, const std::vector<WordFigures>& words) {
  for (const WordFigures& word : words) {
    const bool used = word.count > 0;
    out += "<tr data-word=\"" + Escaped(word.word) + "\"" + (used ? "" : " class=\"idle\"") +
           "><td>" + (word.word.empty() ? std::string("(no word)") : Escaped(word.word)) +
           "</td><td class=\"count\">" + std::to_string(word.count) + "</td><td" +
           (word.errors > 0 ? " class=\"bad\"" : "") + ">" +
           (used ? Fixed(Share(word.errors, word.count) * 100, 1) + "%" : "–") + "</td><td>" +
           (used ? Fixed(word.p50_ms, 1) : "–") + "</td><td>" +
           (used ? Fixed(word.p99_ms, 1) : "–") + "</td></tr>\n";
  }
}

void DatabaseGauges(std::string& out, const Figures& f) {
  // A meter's max has to be greater than its min of 0, hence at least 1 even for a pool of size 0.
  out += "<div class=\"card\"><small>Sessions in use of <span data-field=\"database.pool_size\">" +
         std::to_string(f.pool.size) + "</span></small><b data-field=\"database.in_use\">" +
         std::to_string(f.pool.in_use) +
         "</b><meter data-value=\"database.in_use\" data-max=\"database.pool_size\" min=\"0\" "
         "max=\"" + std::to_string(std::max(f.pool.size, 1)) + "\" value=\"" +
         std::to_string(f.pool.in_use) + "\"></meter></div>\n";
  // Measured against the pool's size like the sessions in use, so the two bars can be compared.
  out += "<div class=\"card\"><small>Sessions idle</small><b data-field=\"database.idle\">" +
         std::to_string(f.pool.idle) +
         "</b><meter data-value=\"database.idle\" data-max=\"database.pool_size\" min=\"0\" "
         "max=\"" + std::to_string(std::max(f.pool.size, 1)) + "\" value=\"" +
         std::to_string(f.pool.idle) + "\"></meter></div>\n";
  out += "<div class=\"card\"><small>Waits / time-outs / errors</small><b><span "
         "data-field=\"database.waits\">" + std::to_string(f.pool.waits) +
         "</span> / <span data-field=\"database.timeouts\">" + std::to_string(f.pool.timeouts) +
         "</span> / <span data-field=\"database.errors\">" + std::to_string(f.pool.errors) +
         "</span></b></div>\n";
}

void WechatGauges(std::string& out, const Figures& f) {
  for (const ServiceFigures& service : f.wechat) {
    // Ends in a dot, so that a result's name or p50_ms completes the path, as in wechat.pay.ok.
    const std::string key = "wechat." + std::string(service.name) + ".";
    out += "<div class=\"card\"><small>WeChat " + std::string(service.name) +
           ": ok / refused / unreachable, p50 <span data-field=\"" + key + "p50_ms\">" +
           Fixed(service.p50_ms, 2) + "</span> ms</small><b>";
    // The heading above spells out the order ok, refused, unreachable, so kResultNames must keep
    // that order.
    for (int result = 0; result < WechatMetrics::kResults; ++result) {
      if (result > 0) out += " / ";
      out += "<span data-field=\"" + key + WechatMetrics::kResultNames[result] + "\">" +
             std::to_string(service.results[result]) + "</span>";
    }
    // Below the low mark of 0.9 a browser colours the bar as less than good: 19 ok of 20 calls
    // gives 0.9500 and stays above it, 17 of 20 gives 0.8500 and does not. A service without calls
    // has a share of 0.
    out += "</b><meter data-value=\"" + key + "ok_share\" min=\"0\" max=\"1\" low=\"0.9\" "
           "optimum=\"1\" value=\"" +
           Fixed(Share(service.results[WechatMetrics::kOk], service.calls), 4) +
           "\" title=\"share answered ok\"></meter></div>\n";
  }
}

void Monitor(std::string& out, LiveFeed& feed) {
  // Numbers start at 1, so asking for those above 0 gives all the kept lines. The zero wait makes
  // the call return at once when there are none, instead of holding up the page.
  const std::vector<LiveFeed::Line> lines = feed.After(0, std::chrono::milliseconds(0));
  // The script's stream starts after the last line shown here, so none comes twice.
  const uint64_t shown = lines.empty() ? feed.Newest() : lines.back().sequence;
  out += "<h2>Live monitor</h2>\n<div id=\"monitor\" data-after=\"" + std::to_string(shown) +
         "\" data-kept=\"" + std::to_string(LiveFeed::kKept) + "\">";
  for (const LiveFeed::Line& line : lines) {
    out += "<div>";
    AppendEscaped(out, WithoutLineEnd(line.text));
    out += "</div>";
  }
  out += "</div>\n";
}

// Writes the figures into the markup itself, so the page is complete as a snapshot before its
// script runs. The ids and data attributes mark the places whose contents can be replaced later.
std::string StatusHtml(const Figures& f, LiveFeed* feed) {
  std::string out;
  // Room for a usual page, to spare regrowing the string piece by piece; a longer page still fits.
  out.reserve(64 * 1024);
  out += "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         // An empty icon: else the browser asks for /favicon.ico, which is not here.
         "<link rel=\"icon\" href=\"data:,\">"
         "<title>Ludora status</title><style>";
  // Put in unescaped, as is the script at the end, because entities are not decoded inside these
  // elements. Neither text may contain its own element's closing tag, which would end it early.
  out += status_page_html::kStyle;
  out += "</style></head><body>\n<header><h1>Ludora</h1><span class=\"muted\">version " +
         Escaped(LUDORA_VERSION) + "</span><span class=\"muted\">up <span data-field=\"uptime\">" +
         Uptime(f.uptime_s) + "</span></span><span id=\"live\">snapshot</span></header>\n";

  out += "<h2>Totals</h2>\n<div class=\"cards\">\n";
  Card(out, "Requests", "totals.requests", std::to_string(f.requests));
  Card(out, "Errors", "totals.errors", std::to_string(f.errors));
  Card(out, "Bytes sent", "totals.bytes_sent", std::to_string(f.bytes_sent));
  Card(out, "Enrollments stored", "totals.enrollments", std::to_string(f.enrollments));
  out += "<div class=\"card wide\"><small>Payments confirmed by word / notification / "
         "reconciliation</small><b>";
  // The heading names the sources in a fixed order, so kSourceNames has to follow word,
  // notification, reconciliation.
  for (int source = 0; source < PaymentMetrics::kSources; ++source) {
    if (source > 0) out += " / ";
    out += "<span data-field=\"totals.payments." +
           std::string(PaymentMetrics::kSourceNames[source]) + "\">" +
           std::to_string(f.payments[source]) + "</span>";
  }
  out += "</b></div>\n";
  Card(out, "Fee check", "fee_check", f.fee_check);
  Card(out, "Connections open", "server.connections_open", std::to_string(f.connections_open));
  Card(out, "Workers busy", "server.workers_busy", std::to_string(f.workers_busy));
  out += "</div>\n";

  // The view box is kSeconds - 1 wide because kSeconds points stand at 0 to kSeconds - 1. The
  // picture is stretched to the box it gets, without keeping its proportions. The texts "last 10
  // minutes" and "10 min ago" are fixed and have to be changed along with kSeconds.
  out += "<h2>Requests per second, last 10 minutes (peak <span data-field=\"per_second_peak\">" +
         std::to_string(f.per_second_peak) + "</span>/s)</h2>\n"
         "<svg class=\"chart\" viewBox=\"0 0 " + std::to_string(SecondCounts::kSeconds - 1) + " " +
         std::to_string(kChartHeight) + "\" preserveAspectRatio=\"none\" role=\"img\" "
         "aria-label=\"requests per second\"><polygon id=\"rate\" points=\"" +
         ChartPoints(f.per_second, f.per_second_peak) +
         "\"/></svg>\n<div class=\"axis\"><span>10 min ago</span><span>now</span></div>\n";

  out += "<h2>Command words</h2>\n<table id=\"words\"><thead><tr><th>word</th><th>requests</th>"
         "<th>errors</th><th>p50 ms</th><th>p99 ms</th></tr></thead><tbody>\n";
  WordRows(out, f.words);
  out += "</tbody></table>\n";

  // Left out both when there are no limited groups and when they could not be read; the JSON tells
  // the two apart.
  if (!f.places.empty()) {
    out += "<h2>Places</h2>\n<table id=\"places\"><thead><tr><th>competition</th><th>group</th>"
           "<th>places</th><th>paid</th><th>held</th><th>free</th></tr></thead><tbody>\n";
    for (const GroupPlaces& group : f.places) {
      // The names come from the database and are escaped; the numbers need no escaping. A group
      // with no free place left is marked bad.
      out += "<tr><td>" + Escaped(group.competition) + "</td><td>" + Escaped(group.group) +
             "</td><td class=\"count\">" + std::to_string(group.places) +
             "</td><td class=\"count\">" + std::to_string(group.paid) +
             "</td><td class=\"count\">" + std::to_string(Held(group)) + "</td><td" +
             (Free(group) == 0 ? " class=\"bad\"" : " class=\"count\"") + ">" +
             std::to_string(Free(group)) + "</td></tr>\n";
    }
    out += "</tbody></table>\n";
  }

  out += "<h2>Database pool</h2>\n<div class=\"gauges\">\n";
  DatabaseGauges(out, f);
  out += "</div>\n<h2>WeChat</h2>\n<div class=\"gauges\">\n";
  WechatGauges(out, f);
  out += "</div>\n";

  // Without a feed the page has no monitor element at all, so the script cannot count on finding
  // one.
  if (feed != nullptr) Monitor(out, *feed);
  out += "<script>";
  out += status_page_html::kScript;
  out += "</script>\n</body></html>\n";
  return out;
}

}  // namespace

// Gathers anew on each call, so a page and a JSON answer fetched one after the other may differ;
// within one answer the figures come from a single Gather.
std::string StatusPageHtml(const StatusSources& sources) {
  return StatusHtml(Gather(sources), sources.feed);
}

std::string StatusPageJson(const StatusSources& sources) { return StatusJson(Gather(sources)); }

uint64_t EventStreamStart(std::string_view last_event_id, std::string_view after,
                          const LiveFeed& feed) {
  // A browser that reconnects sends the id of the last event it received, which is later than the
  // number written into the page, so it takes precedence when present.
  const std::string_view given = last_event_id.empty() ? after : last_event_id;
  uint64_t start = 0;
  const auto [end, error] = std::from_chars(given.data(), given.data() + given.size(), start);
  // The whole text must be a number that fits. Empty text, "12x", a sign or an overflow all give
  // 0, which starts the stream with the oldest line kept.
  if (error != std::errc() || end != given.data() + given.size()) return 0;
  return start > feed.Newest() ? 0 : start;
}

}  // namespace ludora
