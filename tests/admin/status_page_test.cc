// The status page through real HTTP, against the real server: the snapshot a browser
// without script sees, the figures as JSON, and the live monitor's event stream (where
// it starts, how lines survive the framing, its limit, and a stop while it streams).
#include "admin/status_page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "admin/admin_listener.h"
#include "support/http_client.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace ludora {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

// The longest a wait may take before the test fails. The waits return as soon as their condition
// holds, so a passing run doesn't spend this time.
constexpr auto kPatience = std::chrono::seconds(10);
constexpr const char* kPictureNames = "/protocol9picname&date=1&numnum=1&";

// Port 0 lets the system choose a free port, so tests running side by side don't collide; Rig::Get
// asks the started listener which one it got. The store's root is created here, before a server is
// built on the returned settings.
Config StoreConfig(const std::string& dir) {
  Config config = testing::TestConfig(dir);
  config.admin.listen = "127.0.0.1:0";
  std::filesystem::create_directories(dir + "/ftp");
  config.store.root = dir + "/ftp";
  return config;
}

// The server and its admin listener, the listener following the server's monitor unless
// told to show none.
struct Rig {
  // Members are built in the order of their declaration, not of this list: the folder, then the
  // server that keeps its store in it, then the listener that is handed the server's parts.
  // Destruction runs backwards, so the listener goes first and the folder last. Moving a
  // declaration would break both.
  explicit Rig(bool with_feed = true)
      : server(StoreConfig(dir.Path())),
        admin(server.GetConfig().admin, server.GetConfig().pay.fee_check, server.State().routes,
              server.State(), server.Databases(), server.Store(),
              with_feed ? &server.Feed() : nullptr) {
    // Start runs in the body because error is declared after admin and exists only once the member
    // list is done. A constructor has no result and cannot use ASSERT, so the outcome is kept in
    // started and each test checks it first.
    started = admin.Start(&error);
  }
  httplib::Result Get(const std::string& target) {
    // A new client for each call means a new connection each time. The result converts to false
    // when no answer came at all, so callers test it before they read the status or the body.
    httplib::Client client("127.0.0.1", admin.Port());
    return client.Get(target.c_str());
  }

  testing::TempDir dir;
  testing::TestServer server;
  AdminListener admin;
  bool started = false;
  std::string error;
};

// The count the page's word table shows for word; -1 when it has no row for it.
long WordCount(const std::string& page, const std::string& word) {
  // The word goes into the pattern unescaped, so it must hold no characters that are special in a
  // regular expression. An empty word is fine: it matches only the row whose data-word is empty.
  // The one captured group is the run of digits opening the count cell.
  const std::regex row("<tr data-word=\"" + word +
                       "\"[^>]*><td>[^<]*</td><td class=\"count\">(\\d+)<");
  std::smatch found;
  // A row with a count of 0 returns 0, so -1 can only mean that the row is missing.
  return std::regex_search(page, found, row) ? std::stol(found[1]) : -1;
}

// The pointer leads into status itself, so the caller must keep that document alive while using
// it. Null means that no entry has this word.
const nlohmann::json* WordEntry(const nlohmann::json& status, const std::string& word) {
  for (const nlohmann::json& entry : status["words"]) {
    if (entry["word"] == word) return &entry;
  }
  return nullptr;
}

// A client of /events on its own thread, keeping what arrives until it is destroyed.
class EventWatch {
 public:
  // The thread starts in the body, when every member it touches has been built. The read timeout
  // of 30 seconds is longer than kPatience, so on a quiet stream a test's wait gives up before the
  // client does.
  EventWatch(int port, std::string target, httplib::Headers headers = {})
      : client_("127.0.0.1", port), target_(std::move(target)), headers_(std::move(headers)) {
    client_.set_read_timeout(30, 0);
    thread_ = std::thread([this] { Run(); });
  }
  // Leaving takes three steps: raise quit_, so the receiver refuses further data; stop the client,
  // which ends a read that is waiting; then join. The inner block releases the mutex before the
  // join, because Run takes it in its callbacks and at its end, and joining with it held would
  // deadlock.
  ~EventWatch() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      quit_ = true;
    }
    client_.stop();  // ends the read the stream's thread waits in
    thread_.join();
  }
  EventWatch(const EventWatch&) = delete;
  EventWatch& operator=(const EventWatch&) = delete;

  // False when what arrived does not satisfy done within the patience.
  bool WaitFor(const std::function<bool(const std::string&)>& done) {
    // The condition is given everything received since the start, not just the newest piece, so it
    // doesn't matter how the network cut the stream. It runs with the mutex held and therefore
    // must not call Text or another method of the same watch.
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, kPatience, [&] { return done(text_); });
  }
  bool Opened() {
    // The stream begins with its retry field, so seeing it proves that the server has accepted the
    // watcher and begun the body, even when there is no line to send yet.
    return WaitFor([](const std::string& text) { return text.starts_with("retry: "); });
  }
  bool WaitForEnd() {
    std::unique_lock<std::mutex> hold(mutex_);
    // The end counts however it came about: ended_ is set once Get returns, whether the server
    // finished the stream, the connection failed or the receiver refused data.
    return changed_.wait_for(hold, kPatience, [&] { return ended_; });
  }
  int Status() {
    std::unique_lock<std::mutex> hold(mutex_);
    // Waiting for ended_ as well keeps a failed connection from using up the whole patience. The
    // result is then 0, which is no HTTP status and so can't be mistaken for an answer.
    changed_.wait_for(hold, kPatience, [&] { return status_ != 0 || ended_; });
    return status_;
  }
  std::string Text() {
    std::lock_guard<std::mutex> hold(mutex_);
    return text_;
  }

 private:
  void Run() {
    // This call lasts as long as the stream does. The first callback runs when the headers are in,
    // which lets Status answer while the body is still open; the second runs for each piece of the
    // body.
    client_.Get(
        target_.c_str(), headers_,
        [this](const httplib::Response& response) {
          std::lock_guard<std::mutex> hold(mutex_);
          status_ = response.status;
          changed_.notify_all();
          return true;
        },
        [this](const char* data, size_t length) {
          std::lock_guard<std::mutex> hold(mutex_);
          text_.append(data, length);
          changed_.notify_all();
          // Returning false makes the client give up the request, so a stream that keeps sending
          // cannot hold up the destructor.
          return !quit_;
        });
    std::lock_guard<std::mutex> hold(mutex_);
    ended_ = true;
    changed_.notify_all();
  }

  httplib::Client client_;
  const std::string target_;
  const httplib::Headers headers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
  int status_ = 0;
  bool ended_ = false;
  bool quit_ = false;
  std::thread thread_;
};

// One event after decoding: text is the line as it was before it was packed into a JSON string. An
// id of 0 means the event carried none.
struct Event {
  uint64_t id = 0;
  std::string text;
};

// The complete events of a stream; comments and the retry field are not events.
std::vector<Event> Events(const std::string& stream) {
  // Events end at a blank line, and a tail without one is left for a later call. From "retry: 1",
  // blank line, "id: 5", "data: "a"", blank line, "id: 6", the result is the single event 5 with
  // text a: the first block has no data and the last is unfinished.
  std::vector<Event> events;
  size_t start = 0;
  for (size_t end; (end = stream.find("\n\n", start)) != std::string::npos; start = end + 2) {
    Event event;
    bool has_data = false;
    std::string block = stream.substr(start, end - start);
    size_t from = 0;
    while (from <= block.size()) {
      size_t to = block.find('\n', from);
      if (to == std::string::npos) to = block.size();
      const std::string field = block.substr(from, to - from);
      if (field.starts_with("id: ")) event.id = std::stoull(field.substr(4));
      if (field.starts_with("data: ")) {
        // A line travels as one JSON string, in which line ends are escaped, so one data field is
        // always enough. A second field would mean that a raw line end had slipped into the stream
        // and split the text.
        EXPECT_FALSE(has_data) << "one data field per event: " << block;
        event.text = nlohmann::json::parse(field.substr(6)).get<std::string>();
        has_data = true;
      }
      from = to + 1;
    }
    if (has_data) events.push_back(event);
  }
  return events;
}

bool HasEventContaining(const std::string& stream, const std::string& part) {
  // The search is over decoded texts, one event at a time, so a part that would span two events is
  // not found.
  for (const Event& event : Events(stream)) {
    if (event.text.find(part) != std::string::npos) return true;
  }
  return false;
}

TEST(StatusPage, SnapshotShowsTheWordCountsAndTheMonitorEscaped) {
  Rig rig;
  ASSERT_TRUE(rig.started) << rig.error;
  httplib::Result before = rig.Get("/");
  ASSERT_TRUE(before);
  // The count is taken before the requests and compared as a difference, so the test doesn't
  // depend on the word starting at 0. It does require the row to be there already.
  const long counted = WordCount(before->body, "protocol9picname");
  ASSERT_GE(counted, 0) << "no row for protocol9picname";

  for (int i = 0; i < 3; ++i) testing::Get(rig.server.Port(), kPictureNames);
  // This request names no word, so it is counted in the row with the empty word. Its markup also
  // reaches the monitor and must come out escaped.
  testing::Get(rig.server.Port(), "/nothing-here<script>alert(1)</script>");

  httplib::Result page = rig.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_THAT(page->get_header_value("Content-Type"), HasSubstr("text/html"));
  const std::string& html = page->body;
  EXPECT_EQ(WordCount(html, "protocol9picname"), counted + 3);
  EXPECT_GE(WordCount(html, ""), 1) << "the request that named no word has no row";
  EXPECT_THAT(html, HasSubstr("version " LUDORA_VERSION));
  EXPECT_THAT(html, HasSubstr("<svg class=\"chart\""));

  // The request lines, as the monitor showed them: escaped, without their line end.
  EXPECT_THAT(html, HasSubstr("<div>     请求：GET /protocol9picname&amp;date=1&amp;numnum=1&amp; "
                              "HTTP/1.0</div>"));
  EXPECT_THAT(html,
              HasSubstr("请求：GET /nothing-here&lt;script&gt;alert(1)&lt;/script&gt; HTTP/1.0<"));
  EXPECT_THAT(html, Not(HasSubstr("<script>alert(1)")));
  EXPECT_THAT(html, Not(HasSubstr("\r")));
  // Everything comes from the binary.
  EXPECT_THAT(html, Not(ContainsRegex("(src|href)=\"[a-z]*:?//")));
  // A style sheet can load another with @import, which the check on src and href would not see.
  EXPECT_THAT(html, Not(HasSubstr("@import")));
}

TEST(StatusPage, StatusJsonHasTheCounts) {
  Rig rig;
  ASSERT_TRUE(rig.started) << rig.error;
  httplib::Result first = rig.Get("/status.json");
  ASSERT_TRUE(first);
  const nlohmann::json before = nlohmann::json::parse(first->body);
  // This points into before, which therefore has to outlive the comparisons below.
  const nlohmann::json* word_before = WordEntry(before, "protocol9picname");
  ASSERT_NE(word_before, nullptr);

  for (int i = 0; i < 2; ++i) testing::Get(rig.server.Port(), kPictureNames);
  testing::Get(rig.server.Port(), "/nothing-here");

  httplib::Result second = rig.Get("/status.json");
  ASSERT_TRUE(second);
  EXPECT_THAT(second->get_header_value("Content-Type"), HasSubstr("application/json"));
  const nlohmann::json after = nlohmann::json::parse(second->body);
  const nlohmann::json* word = WordEntry(after, "protocol9picname");
  ASSERT_NE(word, nullptr);
  EXPECT_EQ((*word)["count"].get<long>() - (*word_before)["count"].get<long>(), 2);
  EXPECT_GT((*word)["p50_ms"].get<double>(), 0);
  EXPECT_GE((*word)["p99_ms"].get<double>(), (*word)["p50_ms"].get<double>());
  ASSERT_NE(WordEntry(after, ""), nullptr);
  // Two picture requests and one for a missing page make 3. The difference is exact although
  // /status.json was fetched twice, so requests to the admin listener must stay out of the totals.
  EXPECT_EQ(after["totals"]["requests"].get<long>() - before["totals"]["requests"].get<long>(), 3);
  EXPECT_GT(after["totals"]["bytes_sent"].get<long>(), before["totals"]["bytes_sent"].get<long>());
  // The series has its full 600 entries even though the server has only just started; a reader
  // need not handle a shorter one.
  EXPECT_EQ(after["per_second"].size(), 600u);
  EXPECT_EQ(after["database"]["pool_size"], rig.server.GetConfig().database.pool_size);
  EXPECT_EQ(after["version"], LUDORA_VERSION);
  for (const char* service : {"login", "pay"}) {
    for (const char* result : {"ok", "refused", "unreachable", "p50_ms"}) {
      EXPECT_TRUE(after["wechat"][service].contains(result)) << service << " " << result;
    }
  }
  for (const char* source : {"confirmation_word", "notification", "reconciliation"}) {
    EXPECT_TRUE(after["totals"]["payments"].contains(source)) << source;
  }
}

// The page's script and other readers may rely on the order the keys come in, which a
// JSON object does not keep by itself.
TEST(StatusPage, StatusJsonKeepsItsKeysInOrder) {
  Rig rig;
  ASSERT_TRUE(rig.started) << rig.error;
  testing::Get(rig.server.Port(), kPictureNames);
  httplib::Result reply = rig.Get("/status.json");
  ASSERT_TRUE(reply);
  // The plain json type sorts keys by name while parsing and would hide the order under test;
  // ordered_json keeps them as they came.
  const nlohmann::ordered_json status = nlohmann::ordered_json::parse(reply->body);
  const nlohmann::ordered_json* word = nullptr;
  for (const nlohmann::ordered_json& entry : status.at("words")) {
    if (entry.at("word") == "protocol9picname") word = &entry;
  }
  // The table below dereferences word, so the test has to end here if the entry is missing.
  ASSERT_NE(word, nullptr);

  const struct {
    const char* where;
    const nlohmann::ordered_json& object;
    std::vector<std::string> keys;
  } cases[] = {
      {"top", status,
       {"version", "uptime_s", "uptime", "totals", "fee_check", "server", "per_second",
        "per_second_peak", "words", "database", "wechat"}},
      {"totals", status.at("totals"),
       {"requests", "errors", "bytes_sent", "enrollments", "payments"}},
      {"totals.payments", status.at("totals").at("payments"),
       {"confirmation_word", "notification", "reconciliation"}},
      {"server", status.at("server"), {"connections_open", "workers_busy", "workers"}},
      {"a word", *word, {"word", "count", "errors", "error_share", "p50_ms", "p99_ms"}},
      {"database", status.at("database"),
       {"in_use", "idle", "pool_size", "waits", "timeouts", "errors"}},
      {"wechat", status.at("wechat"), {"login", "pay"}},
      {"wechat.login", status.at("wechat").at("login"),
       {"ok", "refused", "unreachable", "calls", "ok_share", "p50_ms"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> keys;
    for (const auto& item : c.object.items()) keys.push_back(item.key());
    // Comparing whole lists catches a missing key, an extra one and two that changed places.
    EXPECT_EQ(keys, c.keys) << c.where;
  }
}

TEST(StatusPage, WithoutAFeedThereIsNoMonitor) {
  Rig rig(/*with_feed=*/false);
  ASSERT_TRUE(rig.started) << rig.error;
  httplib::Result page = rig.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_THAT(page->body, Not(HasSubstr("id=\"monitor\"")));
  EXPECT_THAT(page->body, HasSubstr("id=\"words\""));
  httplib::Result events = rig.Get("/events");
  ASSERT_TRUE(events);
  // With no feed the stream doesn't exist, hence 404; 503 is the answer when it exists but all its
  // places are taken.
  EXPECT_EQ(events->status, 404);
}

TEST(StatusPage, EventsStreamLinesAddedAfterConnecting) {
  Rig rig;
  ASSERT_TRUE(rig.started) << rig.error;
  // The feed may already hold lines from the server's start, so the expected ids are counted from
  // its newest number and not from 0.
  const uint64_t newest = rig.server.Feed().Newest();
  EventWatch watch(rig.admin.Port(), "/events?after=" + std::to_string(newest));
  ASSERT_TRUE(watch.Opened()) << watch.Text();
  EXPECT_EQ(watch.Status(), 200);

  testing::Get(rig.server.Port(), kPictureNames);
  // A line ending and a bare carriage return inside a line must not end its event.
  const std::string awkward = "第一行\tone\r\nsecond <b>&\rthird\n";
  rig.server.Feed().Add(awkward);
  // The awkward line was added last and lines arrive in order, so once it is here the request's
  // lines before it are here too.
  ASSERT_TRUE(watch.WaitFor([&](const std::string& text) {
    return HasEventContaining(text, "第一行");
  })) << watch.Text();

  const std::vector<Event> events = Events(watch.Text());
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().id, newest + 1) << "the stream repeated lines the page had";
  for (size_t i = 1; i < events.size(); ++i) EXPECT_EQ(events[i].id, events[i - 1].id + 1);
  EXPECT_EQ(events.back().text, awkward);
  // Here the ampersands are plain, whereas the page shows them as entities: events carry the raw
  // text, and escaping is left to whoever displays it.
  EXPECT_TRUE(HasEventContaining(watch.Text(), "请求：GET /protocol9picname&date=1&numnum=1&"));
}

TEST(StatusPage, EventsStartWhereTheClientLeftOff) {
  Rig rig;
  ASSERT_TRUE(rig.started) << rig.error;
  for (const char* line : {"a", "b", "c", "d"}) rig.server.Feed().Add(line);
  const uint64_t newest = rig.server.Feed().Newest();
  const std::string n = std::to_string(newest);
  struct Case {
    const char* name;
    std::string query;
    std::string last_event_id;
    uint64_t first;
  };
  const Case cases[] = {
      {"no position: every line kept", "", "", 1},
      {"after the page's last line", "?after=" + std::to_string(newest - 2), "", newest - 1},
      {"a resuming browser's Last-Event-ID wins", "?after=1", std::to_string(newest - 1), newest},
      {"a number from before a restart", "?after=" + std::to_string(newest + 100), "", 1},
      {"not a number", "?after=3x", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    httplib::Headers headers;
    if (!c.last_event_id.empty()) headers.emplace("Last-Event-ID", c.last_event_id);
    EventWatch watch(rig.admin.Port(), "/events" + c.query, headers);
    // Only the first complete event matters, and the text only ever grows, so reading it again
    // after this wait gives the same first event.
    ASSERT_TRUE(watch.WaitFor([](const std::string& text) { return !Events(text).empty(); }))
        << watch.Text();
    EXPECT_EQ(Events(watch.Text()).front().id, c.first);
  }
}

TEST(StatusPage, StopReturnsWhileAStreamIsOpen) {
  Rig rig;
  ASSERT_TRUE(rig.started) << rig.error;
  EventWatch watch(rig.admin.Port(), "/events");
  ASSERT_TRUE(watch.Opened());
  // A stream that does not see the feed stop keeps its thread, and Stop waits for ever
  // (the test's time-out reports it).
  rig.admin.Stop();
  // The client's own read timeout is 30 seconds and this waits 10, so an end seen promptly after
  // Stop comes from the server's side.
  EXPECT_TRUE(watch.WaitForEnd());
}

// Watchers hold no thread: while every place is taken, and slow clients hold
// connections open without finishing their requests, the health check, the scrape and
// the page are still served.
TEST(StatusPage, StreamsAreLimitedAndHoldNoThreadASlotFreesWhenAWatcherLeaves) {
  Rig rig;
  ASSERT_TRUE(rig.started) << rig.error;
  std::vector<std::unique_ptr<EventWatch>> watchers;
  for (size_t i = 0; i < FeedWatchers::kMostWatchers; ++i) {
    watchers.push_back(std::make_unique<EventWatch>(rig.admin.Port(), "/events"));
    // Waiting until each stream has opened makes sure its place is taken before the next one asks,
    // so the request after the loop is certain to be one too many.
    ASSERT_TRUE(watchers.back()->Opened()) << "watcher " << i;
  }
  std::vector<std::unique_ptr<testing::TcpClient>> slow;
  for (int i = 0; i < 20; ++i) {
    slow.push_back(std::make_unique<testing::TcpClient>(rig.admin.Port()));
    // The blank line that ends the headers is left out, so the server has to go on waiting for the
    // rest of each request.
    slow.back()->Send("GET /status.json HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  }
  httplib::Result refused = rig.Get("/events");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  for (const char* target : {"/status.json", "/healthz", "/metrics"}) {
    httplib::Result answer = rig.Get(target);
    ASSERT_TRUE(answer) << target;
    EXPECT_NE(answer->status, 404) << target;
  }

  watchers.pop_back();  // its connection closes; the server finds out at its next write
  int status = 503;
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  // The server notices the closed connection only when it next writes, so the first attempts may
  // still be refused. Any status other than 503 ends the loop, including 0 for no answer, which
  // then fails the check below.
  while (status == 503 && std::chrono::steady_clock::now() < give_up) {
    EventWatch again(rig.admin.Port(), "/events");
    status = again.Status();
    if (status == 503) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(status, 200);
}

}  // namespace
}  // namespace ludora
