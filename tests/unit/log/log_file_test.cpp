// The diagnostic log: the ini switch beside the library, the daily file beside the host.
#include "log/log_file.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "support/log_files.h"
#include "support/test_files.h"
#include "framework/framework_object.h"
#include "platform/local_time.h"
#include "platform/text_codec.h"

namespace sable {
namespace {

namespace fs = std::filesystem;
using sable::testing::LogIniPath;
using sable::testing::TodaysLogPath;
using sable::testing::WriteLogIni;
using sable::testing::ModuleFolder;

// In the unit tests "the library" and "the host" are both the test executable, so the ini file
// and the log file both live in its folder.
class LogFileTest : public ::testing::Test {
 protected:
  // Clearing on both sides matters because these files lie beside the test executable and outlast
  // a test. A leftover ini file would turn logging on in NoIniFileMeansNoLog, and a leftover log
  // would add banners to the lines counted below.
  void SetUp() override { RemoveFiles(); }
  void TearDown() override { RemoveFiles(); }

  static void WriteIni(const std::string& contents) { WriteLogIni(contents); }
  static std::vector<std::string> LogLines() {
    std::ifstream in(TodaysLogPath());  // text mode: line ends as the platform writes them
    std::vector<std::string> lines;
    // A log that does not exist gives no lines at all, and the line end that closes the file adds
    // no empty one.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  static void RemoveFiles() {
    std::error_code ignored;
    fs::remove(LogIniPath(), ignored);
    // remove_all takes a file and a folder alike, and one test puts a folder at the log's path. A
    // missing path is no error, and a failure to remove is dropped.
    fs::remove_all(TodaysLogPath(), ignored);
  }
  static std::string Banner() { return "===============================" + WideToAnsi(ThisModuleFileName()); }
};

TEST_F(LogFileTest, NoIniFileMeansNoLog) {
  EXPECT_EQ(ReadLogMode(), 0);
  FrameworkObject framework;
  EXPECT_FALSE(framework.LoggingEnabled());
  EXPECT_FALSE(fs::exists(TodaysLogPath()));
}

TEST_F(LogFileTest, LogModeReadFromTheSettingSection) {
  WriteIni("[Setting]\r\nLog_Mode=0\r\n");
  EXPECT_EQ(ReadLogMode(), 0);
  // The same key under another section counts as absent, so the mode is 0 although the file says
  // 1.
  WriteIni("[Other]\r\nLog_Mode=1\r\n");
  EXPECT_EQ(ReadLogMode(), 0);
  WriteIni("[Setting]\r\nLog_Mode=2\r\n");
  // The number comes back as written, not reduced to on or off.
  EXPECT_EQ(ReadLogMode(), 2);
}

TEST_F(LogFileTest, EnabledLogWritesTheBannerWithTheLibrarysFullPath) {
  WriteIni("[Setting]\r\nLog_Mode=1\r\n");
  {
    // Each framework is gone before the next one opens and before the log is read, so the two
    // never share the open file.
    FrameworkObject framework;
    EXPECT_TRUE(framework.LoggingEnabled());
  }
  { FrameworkObject second; }
  // Each opening appends its own banner to the day's file.
  EXPECT_EQ(LogLines(), (std::vector<std::string>{Banner(), Banner()}));
}

TEST_F(LogFileTest, LogThatCannotBeCreatedLeavesLoggingOff) {
  WriteIni("[Setting]\r\nLog_Mode=1\r\n");
  fs::create_directories(TodaysLogPath());  // a folder where the file should be
  FrameworkObject framework;
  EXPECT_FALSE(framework.LoggingEnabled());
}

TEST_F(LogFileTest, LinesCarryTheTimeTwoBlanksAndTheMessage) {
  LogFile log;
  EXPECT_FALSE(log.IsOpen());
  log.Write(SABLE_WIDE("dropped while closed"));
  ASSERT_TRUE(log.Open());
  EXPECT_TRUE(log.IsOpen());
  log.Write(SABLE_WIDE("[PORT:7] Register BootModeObj succeed."));
  log.Write(SABLE_WIDE("OnFilePrepare: Failed\n "));
  log.Close();
  EXPECT_FALSE(log.IsOpen());
  log.Write(SABLE_WIDE("dropped after close"));

  const std::vector<std::string> lines = LogLines();
  // Open gives the banner, the first message one line and the second two, since it holds a line
  // break. The two writes made while the log is closed add nothing, which leaves four.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], Banner());
  // Eight characters of time and two blanks come before the message, so it starts at the eleventh.
  // The banner has no time, which is why lines[0] is compared whole.
  const std::regex timed("^[0-2][0-9]:[0-5][0-9]:[0-5][0-9]  (.*)$");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(lines[1], match, timed)) << lines[1];
  EXPECT_EQ(match[1], "[PORT:7] Register BootModeObj succeed.");
  ASSERT_TRUE(std::regex_match(lines[2], match, timed)) << lines[2];
  EXPECT_EQ(match[1], "OnFilePrepare: Failed");
  EXPECT_EQ(lines[3], " ");  // the line break inside the message leaves a line of one blank
}

TEST(FormatLogLineTest, ReplacesEachConversionByTheNextArgument) {
  const WString path = SABLE_WIDE("C:\\images\\fdl.bin");
  const struct {
    const char* pattern;
    // A negative number under %08X shows its 32-bit pattern: -2147467259 is 4294967296 -
    // 2147467259 = 2147500037, or 80004005. Small values are padded to eight digits by %08X but
    // not by %x, so 0x57 stays 57.
    std::vector<LogArgument> arguments;
    const char* line;
  } cases[] = {
      {"Create RookObject failed.", {}, "Create RookObject failed."},
      {"[PORT:%d] Register BootModeObj succeed.", {LogArgument(int32_t{7})}, "[PORT:7] Register BootModeObj succeed."},
      {"[PORT:%d]", {LogArgument(int32_t{-2})}, "[PORT:-2]"},
      {"[ErrorCode:0x%08X]", {LogArgument(int32_t{-2147467259})}, "[ErrorCode:0x80004005]"},
      {"[ErrorCode:0x%08X]", {LogArgument(int32_t{0x1F})}, "[ErrorCode:0x0000001F]"},
      {"MapViewOfFile (%s) failed,error code: 0x%x", {LogArgument(path), LogArgument(uint32_t{0x57})},
       "MapViewOfFile (C:\\images\\fdl.bin) failed,error code: 0x57"},
      {"Input file name[%d] is too long", {LogArgument(uint32_t{12})}, "Input file name[12] is too long"},
      {"Load RookFile[%s] failed", {LogArgument("FDL")}, "Load RookFile[FDL] failed"},
      {"100%% and %s", {}, "100% and "},  // a missing argument gives nothing
      {"ends in %", {}, "ends in %"},
  };
  for (const auto& c : cases) {
    // The count goes along with the pointer, so a pattern with more conversions than arguments can
    // be told from a complete one.
    EXPECT_EQ(WideToUtf8(FormatLogLine(c.pattern, c.arguments.data(), c.arguments.size())), c.line) << c.pattern;
  }
}

TEST_F(LogFileTest, ModuleDirectoryDropsTheFileName) {
  EXPECT_EQ(sable::testing::FromWide(ModuleDirectory(Module::kThisLibrary)), ModuleFolder());
  EXPECT_EQ(ModuleDirectory(Module::kHostExecutable), ModuleDirectory(Module::kThisLibrary));
}

}  // namespace
}  // namespace sable
