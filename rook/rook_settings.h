// The boot-mode library's settings: an ini file beside the library, overridden by environment variables.
#ifndef SABLE_ROOK_ROOK_SETTINGS_H
#define SABLE_ROOK_ROOK_SETTINGS_H

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "platform/wide_text.h"

namespace sable {

// Where and how a fault strikes: at a byte count within a file of the download.
struct RookFaultPoint {
  std::optional<uint32_t> port;  // the port whose downloads it hits; none: no fault
  uint32_t file = 0;             // 0-based descriptor index
  uint64_t byte = 0;             // bytes of that file received before it strikes
};

// A random time between min and max seconds; set only when the setting was given.
struct RookSecondsRange {
  bool set = false;
  double min = 0;
  double max = 0;
};

// How the serial bootloader backend talks to its parts ([Serial]).
struct SerialSettings {
  uint32_t baud = 115200;       // Baud
  bool evenParity = true;       // Parity: even (the bootloader's) or none
  uint32_t retries = 3;         // Retries: further tries of a block that fails
  bool go = false;              // Go: jump to the first image's base after verifying
  bool allowUnprotect = false;  // AllowUnprotect: Readout Unprotect a protected part (erases it)
  uint32_t pageSize = 0;        // PageSize: the page layout of a part the table lacks; 0: none
  uint32_t flashSize = 0;       // FlashSize: its flash size in bytes; 0: the table's
};

// The names, meaning and defaults are those that sableframe/rook_simulator.h documents.
struct RookSettings {
  WString device;                                // Device: the backend's name; empty: the simulator
  SerialSettings serial;                         // [Serial]
  std::map<uint32_t, WString> ports;             // [Ports] N=line, from the ini file
  WString deviceRoot;                            // store root as given; absolute once resolved
  uint64_t linkBytesPerSecond = 0;               // 0: as fast as possible
  RookFaultPoint fail;                           // FailPort, FailAtFile, FailAtByte
  uint32_t failCount = 0;                        // FailCount: downloads that fail; 0: every one
  RookFaultPoint hang;                           // HangPort, HangAtFile, HangAtByte
  std::optional<uint32_t> refuseSubscribePort;   // RefuseSubscribePort
  double partWaitSeconds = 0;                    // PartWait: how long a download waits for a part
  RookSecondsRange partArrival;                  // [Parts] Arrival: absence between two parts
  RookSecondsRange partDwell;                    // [Parts] Dwell: a part's stay after its download
  double partFaultRate = 0;                      // [Parts] FaultRate: share of parts that fail, 0 to 1
  std::optional<uint64_t> partSeed;              // [Parts] Seed: the schedule's random numbers
  std::vector<WString> problems;                 // settings that did not read: Start refuses to run
};

// Applies the setting named key ("LinkSpeed", section-free, compared ignoring case) from text.
// A text that does not read leaves the setting and records a problem naming the setting as
// source gave it (a variable, or a file and its key), the value and what it takes. False for an
// unknown key.
bool ApplyRookSetting(RookSettings& settings, WStringView key, WStringView text, WStringView source);

// Applies the keys of the [Device], [Faults], [Parts] and [Serial] sections of ini text and the
// port lines of [Ports]; other sections and unknown keys are ignored.
void ApplyRookIniText(RookSettings& settings, WStringView text, WStringView source);

// Decodes the bytes of an ini file: UTF-16 LE or UTF-8 after their byte-order marks, else the
// ANSI code page.
WString DecodeRookIniBytes(const std::vector<char>& bytes);

// Applies every ROOK_* environment variable that is set and not empty.
void ApplyRookEnvironment(RookSettings& settings);

// Makes deviceRoot absolute: empty becomes "RookDevices"; a relative one (one leading separator
// dropped) is taken within libraryFolder. Separators become the platform's.
void ResolveRookDeviceRoot(RookSettings& settings, const WString& libraryFolder);

// The settings a new device gets: defaults, then "RookPlatform.ini" in libraryFolder, then the
// environment, with the root resolved. Throws std::bad_alloc only.
RookSettings LoadRookSettings(const WString& libraryFolder);

// The serial line of port: ROOK_PORT_<port> when set and not empty, else [Ports] <port>=, else
// the platform's default (on Windows \\.\COM<port>); empty when there is none.
WString SerialLineOfPort(const RookSettings& settings, uint32_t port);

// The folder of the module holding the simulator.
WString RookLibraryFolder();

}  // namespace sable

#endif  // SABLE_ROOK_ROOK_SETTINGS_H
