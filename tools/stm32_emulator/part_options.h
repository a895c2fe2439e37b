// What one emulated part is: its layout and the faults it shows, and the parsing of the command
// line's key=value lists into it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device_table.h"

namespace stm32emu {

struct NackRule {
  uint32_t address;  // a Write Memory block covering this address is refused
  uint32_t count;    // how many times; 0: always
};

struct PartOptions {
  uint16_t id = 0x410;                 // product ID
  uint32_t flashSize = 0;              // 0: the ID's own
  uint32_t pageSize = 0;               // 0: the ID's own layout; otherwise pages of this size
  bool eraseSet = false;               // erase was given, so it overrides the ID's own
  EraseCommand erase = EraseCommand::kStandard;
  bool checksum = false;               // offers Get Checksum (0xA1)
  bool protect = false;                // starts under read protection
  std::vector<NackRule> nacks;         // refused Write Memory blocks
  uint32_t dropEvery = 0;              // drop every Nth byte sent; 0: none
  bool absent = false;                 // silent from the start
};

// A part's options resolved against its ID: the layout it shows on the line.
struct PartSetup {
  DeviceLayout layout;         // with flash size, pages and erase command as chosen
  std::vector<uint32_t> pageStarts;  // offset of every page from the flash base, ascending
  bool checksum;                     // offers Get Checksum
  bool protect;                      // starts under read protection
  std::vector<NackRule> nacks;       // refused Write Memory blocks
  uint32_t dropEvery;                // drop every Nth byte sent; 0: none
  bool absent;                       // silent from the start
};

// Applies "key=value,key=value" to `options`. On failure returns false and sets `error` to a line
// that names the key; `options` may then be partly changed.
bool ApplyPartOptions(const std::string& list, PartOptions& options, std::string& error);

// Resolves the options of a part. On failure (flash not a whole number of pages, more pages than
// the erase command can name) returns false and sets `error`.
bool ResolvePart(const PartOptions& options, PartSetup& setup, std::string& error);

}  // namespace stm32emu
