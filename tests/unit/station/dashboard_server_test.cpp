// Tests of the dashboard's HTTP server against a station view held in memory, over real sockets.
#include "host/station/dashboard_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "fake_station_view.h"

namespace sable::station {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The fixture fills a fake station with three slots and two parts, runs the real server over it
// and questions it with httplib clients on the loopback address. Plain requests are judged by
// status and JSON body, actions by what they changed in the fake, and the event stream by a reader
// that collects events on a thread of its own. StartServer has to come before Client and GetJson,
// because both take the port from the running server. Tests that need other options or other
// station contents set most of them up before that start.
const char kToken[] = "s3cret-token-0123456789";

SlotSnapshot Slot(uint32_t port, std::string name, SlotState state) {
  SlotSnapshot slot;
  slot.port = port;
  slot.name = std::move(name);
  slot.state = state;
  return slot;
}

// The slot name follows from the port, so port 2 gives "S2", and the two fixed times lie 5 seconds
// apart to agree with the seconds field.
PartSummary Part(int64_t id, uint32_t port, std::string result, std::string message = {}) {
  PartSummary part;
  part.id = id;
  part.station = "line-1";
  part.slot = "S" + std::to_string(port);
  part.port = port;
  part.startedAt = "2026-12-24T10:00:00Z";
  part.endedAt = "2026-12-24T10:00:05Z";
  part.product = "P1";
  part.result = std::move(result);
  part.message = std::move(message);
  part.bytes = 4096;
  part.seconds = 5;
  part.attempts = 1;
  return part;
}

// gtest builds a new fixture for each test, so a slot paused or a part added in one test is not
// seen by the next.
class DashboardServerTest : public ::testing::Test {
 protected:
  // Port N sits at index N-1, which the tests rely on: slots[2] is the slot addressed as
  // /api/slots/3.
  void SetUp() override {
    SlotSnapshot busy = Slot(1, "S1", SlotState::kProgramming);
    // 250 of 1000 bytes is the 0.25 that the slots test expects as progress.
    busy.bytesDone = 250;
    busy.bytesTotal = 1000;
    busy.step = "writing FDL";
    busy.lastPartId = 1;
    // The markup in the name must reach the client as it stands, since JSON text needs no HTML
    // escaping.
    SlotSnapshot failed = Slot(2, "S2 <b>", SlotState::kFailed);
    failed.reason = "no answer";
    failed.lastPartId = 2;
    // Slot 3 gets no last part, which is why its lastResult is expected to be null.
    view_.SetSlots({busy, failed, Slot(3, "S3", SlotState::kWaiting)});
    // The total of 2 that the counters test expects is not among these values; it has to come from
    // one passed and one failed.
    view_.SetCounters({1, 1, 0, 0.5, 120});
    view_.AddPart(Part(1, 1, "passed"), "line one\nline two");
    view_.AddPart(Part(2, 2, "failed", "no answer"), "timeout");
  }

  // The server goes on reading view_ after the start, so a test can change the station later and
  // see the change in the next answer.
  void StartServer(DashboardOptions options = {}) {
    server_ = std::make_unique<DashboardServer>(view_, std::move(options));
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
    // Port 0 means not listening, so a started server must report a real port.
    ASSERT_NE(server_->Port(), 0);
  }

  // The timeouts, in seconds, turn a server that does not answer into a failed request instead of
  // a test that hangs.
  httplib::Client Client() {
    httplib::Client client("127.0.0.1", server_->Port());
    client.set_connection_timeout(2);
    client.set_read_timeout(5);
    return client;
  }

  // A wrong status or content type is recorded but does not stop the test, and a request that got
  // no answer gives null. Error answers go through the same content type check, so they must be
  // JSON too.
  json GetJson(const std::string& path, int expectedStatus = 200) {
    httplib::Client client = Client();
    auto res = client.Get(path.c_str());
    EXPECT_TRUE(res) << path;
    if (!res) return nullptr;
    EXPECT_EQ(res->status, expectedStatus) << path << ": " << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json") << path;
    // The last argument turns exceptions off: a body that is not JSON gives a discarded value, and
    // the caller's own checks then fail.
    return json::parse(res->body, nullptr, false);
  }

  // Declared before server_, so it is destroyed after the server that reads from it.
  FakeStationView view_;
  std::unique_ptr<DashboardServer> server_;
};

TEST_F(DashboardServerTest, SlotsCarryStateProgressAndLastResult) {
  StartServer();
  json slots = GetJson("/api/slots")["slots"];
  ASSERT_EQ(slots.size(), 3u);
  EXPECT_EQ(slots[0]["state"], "programming");
  EXPECT_DOUBLE_EQ(slots[0]["progress"].get<double>(), 0.25);
  EXPECT_EQ(slots[0]["step"], "writing FDL");
  EXPECT_EQ(slots[0]["lastResult"]["result"], "passed");
  EXPECT_EQ(slots[1]["state"], "failed");
  EXPECT_EQ(slots[1]["name"], "S2 <b>");
  EXPECT_EQ(slots[1]["reason"], "no answer");
  EXPECT_EQ(slots[1]["lastResult"]["id"], 2);
  EXPECT_EQ(slots[2]["state"], "waiting");
  EXPECT_TRUE(slots[2]["lastResult"].is_null());
  // No byte counts were set for this slot; its progress must still be the number 0.
  EXPECT_EQ(slots[2]["progress"], 0);
}

TEST_F(DashboardServerTest, CountersPartsAndLogsAreServed) {
  StartServer();
  json counters = GetJson("/api/counters");
  EXPECT_EQ(counters["passed"], 1);
  EXPECT_EQ(counters["failed"], 1);
  EXPECT_EQ(counters["total"], 2);
  EXPECT_DOUBLE_EQ(counters["yield"].get<double>(), 0.5);
  EXPECT_DOUBLE_EQ(counters["partsPerHour"].get<double>(), 120);

  json parts = GetJson("/api/parts")["parts"];
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0]["id"], 2);  // newest first
  EXPECT_EQ(parts[0]["message"], "no answer");
  EXPECT_EQ(GetJson("/api/parts?limit=1")["parts"].size(), 1u);
  EXPECT_EQ(GetJson("/api/parts/1")["result"], "passed");
  EXPECT_EQ(GetJson("/api/parts/1/log")["log"], "line one\nline two");
  EXPECT_EQ(GetJson("/api/station")["name"], "line-1");
}

TEST_F(DashboardServerTest, BadIdsLimitsAndUnknownPartsAreRefused) {
  StartServer();
  // A well-formed id that no part has gives 404, while text that cannot be an id gives 400: zero,
  // a negative number, letters, and a number too large for a signed 64-bit id. The limits 0 and
  // 501 are refused outright and not clamped.
  const struct {
    const char* path;
    int status;
  } cases[] = {
      {"/api/parts/99", 404},           {"/api/parts/99/log", 404},
      {"/api/parts/0", 400},            {"/api/parts/-1", 400},
      {"/api/parts/abc/log", 400},      {"/api/parts/99999999999999999999", 400},
      {"/api/parts?limit=0", 400},      {"/api/parts?limit=501", 400},
      {"/api/parts?limit=x", 400},      {"/api/nothing", 404},
  };
  for (const auto& c : cases) {
    json body = GetJson(c.path, c.status);
    EXPECT_TRUE(body.contains("error")) << c.path;
  }
}

TEST_F(DashboardServerTest, SlotActionsReachTheStation) {
  StartServer();
  httplib::Client client = Client();
  // The cases run in order against one station. Slot 2 has failed and may be rerun; slot 3 is
  // waiting, so its rerun conflicts and gives 409. Port 9 is well formed but unknown. 4294967296
  // is 2^32, which would wrap to 0 in a 32-bit port, so it must be refused while still text.
  const struct {
    const char* path;
    int status;
  } cases[] = {
      {"/api/slots/3/pause", 200},  {"/api/slots/2/rerun", 200}, {"/api/slots/3/rerun", 409},
      {"/api/slots/9/pause", 404},  {"/api/slots/0/pause", 400}, {"/api/slots/x/resume", 400},
      {"/api/slots/4294967296/pause", 400},
  };
  for (const auto& c : cases) {
    auto res = client.Post(c.path);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.path << ": " << res->body;
  }
  // This is a copy taken before the resume, so the later checks ask view_ again.
  std::vector<SlotSnapshot> slots = view_.Slots();
  EXPECT_TRUE(slots[2].paused);
  // The rerun answered with 409 must not have been counted.
  EXPECT_EQ(view_.Reruns(), 1);
  auto resumed = client.Post("/api/slots/3/resume");
  ASSERT_TRUE(resumed);
  EXPECT_EQ(json::parse(resumed->body)["slot"]["paused"], false);
  EXPECT_FALSE(view_.Slots()[2].paused);
  // Actions are POST only: a link or an image cannot trigger them.
  auto viaGet = client.Get("/api/slots/3/pause");
  ASSERT_TRUE(viaGet);
  EXPECT_EQ(viaGet->status, 404);
  EXPECT_FALSE(view_.Slots()[2].paused);
}

TEST_F(DashboardServerTest, ThePageIsServedFromTheProgram) {
  StartServer();
  httplib::Client client = Client();
  // The path with two dots must be answered like any unknown name, with a 404 in JSON.
  const struct {
    const char* path;
    int status;
    const char* type;
  } cases[] = {
      {"/", 200, "text/html; charset=utf-8"},
      {"/index.html", 200, "text/html; charset=utf-8"},
      {"/app.js", 200, "text/javascript; charset=utf-8"},
      {"/style.css", 200, "text/css; charset=utf-8"},
      {"/missing.js", 404, "application/json"},
      {"/../CMakeLists.txt", 404, "application/json"},
  };
  for (const auto& c : cases) {
    auto res = client.Get(c.path);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.path;
    EXPECT_EQ(res->get_header_value("Content-Type"), c.type) << c.path;
  }
  auto page = client.Get("/");
  // The script comes from a path of its own because a policy of default-src 'self' alone blocks
  // inline scripts.
  EXPECT_NE(page->body.find("<script src=\"app.js\""), std::string::npos);
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'self'"), std::string::npos);
}

TEST_F(DashboardServerTest, ForeignHostsAndOriginsAreRefusedWithoutAToken) {
  StartServer();
  httplib::Client client = Client();
  // The connection still goes to the loopback address; only the Host header names another site, as
  // when a foreign name resolves to this machine.
  auto rebound = client.Get("/api/slots", {{"Host", "evil.example:8080"}});
  ASSERT_TRUE(rebound);
  EXPECT_EQ(rebound->status, 403);
  // Port 1 is not the server's port, so this passes on the host name alone.
  auto named = client.Get("/api/slots", {{"Host", "localhost:1"}});
  ASSERT_TRUE(named);
  EXPECT_EQ(named->status, 200);

  std::string own = "127.0.0.1:" + std::to_string(server_->Port());
  auto foreign = client.Post("/api/slots/3/pause", {{"Origin", "http://evil.example"}}, "", "text/plain");
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 403);
  // The status is not enough: the action must not have reached the station before the refusal.
  EXPECT_FALSE(view_.Slots()[2].paused);
  auto same = client.Post("/api/slots/3/pause", {{"Origin", "http://" + own}}, "", "text/plain");
  ASSERT_TRUE(same);
  EXPECT_EQ(same->status, 200);
}

TEST_F(DashboardServerTest, ARemoteAddressNeedsTheTokenOnEveryApiRequest) {
  DashboardOptions options;
  // This address listens on every interface, so the loopback client still reaches the server, and
  // it needs the token like any other.
  options.host = "0.0.0.0";
  options.allowRemote = true;
  options.token = kToken;
  StartServer(options);
  httplib::Client client = Client();
  // The two near misses catch a comparison that stops at the shorter of the two strings, and the
  // Basic case shows that the right token under another scheme does not count.
  const struct {
    const char* authorization;
    int status;
  } cases[] = {
      {nullptr, 401},
      {"Bearer wrong", 401},
      {"Bearer s3cret-token-012345678", 401},    // one character short
      {"Bearer s3cret-token-01234567890", 401},  // one too many
      {"Basic s3cret-token-0123456789", 401},
      {"Bearer s3cret-token-0123456789", 200},
  };
  for (const auto& c : cases) {
    httplib::Headers headers;
    // A null entry sends no header at all, which differs from sending an empty one.
    if (c.authorization) headers.emplace("Authorization", c.authorization);
    auto res = client.Get("/api/counters", headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << (c.authorization ? c.authorization : "(none)");
    // No answer, refused or accepted, may repeat the token.
    EXPECT_EQ(res->body.find(kToken), std::string::npos);
  }
  auto refused = client.Post("/api/slots/3/pause");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  EXPECT_FALSE(view_.Slots()[2].paused);
  // The page holds no data, so a browser can load it and then send the token itself.
  auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
}

TEST_F(DashboardServerTest, StartRefusesUnsafeOrImpossibleOptions) {
  // This server keeps its port for the whole test, so that the last case finds the port taken.
  DashboardServer first(view_, {});
  std::string error;
  ASSERT_TRUE(first.Start(&error)) << error;
  // Each entry breaks one rule. The first has a good token but no permission for remote access;
  // "short" has 5 characters where 16 are needed. The token with spaces is long enough at 20
  // characters and is refused for its spaces, even on the loopback address where a token is
  // optional.
  const struct {
    DashboardOptions options;
    const char* message;
  } cases[] = {
      {{"0.0.0.0", 0, kToken, false}, "remote access is allowed explicitly"},
      {{"192.168.1.5", 0, "", true}, "needs a token of at least 16"},
      {{"0.0.0.0", 0, "short", true}, "needs a token of at least 16"},
      {{"127.0.0.1", 0, "has a space in it ok", false}, "printable ASCII"},
      {{"", 0, "", false}, "needs an address"},
      {{"127.0.0.1", first.Port(), "", false}, "cannot listen on 127.0.0.1:"},
  };
  for (const auto& c : cases) {
    DashboardServer server(view_, c.options);
    // Cleared so that the message of one case cannot satisfy the check of the next.
    error.clear();
    EXPECT_FALSE(server.Start(&error)) << c.message;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_EQ(error.find(kToken), std::string::npos) << error;
    EXPECT_EQ(server.Port(), 0);
  }
  EXPECT_FALSE(first.Start(&error));
  EXPECT_NE(error.find("started already"), std::string::npos);
}

// Reads the event stream on a thread of its own and hands over each event's data.
class EventReader {
 public:
  // The port and headers are captured by value, because the thread outlives the constructor's
  // arguments.
  EventReader(uint16_t port, httplib::Headers headers = {}) {
    thread_ = std::thread([this, port, headers] {
      httplib::Client client("127.0.0.1", port);
      client.set_read_timeout(10);
      {
        // Publishing the client under the lock lets the destructor stop it from another thread.
        std::lock_guard<std::mutex> lock(mutex_);
        client_ = &client;
      }
      // Get blocks here until the stream ends. A chunk may hold part of an event or several, so
      // text is collected until a blank line closes an event: "data: 1\n\nda" yields the event 1
      // and leaves "da" for the next chunk.
      client.Get("/api/events", headers, [this](const char* data, size_t size) {
        std::lock_guard<std::mutex> lock(mutex_);
        buffer_.append(data, size);
        size_t end;
        while ((end = buffer_.find("\n\n")) != std::string::npos) {
          std::string block = buffer_.substr(0, end);
          buffer_.erase(0, end + 2);
          size_t data_at = block.find("data: ");
          // The 6 is the length of "data: ". The rest of the block is parsed as one JSON text, so
          // data must be the block's last field; blocks without data are dropped.
          if (data_at != std::string::npos) events_.push_back(json::parse(block.substr(data_at + 6)));
        }
        arrived_.notify_all();
        // Returning false ends the request, but only when a chunk arrives, so a silent stream
        // needs the stop in the destructor.
        return !quit_;
      });
      // The pointer is cleared under the lock before the local client goes out of scope, so the
      // destructor cannot stop a dead one. A refused or failed request ends here too and wakes the
      // waiters.
      std::lock_guard<std::mutex> lock(mutex_);
      client_ = nullptr;
      ended_ = true;
      arrived_.notify_all();
    });
  }
  ~EventReader() {
    quit_ = true;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (client_) client_->stop();
    }
    // The lock has to be released by now: the thread takes it once more before it ends, and
    // joining with it held would deadlock.
    thread_.join();
  }
  // The first event whose test holds, waiting at most `timeout`; null when none came.
  template <typename Test>
  json WaitFor(Test test, std::chrono::milliseconds timeout = 5000ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    json found = nullptr;
    // The test runs at once and again on every wake-up, over all events since the reader began, so
    // one that came before the call counts as well. Events are looked at before ended_, so a
    // closed stream still yields what it delivered.
    arrived_.wait_for(lock, timeout, [&] {
      for (const json& event : events_) {
        if (test(event)) {
          found = event;
          return true;
        }
      }
      return ended_;
    });
    return found;
  }
  bool WaitForEnd(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return ended_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  // Holds the tail of an event whose blank line has not arrived yet.
  std::string buffer_;
  std::vector<json> events_;
  bool ended_ = false;
  // Atomic because the destructor sets it without the lock.
  std::atomic<bool> quit_{false};
  httplib::Client* client_ = nullptr;  // while the stream is read, so it can be cut short
  std::thread thread_;
};

TEST_F(DashboardServerTest, TextThatIsNotUtf8IsReplacedNotFatal) {
  std::vector<SlotSnapshot> slots = view_.Slots();
  slots[1].reason = "bad byte \xff from the device";
  view_.SetSlots(slots);
  // \xc3 opens a two-byte character, but "(" cannot continue it: only the first byte is replaced,
  // by U+FFFD (EF BF BD), and the bracket stays.
  view_.AddPart(Part(3, 2, "failed", "\xc3("), "log \xfe");
  StartServer();
  EXPECT_EQ(GetJson("/api/slots")["slots"][1]["reason"], "bad byte \xef\xbf\xbd from the device");
  EXPECT_EQ(GetJson("/api/parts/3/log")["log"], "log \xef\xbf\xbd");
  EventReader reader(server_->Port());
  json event = reader.WaitFor([](const json&) { return true; });
  ASSERT_FALSE(event.is_null());
  EXPECT_EQ(event["recent"][0]["message"], "\xef\xbf\xbd(");
}

TEST_F(DashboardServerTest, EventsDeliverTheStateAtOnceAndAfterEachChange) {
  StartServer();
  EventReader reader(server_->Port());
  json first = reader.WaitFor([](const json&) { return true; });
  ASSERT_FALSE(first.is_null());
  EXPECT_EQ(first["slots"].size(), 3u);
  EXPECT_EQ(first["counters"]["passed"], 1);
  EXPECT_EQ(first["recent"].size(), 2u);

  view_.SetProgress(1, 900);
  // Waiting for the value and not for the next event matters, because the reader still holds the
  // earlier ones.
  json moved = reader.WaitFor([](const json& event) { return event["slots"][0]["bytesDone"] == 900; });
  ASSERT_FALSE(moved.is_null());
  EXPECT_GT(moved["version"].get<uint64_t>(), first["version"].get<uint64_t>());
  view_.AddPart(Part(3, 3, "passed"), "");
  EXPECT_FALSE(reader.WaitFor([](const json& event) { return event["recent"][0]["id"] == 3; }).is_null());
  // The page's list is of results: a row the store keeps for a part in progress is left out.
  view_.AddPart(Part(4, 1, "in progress"), "");
  // The part in progress should leave no trace to wait for, so this change marks an event that was
  // surely built after it was added.
  view_.SetProgress(1, 901);
  json later = reader.WaitFor([](const json& event) { return event["slots"][0]["bytesDone"] == 901; });
  ASSERT_FALSE(later.is_null());
  EXPECT_EQ(later["recent"][0]["id"], 3);
  // Events leave out lastResult, which /api/slots does carry.
  EXPECT_FALSE(later["slots"][0].contains("lastResult"));
}

TEST_F(DashboardServerTest, EventsNeedTheTokenToo) {
  DashboardOptions options;
  options.token = kToken;
  StartServer(options);
  httplib::Client client = Client();
  auto refused = client.Get("/api/events");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  EventReader reader(server_->Port(), {{"Authorization", std::string("Bearer ") + kToken}});
  EXPECT_FALSE(reader.WaitFor([](const json&) { return true; }).is_null());
}

TEST_F(DashboardServerTest, StreamsAreCappedSoPlainRequestsAlwaysFindAWorker) {
  StartServer();
  std::vector<std::unique_ptr<EventReader>> readers;
  for (int i = 0; i < 16; ++i) {
    readers.push_back(std::make_unique<EventReader>(server_->Port()));
    // Waiting for the first event proves that this stream holds its place before the next one
    // asks.
    ASSERT_FALSE(readers.back()->WaitFor([](const json&) { return true; }).is_null()) << "stream " << i;
  }
  httplib::Client client = Client();
  auto refused = client.Get("/api/events");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(GetJson("/api/counters")["passed"], 1);
  // A stream whose client went away gives its place back at the next write that fails (and the
  // failed write to a closed socket does not end the process).
  readers.pop_back();
  json event = nullptr;
  auto deadline = std::chrono::steady_clock::now() + 5s;
  // Each round changes the station so that the open streams write and the dead one is noticed,
  // then tries a new stream. While the cap still holds, that stream gets no event within 100 ms
  // and the loop goes on.
  for (uint64_t bytes = 1; event.is_null() && std::chrono::steady_clock::now() < deadline; ++bytes) {
    view_.SetProgress(1, bytes);
    std::this_thread::sleep_for(50ms);
    event = EventReader(server_->Port()).WaitFor([](const json&) { return true; }, 100ms);
  }
  EXPECT_FALSE(event.is_null());
}

TEST_F(DashboardServerTest, StopEndsAListeningStreamPromptly) {
  StartServer();
  EventReader reader(server_->Port());
  ASSERT_FALSE(reader.WaitFor([](const json&) { return true; }).is_null());
  auto began = std::chrono::steady_clock::now();
  // Stop runs on another thread so that the wait can be timed.
  auto stopped = std::async(std::launch::async, [this] { server_->Stop(); });
  ASSERT_EQ(stopped.wait_for(5s), std::future_status::ready) << "Stop hung with a stream open";
  // The bound is generous for a shared machine; the stream itself notices Stop within 200 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
  EXPECT_TRUE(reader.WaitForEnd(5s));
  EXPECT_EQ(server_->Port(), 0);
  server_->Stop();  // a second Stop is harmless
}

// A client that keeps its request going, a byte now and then, holds its worker past every read
// timeout: Stop still returns, and the station can end.
TEST_F(DashboardServerTest, StopReturnsWhileAClientKeepsItsRequestGoing) {
  StartServer();
  std::atomic<bool> quit{false};
  std::atomic<bool> sending{false};
  std::thread slow([&] {
    httplib::Client client = Client();
    client.set_write_timeout(30);
    // One byte every 500 ms makes 60 bytes last 30 s.
    const size_t length = 60;
    client.Post("/api/slots/1/pause", length,
                [&](size_t offset, size_t, httplib::DataSink& sink) {
                  sending = true;
                  // Returning false breaks the request off, which is how the test lets the client
                  // go early.
                  if (quit || offset >= length) return false;
                  std::this_thread::sleep_for(500ms);
                  return sink.write("x", 1);
                },
                "application/json");
  });
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!sending && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  // Leaves the server time to hand the request to a worker before Stop is called.
  std::this_thread::sleep_for(200ms);
  auto stopped = std::async(std::launch::async, [this] { server_->Stop(); });
  // The client would go on for 30 s; Stop waits 3 s for it at most.
  EXPECT_EQ(stopped.wait_for(15s), std::future_status::ready) << "Stop waited for the slow client";
  // Set before the join, which would otherwise wait until the client has sent its whole body.
  quit = true;
  slow.join();
  stopped.wait();
  EXPECT_EQ(server_->Port(), 0);
  // Once the client has gone, the server it held ends too.
  EXPECT_TRUE(DashboardServer::WaitForOutlivedServers(10s));
}

// A body of unstated length is refused before it is read: the library would read it whole.
TEST_F(DashboardServerTest, ABodyOfUnstatedLengthIsRefusedUnread) {
  StartServer();
  httplib::Client client = Client();
  size_t sent = 0;
  // Without a length argument httplib sends the body in chunks and no Content-Length header.
  auto res = client.Post("/api/slots/1/pause",
                         [&](size_t, httplib::DataSink& sink) {
                           if (sent >= 8192) {  // small enough to wait in the socket unread
                             sink.done();
                             return true;
                           }
                           sent += 4096;
                           return sink.write(std::string(4096, 'x').data(), 4096);
                         },
                         "application/json");
  ASSERT_TRUE(res);
  // 411 is the HTTP status for a missing length.
  EXPECT_EQ(res->status, 411);
  EXPECT_FALSE(view_.Slots()[0].paused);
}

}  // namespace
}  // namespace sable::station
