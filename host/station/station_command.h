// sable station and sable results: the station's two commands.
#ifndef SABLE_HOST_STATION_STATION_COMMAND_H
#define SABLE_HOST_STATION_STATION_COMMAND_H

#include <string>
#include <vector>

namespace sable::station {

constexpr char kDefaultStore[] = "sqlite:station.db";  // in the working folder

struct StationOptions {
  std::string product;
  std::string ports;
  std::string pac;
  bool verify = false;
  double timeout = 0;               // seconds without progress before a part fails; 0: none
  unsigned long long count = 0;     // parts in all; 0: until Ctrl-C or SIGTERM
  std::string db = kDefaultStore;
  std::string slotNames;            // "A1,A2,..." one per port; empty: the settings
  std::string station;              // the station's name in every row; empty: "station"
  std::string http;                 // HOST:PORT of the dashboard; empty: none
  std::string httpToken;
  bool httpAllowRemote = false;
  std::vector<std::string> files;
};

int RunStation(const StationOptions& options);

struct ResultsOptions {
  std::string db = kDefaultStore;
  std::string since;
  std::string slot;
  std::string station;
  bool json = false;
  bool csv = false;
  long long log = 0;                // print the log of this part instead; 0: list
};

int RunResults(const ResultsOptions& options);

// The settings file of the station beside the library: [Slots] <port>=<name>.
constexpr char kStationSettingsFile[] = "SableStation.ini";

}  // namespace sable::station

#endif  // SABLE_HOST_STATION_STATION_COMMAND_H
