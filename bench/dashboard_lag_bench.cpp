// Whether the dashboard keeps up with a busy station: a simulated station of 64 slots changing at
// full speed, several clients on the event stream, and how late each change reaches them, interval
// by interval, so a lag that grows over the run shows. A long run rather than a Google Benchmark
// case, because the question is the trend over minutes, not a time per call.
//   dashboard_lag_bench [--seconds S (600)] [--slots N (64)] [--clients C (4)] [--interval S (60)]
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "host/station/dashboard_server.h"
#include "support/simulated_station.h"

namespace {

using namespace sable::station;
using Clock = std::chrono::steady_clock;

struct Samples {
  std::mutex mutex;
  std::vector<double> staleMs;  // from the first change an event shows to its arrival
  uint64_t events = 0;
  uint64_t bytes = 0;
};

double Percentile(std::vector<double>& values, double p) {
  if (values.empty()) return 0;
  size_t at = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
  std::nth_element(values.begin(), values.begin() + static_cast<long>(at), values.end());
  return values[at];
}

void ReadEvents(uint16_t port, const SimulatedStation& station, Samples& samples, std::atomic<bool>& done,
                httplib::Client*& slot, std::mutex& slotMutex) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(30);
  {
    std::lock_guard<std::mutex> lock(slotMutex);
    slot = &client;
  }
  std::string buffer;
  uint64_t shown = 0;
  client.Get("/api/events", [&](const char* data, size_t size) {
    buffer.append(data, size);
    size_t end;
    while ((end = buffer.find("\n\n")) != std::string::npos) {
      std::string block = buffer.substr(0, end);
      buffer.erase(0, end + 2);
      size_t at = block.find("data: ");
      if (at == std::string::npos) continue;
      Clock::time_point arrived = Clock::now();
      // Parsed as a page would, so the client's own cost is in the figure.
      uint64_t version = nlohmann::json::parse(block.substr(at + 6))["version"].get<uint64_t>();
      Clock::time_point first = station.VersionTime(shown == 0 ? version : shown + 1);
      std::lock_guard<std::mutex> lock(samples.mutex);
      if (first != Clock::time_point{}) {
        samples.staleMs.push_back(std::chrono::duration<double, std::milli>(arrived - first).count());
      }
      ++samples.events;
      samples.bytes += block.size();
      shown = version;
    }
    return !done;
  });
  std::lock_guard<std::mutex> lock(slotMutex);
  slot = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  long seconds = 600, slots = 64, clients = 4, interval = 60;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    long value = std::strtol(argv[i + 1], nullptr, 10);
    if (value <= 0) return std::fprintf(stderr, "%s needs a positive number\n", flag.c_str()), 2;
    if (flag == "--seconds") seconds = value;
    else if (flag == "--slots") slots = value;
    else if (flag == "--clients") clients = value;
    else if (flag == "--interval") interval = value;
    else return std::fprintf(stderr, "unknown option %s\n", flag.c_str()), 2;
  }

  // Full speed: every slot moves its progress every 10 ms and ends a part every quarter second.
  SimulatedStationOptions options;
  options.slots = static_cast<size_t>(slots);
  options.partTime = std::chrono::milliseconds(250);
  options.changeover = std::chrono::milliseconds(10);
  options.tick = std::chrono::milliseconds(10);
  options.failingPorts = {3, 17, 40};
  SimulatedStation station(options);
  DashboardServer server(station, {});
  std::string error;
  if (!server.Start(&error)) return std::fprintf(stderr, "%s\n", error.c_str()), 1;

  Samples samples;
  std::atomic<bool> done{false};
  std::mutex clientsMutex;
  std::vector<httplib::Client*> open(static_cast<size_t>(clients), nullptr);
  std::vector<std::thread> readers;
  for (long c = 0; c < clients; ++c) {
    readers.emplace_back(ReadEvents, server.Port(), std::cref(station), std::ref(samples), std::ref(done),
                         std::ref(open[static_cast<size_t>(c)]), std::ref(clientsMutex));
  }

  std::printf("dashboard lag: %ld slots, %ld clients, %ld s, rows every %ld s\n", slots, clients, seconds, interval);
  std::printf("%8s %8s %10s %10s %10s %10s %12s\n", "t (s)", "events", "p50 (ms)", "p99 (ms)", "max (ms)",
              "versions", "KiB/event");
  std::vector<double> p99s;
  Clock::time_point began = Clock::now();
  uint64_t lastVersion = station.ChangeVersion();
  for (long t = interval; t <= seconds; t += interval) {
    std::this_thread::sleep_until(began + std::chrono::seconds(t));
    std::vector<double> stale;
    uint64_t events, bytes;
    {
      std::lock_guard<std::mutex> lock(samples.mutex);
      stale.swap(samples.staleMs);
      events = samples.events;
      bytes = samples.bytes;
      samples.events = samples.bytes = 0;
    }
    uint64_t version = station.ChangeVersion();
    double p99 = Percentile(stale, 0.99);
    p99s.push_back(p99);
    std::printf("%8ld %8llu %10.1f %10.1f %10.1f %10llu %12.1f\n", t, static_cast<unsigned long long>(events),
                Percentile(stale, 0.5), p99, stale.empty() ? 0 : *std::max_element(stale.begin(), stale.end()),
                static_cast<unsigned long long>(version - lastVersion),
                events ? static_cast<double>(bytes) / static_cast<double>(events) / 1024 : 0);
    std::fflush(stdout);
    lastVersion = version;
  }
  done = true;
  {
    std::lock_guard<std::mutex> lock(clientsMutex);
    for (httplib::Client* client : open) {
      if (client) client->stop();
    }
  }
  server.Stop();
  for (std::thread& reader : readers) reader.join();
  if (p99s.size() >= 2) {
    double first = p99s.front(), last = p99s.back();
    std::printf("p99 lag first interval %.1f ms, last %.1f ms: %s\n", first, last,
                last > 1.5 * first + 5 ? "GROWS" : "does not grow");
  }
  return 0;
}
