// The dashboard's HTTP side: routes, access rules and the event stream, on cpp-httplib.
#include "host/station/dashboard_server.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "host/station/dashboard_json.h"
#include "host/station/page_files.h"
#include "platform/listener_socket.h"

namespace sable::station {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Event streams each hold a worker for as long as they last, so they are capped below the pool
// size: plain requests always find a worker.
constexpr size_t kWorkers = 24;
constexpr int kMaxStreams = 16;
constexpr milliseconds kStreamPoll{200};        // how soon a stream notices Stop
constexpr milliseconds kEventSpacing{100};      // at most ten events a second per stream
constexpr milliseconds kKeepAlive{5000};        // a comment line keeps an idle stream open and finds
                                                // a client that left
constexpr size_t kEventRecentParts = 20;
constexpr size_t kDefaultPartsLimit = 50;
constexpr size_t kMaxPartsLimit = 500;
constexpr size_t kMinRemoteTokenLength = 16;
// How long Stop waits for the server's connections to end. A client that sends a byte now and
// then keeps its connection (and the worker that serves it) past any read timeout, and must not
// keep the station from ending.
constexpr milliseconds kStopWait{3000};

bool IsLoopbackName(std::string_view host) {
  return host == "localhost" || host == "::1" || host == "[::1]" ||
         (host.size() > 4 && host.substr(0, 4) == "127." &&
          host.find_first_not_of("0123456789.") == std::string_view::npos);
}

// The name in a Host header, without its port ("[::1]:80" -> "[::1]", "a:80" -> "a").
std::string_view HostName(std::string_view header) {
  if (!header.empty() && header.front() == '[') {
    size_t close = header.find(']');
    return close == std::string_view::npos ? header : header.substr(0, close + 1);
  }
  size_t colon = header.rfind(':');
  return colon == std::string_view::npos ? header : header.substr(0, colon);
}

// The time taken depends on the length of what was sent, never on where it differs.
bool TokenMatches(std::string_view expected, std::string_view given) {
  unsigned diff = expected.size() == given.size() ? 0 : 1;
  for (size_t i = 0; i < given.size(); ++i) {
    diff |= static_cast<unsigned char>(given[i]) ^ static_cast<unsigned char>(expected[i % expected.size()]);
  }
  return diff == 0;
}

bool TokenIsPrintable(std::string_view token) {
  return std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

// A decimal number that fills the text and fits the type; ids and ports are never 0 or signed.
template <typename Number>
bool ParseId(std::string_view text, Number* out) {
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return status == std::errc() && end == text.data() + text.size() && *out > 0;
}

const char* ContentType(std::string_view name) {
  auto endsWith = [name](std::string_view suffix) {
    return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
  };
  if (endsWith(".html")) return "text/html; charset=utf-8";
  if (endsWith(".css")) return "text/css; charset=utf-8";
  if (endsWith(".js")) return "text/javascript; charset=utf-8";
  if (endsWith(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

// Texts from devices and files need not be UTF-8; a byte that is not becomes U+FFFD instead of
// failing the whole answer (or, in an event stream, ending the process).
std::string Dump(const json& body) { return body.dump(-1, ' ', false, json::error_handler_t::replace); }

void SendJson(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(Dump(body), "application/json");
}

void SendError(httplib::Response& res, int status, const std::string& message) {
  SendJson(res, status, {{"error", message}});
}

struct StreamState {
  bool started = false;
  uint64_t seen = 0;
  Clock::time_point lastEvent{};
  Clock::time_point lastWrite{};
};

}  // namespace

class DashboardServer::Impl {
 public:
  Impl(StationView& view, DashboardOptions options) : view_(view), options_(std::move(options)) {}

  bool Start(std::string* error);
  // False when a connection outlived kStopWait: the server's thread is then left to end with it
  // (answering nothing more), and this object must outlive it.
  bool Stop();
  // Whether the server's thread ended within timeout.
  bool WaitEnded(milliseconds timeout) {
    std::unique_lock<std::mutex> done(listenerDoneLock_);
    return listenerDone_.wait_for(done, timeout, [this] { return listenerEnded_; });
  }
  uint16_t Port() const { return port_.load(); }

 private:
  bool CheckOptions(std::string* error) const;
  void AddRoutes();
  bool Admit(const httplib::Request& req, httplib::Response& res) const;
  void SlotAction(const httplib::Request& req, httplib::Response& res);
  void ServeEvents(httplib::Response& res);
  bool PumpEvents(StreamState& state, httplib::DataSink& sink);
  std::optional<SlotSnapshot> FindSlot(uint32_t port) const;

  StationView& view_;
  const DashboardOptions options_;
  httplib::Server server_;
  std::thread listener_;
  std::mutex listenerDoneLock_;
  std::condition_variable listenerDone_;
  bool listenerEnded_ = false;
  std::mutex startStop_;
  bool started_ = false;
  std::atomic<bool> stopping_{false};
  std::atomic<int> streams_{0};
  std::atomic<uint16_t> port_{0};
};

bool DashboardServer::Impl::CheckOptions(std::string* error) const {
  auto fail = [error](std::string message) {
    if (error) *error = std::move(message);
    return false;
  };
  if (options_.host.empty()) return fail("the dashboard needs an address to listen on");
  if (!TokenIsPrintable(options_.token)) {
    return fail("the dashboard token must be printable ASCII without spaces");
  }
  if (!IsLoopbackName(options_.host)) {
    if (!options_.allowRemote) {
      return fail("the dashboard listens on " + options_.host +
                  " only when remote access is allowed explicitly (it is loopback otherwise)");
    }
    if (options_.token.size() < kMinRemoteTokenLength) {
      return fail("a dashboard reachable from other machines needs a token of at least " +
                  std::to_string(kMinRemoteTokenLength) + " characters");
    }
  }
  return true;
}

bool DashboardServer::Impl::Start(std::string* error) {
  std::lock_guard<std::mutex> lock(startStop_);
  if (started_) {
    if (error) *error = "the dashboard is started already";
    return false;
  }
  if (!CheckOptions(error)) return false;

  server_.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  // Short timeouts bound how long Stop waits for an idle or stalled connection.
  server_.set_keep_alive_timeout(1);
  server_.set_read_timeout(2, 0);
  server_.set_write_timeout(2, 0);
  server_.set_payload_max_length(64 * 1024);
  // The library's default shares the port (SO_REUSEPORT) with any other process that asks, which
  // would let a second station, or anything else, take over its requests; a port in use must
  // refuse instead. Reusing an address in TIME_WAIT is still wanted for a quick restart.
  server_.set_socket_options([](socket_t sock) { MakeListenerExclusive(static_cast<std::uintptr_t>(sock)); });
  AddRoutes();

  int port = options_.port;
  bool bound = port == 0 ? (port = server_.bind_to_any_port(options_.host)) > 0
                         : server_.bind_to_port(options_.host, port);
  if (!bound) {
    if (error) {
      *error = "the dashboard cannot listen on " + options_.host + ":" + std::to_string(options_.port) +
               " (address in use or not this machine's)";
    }
    return false;
  }
  listener_ = std::thread([this] {
    server_.listen_after_bind();
    std::lock_guard<std::mutex> done(listenerDoneLock_);
    listenerEnded_ = true;
    listenerDone_.notify_all();
  });
  // Stop only works on a running server, so Start returns once it runs.
  auto deadline = Clock::now() + milliseconds(2000);
  while (!server_.is_running() && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(1));
  started_ = true;
  if (!server_.is_running()) {
    if (error) *error = "the dashboard's server did not start";
    stopping_ = true;
    server_.stop();
    listener_.join();
    return false;
  }
  port_ = static_cast<uint16_t>(port);
  return true;
}

bool DashboardServer::Impl::Stop() {
  std::lock_guard<std::mutex> lock(startStop_);
  if (!started_ || !listener_.joinable()) return true;
  stopping_ = true;
  server_.stop();
  port_ = 0;
  if (!WaitEnded(kStopWait)) {
    listener_.detach();
    return false;
  }
  listener_.join();
  return true;
}

bool DashboardServer::Impl::Admit(const httplib::Request& req, httplib::Response& res) const {
  if (options_.token.empty()) {
    // Without a token only loopback is served, and only under a loopback name: a page elsewhere
    // that rebinds its own name to 127.0.0.1 still names itself in Host.
    std::string host = req.get_header_value("Host");
    if (!host.empty() && !IsLoopbackName(HostName(host))) {
      SendError(res, 403, "this dashboard answers only to a loopback address");
      return false;
    }
  }
  if (req.method == "POST" && req.has_header("Origin")) {
    // A form on a foreign page may post here; only the page's own origin may act.
    if (req.get_header_value("Origin") != "http://" + req.get_header_value("Host")) {
      SendError(res, 403, "actions are accepted only from the dashboard's own page");
      return false;
    }
  }
  if (options_.token.empty() || req.path.rfind("/api/", 0) != 0) return true;
  const std::string auth = req.get_header_value("Authorization");
  constexpr std::string_view kBearer = "Bearer ";
  std::string_view given(auth);
  if (given.substr(0, kBearer.size()) != kBearer || !TokenMatches(options_.token, given.substr(kBearer.size()))) {
    res.set_header("WWW-Authenticate", "Bearer");
    SendError(res, 401, "a valid bearer token is required");
    return false;
  }
  return true;
}

std::optional<SlotSnapshot> DashboardServer::Impl::FindSlot(uint32_t port) const {
  for (SlotSnapshot& slot : view_.Slots()) {
    if (slot.port == port) return std::move(slot);
  }
  return std::nullopt;
}

void DashboardServer::Impl::SlotAction(const httplib::Request& req, httplib::Response& res) {
  uint32_t port = 0;
  if (!ParseId(std::string_view(req.matches[1].str()), &port)) {
    return SendError(res, 400, "a slot is named by its port number");
  }
  if (!FindSlot(port)) return SendError(res, 404, "no slot on port " + std::to_string(port));
  const std::string action = req.matches[2].str();
  bool done = action == "rerun" ? view_.RerunSlot(port) : view_.SetSlotPaused(port, action == "pause");
  std::optional<SlotSnapshot> slot = FindSlot(port);
  if (!done || !slot) {
    return SendError(res, 409, action == "rerun"
                                   ? "slot " + std::to_string(port) + " has no failed part to re-run, or is busy"
                                   : "slot " + std::to_string(port) + " refused to " + action);
  }
  SendJson(res, 200, {{"ok", true}, {"slot", SlotJson(*slot)}});
}

void DashboardServer::Impl::AddRoutes() {
  server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    // A connection that outlived Stop is answered without the station, which may be gone.
    if (stopping_) {
      SendError(res, 503, "the station is stopping");
      return httplib::Server::HandlerResponse::Handled;
    }
    // The library reads a body of unstated length whole, past its limit, before any handler could
    // refuse it; nothing here takes one.
    if (req.has_header("Transfer-Encoding")) {
      SendError(res, 411, "a request body must state its length");
      return httplib::Server::HandlerResponse::Handled;
    }
    return Admit(req, res) ? httplib::Server::HandlerResponse::Unhandled : httplib::Server::HandlerResponse::Handled;
  });
  server_.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    SendError(res, 500, "the station could not answer");
  });
  server_.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) SendError(res, res.status, res.status == 404 ? "not found" : "bad request");
  });

  server_.Get("/api/station", [this](const httplib::Request&, httplib::Response& res) {
    SendJson(res, 200, {{"name", view_.StationName()}});
  });
  server_.Get("/api/slots", [this](const httplib::Request&, httplib::Response& res) {
    std::vector<SlotSnapshot> slots = view_.Slots();
    std::vector<PartSummary> recent = view_.RecentParts(2 * slots.size() + 16);
    SendJson(res, 200, {{"slots", SlotsJson(view_, slots, recent)}});
  });
  server_.Get("/api/counters", [this](const httplib::Request&, httplib::Response& res) {
    SendJson(res, 200, CountersJson(view_.Counters()));
  });
  server_.Get("/api/parts", [this](const httplib::Request& req, httplib::Response& res) {
    size_t limit = kDefaultPartsLimit;
    if (req.has_param("limit") &&
        (!ParseId(std::string_view(req.get_param_value("limit")), &limit) || limit > kMaxPartsLimit)) {
      return SendError(res, 400, "limit is a number from 1 to " + std::to_string(kMaxPartsLimit));
    }
    json parts = json::array();
    for (const PartSummary& part : view_.RecentParts(limit)) parts.push_back(PartJson(part));
    SendJson(res, 200, {{"parts", std::move(parts)}});
  });
  server_.Get(R"(/api/parts/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
    int64_t id = 0;
    if (!ParseId(std::string_view(req.matches[1].str()), &id)) return SendError(res, 400, "a part id is a positive number");
    std::optional<PartSummary> part = view_.PartById(id);
    if (!part) return SendError(res, 404, "no part " + std::to_string(id));
    SendJson(res, 200, PartJson(*part));
  });
  server_.Get(R"(/api/parts/([^/]+)/log)", [this](const httplib::Request& req, httplib::Response& res) {
    int64_t id = 0;
    if (!ParseId(std::string_view(req.matches[1].str()), &id)) return SendError(res, 400, "a part id is a positive number");
    std::optional<std::string> log = view_.PartLog(id);
    if (!log) return SendError(res, 404, "no part " + std::to_string(id));
    SendJson(res, 200, {{"id", id}, {"log", *log}});
  });
  server_.Post(R"(/api/slots/([^/]+)/(pause|resume|rerun))",
               [this](const httplib::Request& req, httplib::Response& res) { SlotAction(req, res); });
  server_.Get("/api/events", [this](const httplib::Request&, httplib::Response& res) { ServeEvents(res); });

  server_.Get(R"(/([A-Za-z0-9_.\-]*))", [](const httplib::Request& req, httplib::Response& res) {
    std::string name = req.matches[1].str();
    if (name.empty()) name = "index.html";
    for (size_t i = 0; i < kPageFileCount; ++i) {
      if (name == kPageFiles[i].name) {
        res.set_header("Content-Security-Policy",
                       "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'; base-uri 'none'");
        res.set_header("Cache-Control", "no-cache");
        res.set_content(reinterpret_cast<const char*>(kPageFiles[i].data), kPageFiles[i].size, ContentType(name));
        return;
      }
    }
    SendError(res, 404, "not found");
  });
}

void DashboardServer::Impl::ServeEvents(httplib::Response& res) {
  if (streams_.fetch_add(1) >= kMaxStreams) {
    streams_.fetch_sub(1);
    return SendError(res, 503, "too many event streams are open");
  }
  auto state = std::make_shared<StreamState>();
  res.set_header("Cache-Control", "no-store");
  res.set_chunked_content_provider(
      "text/event-stream",
      [this, state](size_t, httplib::DataSink& sink) {
        // The library runs this outside its handlers' exception guard: whatever the view throws
        // ends this stream, never the station.
        try {
          return PumpEvents(*state, sink);
        } catch (...) {
          return false;
        }
      },
      [this](bool) { streams_.fetch_sub(1); });
}

// Called over and over while the stream lasts; every call returns within about kStreamPoll (plus
// one write, bounded by the write timeout), so Stop is noticed promptly.
bool DashboardServer::Impl::PumpEvents(StreamState& state, httplib::DataSink& sink) {
  auto write = [&](const std::string& text) {
    state.lastWrite = Clock::now();
    return sink.write(text.data(), text.size());
  };
  auto sendState = [&]() {
    uint64_t version = view_.ChangeVersion();
    std::string event = "id: " + std::to_string(version) + "\nevent: update\ndata: " +
                        Dump(StateJson(view_, version, kEventRecentParts)) + "\n\n";
    state.seen = version;
    state.lastEvent = Clock::now();
    return write(event);
  };
  if (stopping_) {
    sink.done();
    return true;
  }
  if (!state.started) {
    state.started = true;
    return write("retry: 2000\n\n") && sendState();
  }
  uint64_t version = view_.WaitForChange(state.seen, kStreamPoll);
  if (stopping_) {
    sink.done();
    return true;
  }
  Clock::time_point now = Clock::now();
  if (version != state.seen) {
    // Changes closer together than kEventSpacing are sent as one, with the newest state.
    auto wait = state.lastEvent + kEventSpacing - now;
    if (wait > Clock::duration::zero()) std::this_thread::sleep_for(wait);
    return sendState();
  }
  if (now - state.lastWrite >= kKeepAlive) return write(": keep-alive\n\n");
  return true;
}

DashboardServer::DashboardServer(StationView& view, DashboardOptions options)
    : impl_(std::make_unique<Impl>(view, std::move(options))) {}

DashboardServer::~DashboardServer() { Stop(); }

bool DashboardServer::Start(std::string* error) {
  if (!impl_) {
    if (error) *error = "the dashboard was stopped";
    return false;
  }
  return impl_->Start(error);
}

uint16_t DashboardServer::Port() const { return impl_ ? impl_->Port() : 0; }

// Servers whose thread outlived Stop's wait: kept, never destroyed, until the process ends.
struct DashboardServer::Outlived {
  std::mutex lock;
  std::vector<std::unique_ptr<Impl>> servers;
};

DashboardServer::Outlived& DashboardServer::OutlivedServers() {
  static auto* outlived = new Outlived();
  return *outlived;
}

void DashboardServer::Stop() {
  if (!impl_ || impl_->Stop()) return;
  Outlived& outlived = OutlivedServers();
  std::lock_guard<std::mutex> hold(outlived.lock);
  outlived.servers.push_back(std::move(impl_));
}

bool DashboardServer::WaitForOutlivedServers(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  Outlived& outlived = OutlivedServers();
  std::lock_guard<std::mutex> hold(outlived.lock);
  for (const std::unique_ptr<Impl>& server : outlived.servers) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (!server->WaitEnded(std::max(left, milliseconds(0)))) return false;
  }
  return true;
}

}  // namespace sable::station
