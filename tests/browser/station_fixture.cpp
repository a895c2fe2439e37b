// Serves the dashboard over a simulated station, for the browser test:
//   station_fixture [--slots N] [--fail PORT]... [--part-ms MS] [--changeover-ms MS] [--seconds S]
// Prints "dashboard http://127.0.0.1:PORT/" once it listens, and ends when its standard input
// closes (the test ends) or after S seconds (default 300), whichever comes first.
#include <chrono>
#include <cstdlib>
#include <future>
#include <iostream>
#include <string>

#include "host/station/dashboard_server.h"
#include "support/simulated_station.h"

int main(int argc, char** argv) {
  using namespace sable::station;
  SimulatedStationOptions options;
  long seconds = 300;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    long value = std::strtol(argv[i + 1], nullptr, 10);
    if (value <= 0) {
      std::cerr << "station_fixture: " << flag << " needs a positive number\n";
      return 2;
    }
    if (flag == "--slots") options.slots = static_cast<size_t>(value);
    else if (flag == "--fail") options.failingPorts.insert(static_cast<uint32_t>(value));
    else if (flag == "--part-ms") options.partTime = std::chrono::milliseconds(value);
    else if (flag == "--changeover-ms") options.changeover = std::chrono::milliseconds(value);
    else if (flag == "--seconds") seconds = value;
    else {
      std::cerr << "station_fixture: unknown option " << flag << "\n";
      return 2;
    }
  }
  SimulatedStation station(options);
  DashboardServer server(station, DashboardOptions{});
  std::string error;
  if (!server.Start(&error)) {
    std::cerr << "station_fixture: " << error << "\n";
    return 1;
  }
  std::cout << "dashboard http://127.0.0.1:" << server.Port() << "/" << std::endl;
  auto inputClosed = std::async(std::launch::async, [] {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
  });
  inputClosed.wait_for(std::chrono::seconds(seconds));
  server.Stop();
  // A still-open input would keep the reading thread, and so the exit, waiting.
  std::_Exit(0);
}
