// Reading the boot-mode library's settings: a small ini reader of its own, since values include paths.
#include "rook/rook_settings.h"

#include <filesystem>
#include <limits>
#include <string>

#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/module_path.h"
#include "platform/serial_line.h"
#include "platform/text_codec.h"
#include "rook/stm32/stm32_parts.h"

namespace sable {
namespace {

// Builds a RookSettings from an ini file and environment variables. LoadRookSettings applies the
// ini text first and the environment second, so a variable overrides its ini value, and resolves
// the device root last. Settings in the table go through ApplyRookSetting from both sources, which
// finds the key in kSettings and reads the text by its Kind. Text that does not read adds a line
// to problems, and RookDevice::Start refuses to run while there is one.
enum class Kind {
  kDevice, kWait, kBaud, kParity, kRetries, kSwitch, kSize, kRoot, kSpeed, kPort, kIndex, kBytes, kCount,
  kArrival, kDwell, kRate, kSeed,
};

// section matters only for the ini file and variable only for the environment; key serves both.
struct SettingName {
  const char* section;
  const char* key;
  const char* variable;
  Kind kind;
};

// Lookup is by key alone and takes the first match, so keys must differ across sections. Where
// several keys share a Kind, the code tells them apart by the key's spelling: a renamed or added
// key needs a look at ApplyRookSetting and FaultOf.
constexpr SettingName kSettings[] = {
    {"Device", "Device", "ROOK_DEVICE", Kind::kDevice},
    {"Device", "PartWait", "ROOK_PART_WAIT", Kind::kWait},
    {"Serial", "Baud", "ROOK_BAUD", Kind::kBaud},
    {"Serial", "Parity", "ROOK_PARITY", Kind::kParity},
    {"Serial", "Retries", "ROOK_RETRIES", Kind::kRetries},
    {"Serial", "Go", "ROOK_GO", Kind::kSwitch},
    {"Serial", "AllowUnprotect", "ROOK_ALLOW_UNPROTECT", Kind::kSwitch},
    {"Serial", "PageSize", "ROOK_PAGE_SIZE", Kind::kSize},
    {"Serial", "FlashSize", "ROOK_FLASH_SIZE", Kind::kSize},
    {"Device", "DeviceRoot", "ROOK_DEVICE_ROOT", Kind::kRoot},
    {"Device", "LinkSpeed", "ROOK_LINK_SPEED", Kind::kSpeed},
    {"Faults", "FailPort", "ROOK_FAIL_PORT", Kind::kPort},
    {"Faults", "FailAtFile", "ROOK_FAIL_AT_FILE", Kind::kIndex},
    {"Faults", "FailAtByte", "ROOK_FAIL_AT_BYTE", Kind::kBytes},
    {"Faults", "FailCount", "ROOK_FAIL_COUNT", Kind::kCount},
    {"Faults", "HangPort", "ROOK_HANG_PORT", Kind::kPort},
    {"Faults", "HangAtFile", "ROOK_HANG_AT_FILE", Kind::kIndex},
    {"Faults", "HangAtByte", "ROOK_HANG_AT_BYTE", Kind::kBytes},
    {"Faults", "RefuseSubscribePort", "ROOK_REFUSE_SUBSCRIBE_PORT", Kind::kPort},
    {"Parts", "Arrival", "ROOK_PART_ARRIVAL", Kind::kArrival},
    {"Parts", "Dwell", "ROOK_PART_DWELL", Kind::kDwell},
    {"Parts", "FaultRate", "ROOK_PART_FAULT_RATE", Kind::kRate},
    {"Parts", "Seed", "ROOK_PART_SEED", Kind::kSeed},
};

// The carriage return counts, so a line cut at the newline also loses the rest of a CRLF ending.
bool IsBlank(SableWChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

WStringView Trim(WStringView text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Asked before the number readers, which accept no sign and would refuse "-1".
bool IsNone(WStringView text) {
  return text == SABLE_WIDE("-1") || EqualsIgnoringAsciiCase(text, SABLE_WIDE("none"));
}

// Decimal digits only, at most limit.
bool ReadUnsigned(WStringView text, uint64_t limit, uint64_t& value) {
  if (text.empty()) return false;
  value = 0;
  for (SableWChar c : text) {
    if (c < u'0' || c > u'9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - u'0');
    // Tests before multiplying, so value neither passes limit nor wraps. With limit 100, after 10
    // a further 0 passes (10 > 100 / 10 is false) and a further 1 fails (10 > 99 / 10, which is
    // 9). The subtraction needs a limit of at least 9. After a failure value holds the digits read
    // so far, so callers use it only on success.
    if (value > (limit - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

// A whole number with an optional suffix in units of 1024: "64K" gives 65536 and "2 M" gives
// 2097152. A suffix without a number fails.
bool ReadSpeed(WStringView text, uint64_t& value) {
  uint64_t unit = 1;
  if (!text.empty() && (text.back() == u'K' || text.back() == u'k')) unit = 1024;
  if (!text.empty() && (text.back() == u'M' || text.back() == u'm')) unit = 1024 * 1024;
  if (unit != 1) text = Trim(text.substr(0, text.size() - 1));
  // Dividing the limit by the unit keeps the multiplication below from wrapping.
  const uint64_t limit = std::numeric_limits<uint64_t>::max() / unit;
  if (!ReadUnsigned(text, limit, value)) return false;
  value *= unit;
  return true;
}

// A decimal number such as "2", "0.25" or ".5" (no sign, no exponent), at most limit.
bool ReadDecimal(WStringView text, double limit, double& value) {
  if (text.empty()) return false;
  double whole = 0;
  // Zero until the point is seen, then the weight of the last decimal read. For "0.25" it goes 1,
  // 0.1, 0.01, and whole goes 0, 0.2, 0.25. A second point finds scale no longer zero and is
  // refused.
  double scale = 0;
  bool digits = false;
  for (SableWChar c : text) {
    if (c == u'.' && scale == 0) {
      scale = 1;
    } else if (c >= u'0' && c <= u'9') {
      digits = true;
      if (scale == 0) {
        whole = whole * 10 + (c - u'0');
      } else {
        scale /= 10;
        whole += (c - u'0') * scale;
      }
      if (whole > limit) return false;
    } else {
      return false;
    }
  }
  // Refuses a lone point.
  if (!digits) return false;
  value = whole;
  return true;
}

// "S" or "MIN-MAX" seconds, MIN not above MAX, each at most a day.
bool ReadRange(WStringView text, RookSecondsRange& range) {
  // "5" sets both ends to 5 and "2-10" gives 2 to 10; "10-2" is refused.
  const size_t dash = text.find(u'-');
  RookSecondsRange read;
  read.set = true;
  if (dash == WStringView::npos) {
    if (!ReadDecimal(text, 86400, read.min)) return false;
    read.max = read.min;
  } else if (!ReadDecimal(Trim(text.substr(0, dash)), 86400, read.min) ||
             !ReadDecimal(Trim(text.substr(dash + 1)), 86400, read.max) || read.max < read.min) {
    return false;
  }
  // Assigned only when both ends have been read, so bad text leaves the caller's range as it was.
  range = read;
  return true;
}

const SettingName* FindByKey(WStringView key) {
  for (const SettingName& name : kSettings) {
    if (EqualsIgnoringAsciiCase(key, AsciiToWide(name.key))) return &name;
  }
  return nullptr;
}

// Goes by the key's first letters: FailAtFile belongs to fail, and whatever does not begin with
// Fail, such as HangAtFile, to hang. Callers pass only keys of a fault point.
RookFaultPoint* FaultOf(RookSettings& settings, const SettingName& name) {
  return std::string_view(name.key).rfind("Fail", 0) == 0 ? &settings.fail : &settings.hang;
}

const char* ExpectedText(Kind kind) {
  switch (kind) {
    case Kind::kSpeed: return "give bytes per second, a whole number with an optional K or M suffix (0: no limit)";
    case Kind::kPort: return "give a port number, or none";
    case Kind::kIndex: return "give a file index, a whole number from 0";
    case Kind::kSize: return "give bytes, a whole number with an optional K or M suffix, at most 128M (the flash region)";
    default: return "give a whole number from 0";
  }
}

bool StartsWith(WStringView text, SableWChar c) { return !text.empty() && text.front() == c; }

}  // namespace

// The result tells whether the key is known, not whether the text was good. Bad text leaves the
// field unchanged, adds to problems and still returns true.
bool ApplyRookSetting(RookSettings& settings, WStringView key, WStringView text, WStringView source) {
  const SettingName* name = FindByKey(key);
  if (name == nullptr) return false;
  text = Trim(text);
  bool read = true;
  uint64_t number = 0;
  switch (name->kind) {
    case Kind::kDevice:
      settings.device = WString(text);
      break;
    case Kind::kWait:
      // A day at most: every wait stays bounded. Decimals, so that tests and stations can wait briefly.
      read = ReadDecimal(text, 86400, settings.partWaitSeconds);
      break;
    case Kind::kBaud:
      // ReadUnsigned keeps the upper bound and the comparison the lower, so "300" is refused.
      read = ReadUnsigned(text, 4000000, number) && number >= 1200;
      if (read) settings.serial.baud = static_cast<uint32_t>(number);
      break;
    case Kind::kParity:
      read = EqualsIgnoringAsciiCase(text, SABLE_WIDE("even")) || EqualsIgnoringAsciiCase(text, SABLE_WIDE("none"));
      if (read) settings.serial.evenParity = EqualsIgnoringAsciiCase(text, SABLE_WIDE("even"));
      break;
    case Kind::kRetries:
      read = ReadUnsigned(text, 100, number);
      if (read) settings.serial.retries = static_cast<uint32_t>(number);
      break;
    case Kind::kSwitch:
      // Only these two spellings count; "yes" or "true" becomes a problem and is not taken as off.
      read = text == SABLE_WIDE("0") || text == SABLE_WIDE("1");
      if (read) (std::string_view(name->key) == "Go" ? settings.serial.go : settings.serial.allowUnprotect) = text == SABLE_WIDE("1");
      break;
    case Kind::kSize:
      // No part's flash reaches past its region, so no address computed from these wraps.
      read = ReadSpeed(text, number) && number <= kStm32LargestFlash;
      if (read) (std::string_view(name->key) == "PageSize" ? settings.serial.pageSize : settings.serial.flashSize) = static_cast<uint32_t>(number);
      break;
    case Kind::kRoot:
      settings.deviceRoot = WString(text);
      break;
    case Kind::kSpeed:
      read = ReadSpeed(text, number);
      if (read) settings.linkBytesPerSecond = number;
      break;
    case Kind::kPort: {
      std::optional<uint32_t>& port = std::string_view(name->key) == "RefuseSubscribePort"
                                          ? settings.refuseSubscribePort
                                          : FaultOf(settings, *name)->port;
      // Clears a port set earlier, so a variable set to none undoes the ini file's fault.
      if (IsNone(text)) {
        port.reset();
      } else {
        read = ReadUnsigned(text, std::numeric_limits<uint32_t>::max(), number);
        if (read) port = static_cast<uint32_t>(number);
      }
      break;
    }
    case Kind::kIndex:
      read = ReadUnsigned(text, std::numeric_limits<uint32_t>::max(), number);
      if (read) FaultOf(settings, *name)->file = static_cast<uint32_t>(number);
      break;
    case Kind::kBytes:
      read = ReadUnsigned(text, std::numeric_limits<uint64_t>::max(), number);
      if (read) FaultOf(settings, *name)->byte = number;
      break;
    case Kind::kCount:
      read = ReadUnsigned(text, std::numeric_limits<uint32_t>::max(), number);
      if (read) settings.failCount = static_cast<uint32_t>(number);
      break;
    case Kind::kArrival:
    case Kind::kDwell: {
      RookSecondsRange& range = name->kind == Kind::kArrival ? settings.partArrival : settings.partDwell;
      if (IsNone(text)) {
        range = RookSecondsRange();
      } else {
        read = ReadRange(text, range);
      }
      break;
    }
    case Kind::kRate: {
      double rate = 0;
      // A share from 0 to 1: "0.05" is five in a hundred, and "5" is refused.
      read = ReadDecimal(text, 1, rate);
      if (read) settings.partFaultRate = rate;
      break;
    }
    case Kind::kSeed:
      if (IsNone(text)) {
        settings.partSeed.reset();
      } else {
        read = ReadUnsigned(text, std::numeric_limits<uint64_t>::max(), number);
        if (read) settings.partSeed = number;
      }
      break;
  }
  if (!read) {
    // Named as the user wrote it: the variable, or the ini file and its key.
    const bool fromVariable = source == AsciiToWide(name->variable);
    // The source is matched against the variable's name, so ApplyRookEnvironment has to pass
    // exactly that name. A bad baud rate begins ROOK_BAUD="fast" from the environment and
    // RookPlatform.ini: Baud="fast" from the file.
    WString problem = fromVariable ? WString(source) : WString(source) + SABLE_WIDE(": ") + AsciiToWide(name->key);
    problem += SABLE_WIDE("=\"");
    problem += text;
    problem += SABLE_WIDE("\" does not read: ");
    problem += AsciiToWide(ExpectedText(name->kind));
    problem += SABLE_WIDE("; the device does not start until it is corrected");
    settings.problems.push_back(std::move(problem));
  }
  return true;
}

// Applies the lines in order, so a later one for the same key wins. Comment signs count only at
// the start of a line and quotes are not removed, so a value keeps any semicolon or hash sign
// inside it.
void ApplyRookIniText(RookSettings& settings, WStringView text, WStringView source) {
  WString section;
  while (!text.empty()) {
    const size_t end = text.find(u'\n');
    const WStringView line = Trim(text.substr(0, end));
    // Moves on before the line is looked at, so each continue below still makes progress and a
    // last line without a newline ends the loop.
    text = end == WStringView::npos ? WStringView() : text.substr(end + 1);
    if (line.empty() || StartsWith(line, u';') || StartsWith(line, u'#')) continue;
    if (StartsWith(line, u'[')) {
      const size_t close = line.find(u']');
      // Without a closing bracket the rest of the line is the name, so "[Serial" still opens
      // Serial.
      section = WString(Trim(line.substr(1, close == WStringView::npos ? WStringView::npos : close - 1)));
      continue;
    }
    // The first equals sign divides the line, so a value may contain more of them.
    const size_t equals = line.find(u'=');
    if (equals == WStringView::npos) continue;
    const WStringView key = Trim(line.substr(0, equals));
    if (EqualsIgnoringAsciiCase(section, SABLE_WIDE("Ports"))) {
      uint64_t port = 0;
      const WStringView value = Trim(line.substr(equals + 1));
      // Keys in this section are port numbers, not names from the table: "3 = COM7" maps port 3 to
      // COM7.
      if (ReadUnsigned(key, std::numeric_limits<uint32_t>::max(), port) && !value.empty()) {
        settings.ports[static_cast<uint32_t>(port)] = WString(value);
      } else {
        settings.problems.push_back(WString(source) + SABLE_WIDE(": ignored [Ports] ") + WString(key) +
                                    SABLE_WIDE("=\"") + WString(value) + SABLE_WIDE("\""));
      }
      continue;
    }
    // A key counts only in its own section.
    const SettingName* name = FindByKey(key);
    // An unknown or misplaced key is passed over silently, unlike a bad value, which becomes a
    // problem.
    if (name == nullptr || !EqualsIgnoringAsciiCase(section, AsciiToWide(name->section))) continue;
    ApplyRookSetting(settings, key, line.substr(equals + 1), source);
  }
}

// Chooses the decoding by the byte order mark: UTF-16 with the low byte first, UTF-8, or
// AnsiToWide when there is none.
WString DecodeRookIniBytes(const std::vector<char>& bytes) {
  const auto* u = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  if (n >= 2 && u[0] == 0xFF && u[1] == 0xFE) {
    WString text;
    text.reserve((n - 2) / 2);
    // The bytes 41 00 give the letter A. A single byte left over at the end is dropped.
    for (size_t i = 2; i + 1 < n; i += 2) text.push_back(static_cast<SableWChar>(u[i] | (u[i + 1] << 8)));
    return text;
  }
  if (n >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF) {
    return Utf8ToWide(std::string_view(bytes.data() + 3, n - 3));
  }
  return AnsiToWide(bytes.data(), n);
}

void ApplyRookEnvironment(RookSettings& settings) {
  for (const SettingName& name : kSettings) {
    WString value;
    const WString variable = AsciiToWide(name.variable);
    // A blank variable counts as unset, so it cannot empty a value from the ini file.
    if (ReadEnvironmentText(variable, value) && !Trim(value).empty()) {
      ApplyRookSetting(settings, AsciiToWide(name.key), value, variable);
    }
  }
}

// Leaves an absolute root where it is and puts any other below libraryFolder, with RookDevices as
// the default name.
void ResolveRookDeviceRoot(RookSettings& settings, const WString& libraryFolder) {
  WString root = settings.deviceRoot.empty() ? WString(SABLE_WIDE("RookDevices")) : settings.deviceRoot;
  // Where "/" is the separator, a leading backslash (from a Windows-minded configuration)
  // never makes a name absolute.
  const bool leadingBackslash = root.front() == u'\\' && kPathSeparator == u'/';
  // Follows the test for a leading backslash, which this loop may replace.
  for (SableWChar& c : root) {
    if (IsPathSeparator(c)) c = kPathSeparator;
  }
  const std::filesystem::path asPath(std::u16string(root.begin(), root.end()));
  if (leadingBackslash || !asPath.is_absolute()) {
    // Taken off so that the join has one separator. Where "/" separates, "\data" has become
    // "/data" and ends as data inside the library's folder; on Windows "\data" names no drive, so
    // it is not absolute and goes the same way.
    if (root.front() == kPathSeparator) root.erase(0, 1);
    WString joined = libraryFolder;
    if (!joined.empty() && joined.back() != kPathSeparator) joined.push_back(kPathSeparator);
    root = joined + root;
  }
  while (root.size() > 1 && root.back() == kPathSeparator) root.pop_back();
  settings.deviceRoot = std::move(root);
}

RookSettings LoadRookSettings(const WString& libraryFolder) {
  RookSettings settings;
  WString iniPath = libraryFolder;
  iniPath.push_back(kPathSeparator);
  iniPath += SABLE_WIDE("RookPlatform.ini");
  std::vector<char> bytes;
  // A missing or unreadable file is not a problem: the defaults and the environment then stand
  // alone.
  if (PathExists(iniPath) && ReadWholeFile(iniPath, bytes) == ReadFileStatus::kOk) {
    ApplyRookIniText(settings, DecodeRookIniBytes(bytes), SABLE_WIDE("RookPlatform.ini"));
  }
  ApplyRookEnvironment(settings);
  ResolveRookDeviceRoot(settings, libraryFolder);
  return settings;
}

// Looks first at the environment, then at the [Ports] lines, then falls back to the default name.
// For port 3 the variable is ROOK_PORT_3; it is read at each call and not when the settings are
// loaded.
WString SerialLineOfPort(const RookSettings& settings, uint32_t port) {
  WString value;
  if (ReadEnvironmentText(AsciiToWide("ROOK_PORT_" + std::to_string(port)), value) && !Trim(value).empty()) {
    return WString(Trim(value));
  }
  const auto mapped = settings.ports.find(port);
  if (mapped != settings.ports.end()) return mapped->second;
  return DefaultSerialLineName(port);
}

WString RookLibraryFolder() {
  const WString name = ThisModuleFileName();
  // Looks for both separators on every platform and cuts before the last one, so the folder comes
  // back without a trailing separator and LoadRookSettings adds its own.
  const size_t cut = name.find_last_of(SABLE_WIDE("\\/"));
  return cut == WString::npos ? WString() : name.substr(0, cut);
}

}  // namespace sable
