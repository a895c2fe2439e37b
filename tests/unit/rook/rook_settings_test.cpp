// The boot-mode library's settings: ini text, environment variables and the device root.
#include "rook/rook_settings.h"

#include <gtest/gtest.h>

#include "support/test_files.h"
#include "platform/environment.h"
#include "platform/text_codec.h"

namespace sable {
namespace {

namespace fs = std::filesystem;

// Parses the text into freshly built settings, so a key the text leaves out still holds its
// default. Parse complaints come back in the problems member of the result.
RookSettings FromIni(const char* text) {
  RookSettings settings;
  ApplyRookIniText(settings, Utf8ToWide(text), SABLE_WIDE("test.ini"));
  return settings;
}

// The text mixes CRLF and LF endings, odd letter case and padding. A key counts only inside its
// own section: FailPort under [device] and LinkSpeed under [Other] must be passed over without an
// entry in problems.
TEST(RookSettingsTest, IniKeysAreReadFromTheirSectionsIgnoringCase) {
  const RookSettings settings = FromIni(
      "; the simulator\r\n"
      "[device]\r\n"
      "Device = simulator\r\n"
      "  DeviceRoot = D:\\store devices \r\n"
      "LINKSPEED=512K\r\n"
      "FailPort=3\r\n"  // not a key of this section
      "[Faults]\n"
      "failport=7\n"
      "FailAtFile=2\n"
      "FailAtByte=4096\n"
      "FailCount=2\n"
      "# HangPort=1\n"
      "HangPort=11\n"
      "HangAtByte=12\n"
      "RefuseSubscribePort=0\n"
      "[Other]\n"
      "LinkSpeed=1\n");
  EXPECT_EQ(settings.device, SABLE_WIDE("simulator"));
  // The blanks around the value are trimmed, while the one inside it stays.
  EXPECT_EQ(settings.deviceRoot, SABLE_WIDE("D:\\store devices"));
  // The K suffix multiplies by 1024, so 512K reads as 524288. Had the later LinkSpeed under
  // [Other] counted, this would be 1.
  EXPECT_EQ(settings.linkBytesPerSecond, 512u * 1024);
  EXPECT_EQ(settings.fail.port, 7u);
  EXPECT_EQ(settings.fail.file, 2u);
  EXPECT_EQ(settings.fail.byte, 4096u);
  EXPECT_EQ(settings.failCount, 2u);
  EXPECT_EQ(settings.hang.port, 11u);
  EXPECT_EQ(settings.hang.file, 0u);
  EXPECT_EQ(settings.hang.byte, 12u);
  // Port 0 is a real port, distinct from an unset one: an empty optional would not compare equal
  // to 0.
  EXPECT_EQ(settings.refuseSubscribePort, 0u);
  EXPECT_TRUE(settings.problems.empty());
}

TEST(RookSettingsTest, ValuesThatDoNotReadLeaveTheSettingAndAreReported) {
  // The rows cover more than bad spelling. 4294967296 is 2^32, one more than 32 bits hold, and the
  // twenty nines overflow 64 bits even before the M is applied. 0.5-0.1 is a range with its ends
  // reversed, and a rate of 1.5 is over 1. 200M and 4294967295 would fit in 32 bits, yet are
  // refused for these keys.
  const struct {
    const char* key;
    const char* text;
  } rows[] = {{"LinkSpeed", "fast"}, {"LinkSpeed", "-5"}, {"FailPort", "4294967296"}, {"FailPort", "3x"},
              {"FailAtFile", ""},    {"HangAtByte", "1e3"}, {"LinkSpeed", "99999999999999999999M"},
              {"PartWait", "-1"},    {"PartWait", "."},    {"Arrival", "0.5-0.1"}, {"Dwell", "a-b"},
              {"FaultRate", "1.5"},  {"Seed", "x"},     {"FlashSize", "200M"}, {"PageSize", "4294967295"}};
  for (const auto& row : rows) {
    RookSettings settings;
    // These marks differ from one another, so a refused value that still wrote to a field, or
    // reset it, shows up below.
    settings.linkBytesPerSecond = 77;
    settings.fail.port = 1u;
    settings.fail.file = 2;
    settings.hang.byte = 3;
    // True means the key is known, even when its value is refused. The refusal shows only in
    // problems.
    ASSERT_TRUE(ApplyRookSetting(settings, AsciiToWide(row.key), AsciiToWide(row.text), SABLE_WIDE("here")));
    EXPECT_EQ(settings.linkBytesPerSecond, 77u) << row.key << "=" << row.text;
    EXPECT_EQ(settings.fail.port, 1u);
    EXPECT_EQ(settings.fail.file, 2u);
    EXPECT_EQ(settings.hang.byte, 3u);
    ASSERT_EQ(settings.problems.size(), 1u);
    const std::string problem = WideToUtf8(settings.problems[0]);
    // rfind from position 0 can match only at the very start, which makes this a prefix check. The
    // advice after "give " is left open, since it differs by key.
    EXPECT_EQ(problem.rfind(std::string("here: ") + row.key + "=\"" + row.text + "\" does not read: give ", 0), 0u)
        << problem;
  }
  RookSettings settings;
  // An unknown key gives false, unlike a known key with a bad value.
  EXPECT_FALSE(ApplyRookSetting(settings, SABLE_WIDE("Colour"), SABLE_WIDE("blue"), SABLE_WIDE("here")));
}

TEST(RookSettingsTest, PartSettingsReadTimesRangesAndRates) {
  RookSettings settings;
  ApplyRookIniText(settings,
                   Utf8ToWide("[Device]\nPartWait=2.5\n[Parts]\nArrival=0.01-0.2\nDwell=0.5\nFaultRate=.1\nSeed=42\n"),
                   SABLE_WIDE("test.ini"));
  EXPECT_TRUE(settings.problems.empty());
  EXPECT_DOUBLE_EQ(settings.partWaitSeconds, 2.5);
  EXPECT_TRUE(settings.partArrival.set);
  EXPECT_DOUBLE_EQ(settings.partArrival.min, 0.01);
  EXPECT_DOUBLE_EQ(settings.partArrival.max, 0.2);
  // A single number stands for a range whose two ends are equal.
  EXPECT_DOUBLE_EQ(settings.partDwell.min, 0.5);
  EXPECT_DOUBLE_EQ(settings.partDwell.max, 0.5);
  EXPECT_DOUBLE_EQ(settings.partFaultRate, 0.1);
  EXPECT_EQ(settings.partSeed, 42u);
  // Applied over the same object, so both keys already hold values: none unsets the range and -1
  // unsets the seed.
  ApplyRookIniText(settings, Utf8ToWide("[Parts]\nArrival=none\nSeed=-1\n"), SABLE_WIDE("test.ini"));
  EXPECT_FALSE(settings.partArrival.set);
  EXPECT_FALSE(settings.partSeed);
}

TEST(RookSettingsTest, SerialSettingsAndPortLinesAreRead) {
  RookSettings settings = FromIni(
      "[Device]\nDevice=stm32-uart\nPartWait=30\n"
      "[Serial]\nBaud=57600\nparity=None\nRetries=5\nGo=1\nAllowUnprotect=1\nPageSize=2K\nFlashSize=256K\n"
      "[Ports]\n3=/dev/ttyUSB2\n 12 = /dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0 \nx=/dev/ttyS0\n");
  EXPECT_EQ(settings.device, SABLE_WIDE("stm32-uart"));
  EXPECT_DOUBLE_EQ(settings.partWaitSeconds, 30);
  EXPECT_EQ(settings.serial.baud, 57600u);
  EXPECT_FALSE(settings.serial.evenParity);
  EXPECT_EQ(settings.serial.retries, 5u);
  EXPECT_TRUE(settings.serial.go);
  EXPECT_TRUE(settings.serial.allowUnprotect);
  EXPECT_EQ(settings.serial.pageSize, 2048u);
  EXPECT_EQ(settings.serial.flashSize, 256u * 1024);
  EXPECT_EQ(SerialLineOfPort(settings, 3), SABLE_WIDE("/dev/ttyUSB2"));
  // Blanks around both the port number and the path are dropped, and the colons within the path
  // are kept.
  EXPECT_EQ(SerialLineOfPort(settings, 12), SABLE_WIDE("/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"));
  ASSERT_EQ(settings.problems.size(), 1u);  // the port that is no number
  EXPECT_NE(WideToUtf8(settings.problems[0]).find("[Ports] x"), std::string::npos);

  const WString line = SABLE_WIDE("/dev/ttyACM0");
  // The settings were parsed before this variable is set, so the lookup has to consult the
  // environment when it is called.
  ASSERT_TRUE(WriteEnvironmentText(SABLE_WIDE("ROOK_PORT_3"), &line));
  // EXPECT rather than ASSERT, so a mismatch still reaches the reset on the next line and the
  // variable doesn't leak into later tests.
  EXPECT_EQ(SerialLineOfPort(settings, 3), line);  // the environment wins
  WriteEnvironmentText(SABLE_WIDE("ROOK_PORT_3"), nullptr);

  const RookSettings defaults;
  EXPECT_EQ(defaults.serial.baud, 115200u);
  EXPECT_TRUE(defaults.serial.evenParity);
  EXPECT_EQ(defaults.serial.retries, 3u);
  EXPECT_FALSE(defaults.serial.go);
  EXPECT_FALSE(defaults.serial.allowUnprotect);
  EXPECT_DOUBLE_EQ(defaults.partWaitSeconds, 0);

  // Each line is put under both [Serial] and [Device], but its key belongs to just one of them,
  // hence exactly one problem. Baud=300 and PartWait=999999 are well-formed numbers that are
  // refused all the same.
  for (const char* bad : {"Baud=fast", "Baud=300", "Parity=odd", "Go=yes", "Retries=-1", "PartWait=999999"}) {
    const RookSettings read = FromIni((std::string("[Serial]\n") + bad + "\n[Device]\n" + bad + "\n").c_str());
    EXPECT_EQ(read.problems.size(), 1u) << bad;
    EXPECT_EQ(read.serial.baud, 115200u) << bad;
    EXPECT_TRUE(read.serial.evenParity) << bad;
  }
}

TEST(RookSettingsTest, NoneAndMinusOneClearAPort) {
  RookSettings settings = FromIni("[Faults]\nFailPort=4\nHangPort=5\nRefuseSubscribePort=6\n");
  // The second text must undo the first, so the ports are seen to be cleared and not merely never
  // set. The word none is matched in any letter case.
  ApplyRookIniText(settings, Utf8ToWide("[Faults]\nFailPort=none\nHangPort=-1\nRefuseSubscribePort=NONE\n"),
                   SABLE_WIDE("x"));
  EXPECT_FALSE(settings.fail.port.has_value());
  EXPECT_FALSE(settings.hang.port.has_value());
  EXPECT_FALSE(settings.refuseSubscribePort.has_value());
  EXPECT_EQ(FromIni("[Device]\nLinkSpeed=2M\n").linkBytesPerSecond, 2u * 1024 * 1024);
}

TEST(RookSettingsTest, IniBytesAreDecodedByTheirByteOrderMark) {
  // A hex escape runs on through every hex digit after it; here the [ and the r end the escapes.
  // C3 B6 is the UTF-8 form of U+00F6.
  const std::string utf8 = "\xEF\xBB\xBF[Device]\nDeviceRoot=St\xC3\xB6re\n";
  const std::vector<char> utf8Bytes(utf8.begin(), utf8.end());
  EXPECT_EQ(DecodeRookIniBytes(utf8Bytes), Utf8ToWide("[Device]\nDeviceRoot=St\xC3\xB6re\n"));
  const std::u16string wide = u"[Device]\nDeviceRoot=St\u00F6re\n";
  // FF FE marks little-endian UTF-16, so the loop appends the low byte first: U+00F6 becomes F6
  // 00.
  std::vector<char> utf16Bytes = {'\xFF', '\xFE'};
  for (char16_t c : wide) {
    utf16Bytes.push_back(static_cast<char>(c & 0xFF));
    utf16Bytes.push_back(static_cast<char>(c >> 8));
  }
  // Copying unit by unit works for wide characters of 2 or 4 bytes, because the text holds no
  // surrogate pairs.
  EXPECT_EQ(DecodeRookIniBytes(utf16Bytes), WString(wide.begin(), wide.end()));
}

TEST(RookSettingsTest, EnvironmentOverridesTheIniFile) {
  const sable::testing::TempDir folder;
  const WString libraryFolder = sable::testing::ToWide(folder.path());
  sable::testing::WriteFile(folder / "RookPlatform.ini",
                            "[Device]\nLinkSpeed=100\nDeviceRoot=FromIni\n[Faults]\nFailPort=1\nHangPort=2\n");
  const WString speed = SABLE_WIDE("200");
  const WString none = SABLE_WIDE("none");
  const WString empty;
  ASSERT_TRUE(WriteEnvironmentText(SABLE_WIDE("ROOK_LINK_SPEED"), &speed));
  ASSERT_TRUE(WriteEnvironmentText(SABLE_WIDE("ROOK_FAIL_PORT"), &none));
  ASSERT_TRUE(WriteEnvironmentText(SABLE_WIDE("ROOK_HANG_PORT"), &empty));  // empty: not set
  // Loading happens while the variables are set, and they are reset before the checks, so a failed
  // check can't leave them behind.
  const RookSettings settings = LoadRookSettings(libraryFolder);
  WriteEnvironmentText(SABLE_WIDE("ROOK_LINK_SPEED"), nullptr);
  WriteEnvironmentText(SABLE_WIDE("ROOK_FAIL_PORT"), nullptr);
  WriteEnvironmentText(SABLE_WIDE("ROOK_HANG_PORT"), nullptr);

  EXPECT_EQ(settings.linkBytesPerSecond, 200u);
  // The variable's none beats the file's FailPort=1 and clears the port, whereas the empty
  // variable below leaves the file's 2 in place.
  EXPECT_FALSE(settings.fail.port.has_value());
  EXPECT_EQ(settings.hang.port, 2u);
  EXPECT_EQ(sable::testing::FromWide(settings.deviceRoot), folder.path() / "FromIni");
}

TEST(RookSettingsTest, DeviceRootIsMadeAbsoluteAgainstTheLibraryFolder) {
  const sable::testing::TempDir folder;
  const WString library = sable::testing::ToWide(folder.path());
  const WString absolute = sable::testing::ToWide(folder.path() / "elsewhere");
  // An empty root falls back to RookDevices. A leading backslash does not make a path absolute
  // here: \devices\a still lands under the library folder, with backslashes read as separators.
  const struct {
    WString given;
    fs::path expected;
  } rows[] = {
      {WString(), folder.path() / "RookDevices"},
      {SABLE_WIDE("devices"), folder.path() / "devices"},
      {SABLE_WIDE("\\devices\\a"), folder.path() / "devices" / "a"},
      {SABLE_WIDE("devices/b/"), folder.path() / "devices" / "b"},
      {absolute, folder.path() / "elsewhere"},
  };
  for (const auto& row : rows) {
    RookSettings settings;
    settings.deviceRoot = row.given;
    ResolveRookDeviceRoot(settings, library);
    // Paths compare element by element, and a trailing separator counts as an extra empty element,
    // so devices/b/ must have lost its last slash to match.
    EXPECT_EQ(sable::testing::FromWide(settings.deviceRoot), row.expected) << WideToUtf8(row.given);
  }
}

}  // namespace
}  // namespace sable
