// Parsing of the per-part key=value lists; numbers take C's prefixes (0x...) and K/M suffixes.
#include "part_options.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace stm32emu {
namespace {

// Base 0 lets strtoull pick the base from the prefix, so "0x410" is hexadecimal and "010" is octal
// 8. Whatever strtoull leaves unread must be a size suffix, and only where sizeSuffix allows one.
// With it, "128K" gives 128 * 1024 = 131072. `value` is written only on success.
bool ParseNumber(const std::string& text, uint64_t max, bool sizeSuffix, uint32_t& value) {
  // strtoull would itself skip a leading space and accept a sign, turning a negative number into a
  // large unsigned one, so these are refused first.
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  // strtoull reports an out-of-range number only through errno and does not reset it, so a stale
  // value would look like a failure.
  errno = 0;
  char* end = nullptr;
  unsigned long long number = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || end == text.c_str()) return false;
  std::string suffix(end);
  if (sizeSuffix && (suffix == "K" || suffix == "k")) {
    number *= 1024;
    suffix.clear();
  } else if (sizeSuffix && (suffix == "M" || suffix == "m")) {
    number *= 1024 * 1024;
    suffix.clear();
  }
  if (!suffix.empty() || number > max) return false;
  value = static_cast<uint32_t>(number);
  return true;
}

bool ParseFlag(const std::string& text, bool& value) {
  if (text != "0" && text != "1") return false;
  value = text == "1";
  return true;
}

// Returns false for an unknown key as well as for a bad value, and the caller reports both alike.
// Repeating a key replaces the earlier value, except for nack, which adds another rule.
bool ApplyOne(const std::string& key, const std::string& value, PartOptions& options) {
  uint32_t number = 0;
  if (key == "id") {
    if (!ParseNumber(value, 0xFFFF, false, number)) return false;
    options.id = static_cast<uint16_t>(number);
  } else if (key == "flash") {
    // Zero is refused because in PartOptions it means that the ID's own size applies; the same
    // holds for page.
    if (!ParseNumber(value, 64u * 1024 * 1024, true, number) || number == 0) return false;
    options.flashSize = number;
  } else if (key == "page") {
    if (!ParseNumber(value, 16u * 1024 * 1024, true, number) || number == 0 || number % 4 != 0) return false;
    options.pageSize = number;
  } else if (key == "erase") {
    if (value != "std" && value != "ext") return false;
    options.erase = value == "std" ? EraseCommand::kStandard : EraseCommand::kExtended;
    // Both erase commands are valid values, so neither can mean "not given"; this flag tells
    // ResolvePart that the choice was made.
    options.eraseSet = true;
  } else if (key == "checksum") {
    return ParseFlag(value, options.checksum);
  } else if (key == "protect") {
    return ParseFlag(value, options.protect);
  } else if (key == "absent") {
    return ParseFlag(value, options.absent);
  } else if (key == "drop") {
    // A step of 1 would drop every byte; 0 stays allowed and turns dropping off.
    if (!ParseNumber(value, 0xFFFFFFFF, false, number) || number == 1) return false;
    options.dropEvery = number;
  } else if (key == "nack") {
    // The count starts at 1, so "0x08000000" alone refuses one block, "0x08000000*3" refuses three
    // and "0x08000000*0" refuses for good.
    NackRule rule{0, 1};
    const size_t star = value.find('*');
    if (!ParseNumber(value.substr(0, star), 0xFFFFFFFF, false, rule.address)) return false;
    if (star != std::string::npos && !ParseNumber(value.substr(star + 1), 0xFFFFFFFF, false, rule.count)) {
      return false;
    }
    options.nacks.push_back(rule);
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool ApplyPartOptions(const std::string& list, PartOptions& options, std::string& error) {
  std::istringstream items(list);
  std::string item;
  // An empty list yields no items and succeeds, as does a trailing comma, but an empty item
  // between two commas has no '=' and fails. Items before a failing one have already been applied.
  while (std::getline(items, item, ',')) {
    const size_t equals = item.find('=');
    const std::string key = item.substr(0, equals);
    const std::string value = equals == std::string::npos ? std::string() : item.substr(equals + 1);
    if (equals == std::string::npos || !ApplyOne(key, value, options)) {
      error = "bad part option \"" + item + "\" (keys: id, flash, page, erase=std|ext, checksum=0|1, "
              "protect=0|1, nack=ADDR[*COUNT], drop=N, absent=0|1)";
      return false;
    }
  }
  return true;
}

// Starts from the ID's layout and replaces just what was given, so the unique ID and flash size
// register addresses stay those of the ID.
bool ResolvePart(const PartOptions& options, PartSetup& setup, std::string& error) {
  setup.layout = LayoutForId(options.id);
  if (options.flashSize != 0) setup.layout.flashSize = options.flashSize;
  if (options.pageSize != 0) setup.layout.pagePattern = {options.pageSize};
  if (options.eraseSet) setup.layout.erase = options.erase;
  setup.checksum = options.checksum;
  setup.protect = options.protect;
  setup.nacks = options.nacks;
  setup.dropEvery = options.dropEvery;
  setup.absent = options.absent;

  // Walks the flash page by page, staying on the last pattern entry once it is reached. With
  // page=2K and flash=5K the starts are 0, 2048 and 4096, then the offset reaches 6144, past 5120,
  // and the part is refused.
  setup.pageStarts.clear();
  size_t pattern = 0;
  for (uint32_t offset = 0; offset < setup.layout.flashSize;) {
    setup.pageStarts.push_back(offset);
    offset += setup.layout.pagePattern[pattern];
    if (pattern + 1 < setup.layout.pagePattern.size()) ++pattern;
    if (offset > setup.layout.flashSize) {
      error = "flash of " + std::to_string(setup.layout.flashSize) + " bytes is not a whole number of pages";
      return false;
    }
  }
  // Standard Erase names a page in one byte, hence 256 pages. Extended Erase uses two bytes, but
  // the codes from 0xFFF0 up are reserved for special erases, which leaves 65520. So flash=64M
  // with page=1K, 65536 pages, is too many for either.
  const size_t maxPages = setup.layout.erase == EraseCommand::kStandard ? 256 : 0xFFF0;
  if (setup.pageStarts.size() > maxPages) {
    error = std::to_string(setup.pageStarts.size()) + " pages are more than the erase command can name";
    return false;
  }
  return true;
}

}  // namespace stm32emu
