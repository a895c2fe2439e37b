// Ini integers follow the profile reader's rules on every platform.
#include "platform/ini_values.h"

#include <gtest/gtest.h>

#include "support/test_files.h"

namespace sable {
namespace {

using sable::testing::TempDir;
using sable::testing::ToWide;
using sable::testing::WriteFile;

// Each row is written to a temporary ini file and read back through ReadIniInt for one fixed
// section and key, and the row's name becomes the test's name.
struct IniCase {
  const char* name;
  std::string contents;
  int32_t expected;
};

class ReadIniIntTest : public ::testing::TestWithParam<IniCase> {};

TEST_P(ReadIniIntTest, ReadsLogModeLikeTheProfileReader) {
  TempDir dir;
  WriteFile(dir / "a.ini", GetParam().contents);
  // The default of -7 is not a value any row stores, so getting it back means that no value was
  // read.
  EXPECT_EQ(ReadIniInt(ToWide(dir / "a.ini"), SABLE_WIDE("Setting"), SABLE_WIDE("Log_Mode"), -7),
            GetParam().expected);
}

// A key with text that is no number gives 0, while an empty value or a missing key gives the
// default. Digits count up to the first other character, so "42abc" is 42.
INSTANTIATE_TEST_SUITE_P(Cases, ReadIniIntTest, ::testing::Values(
    IniCase{"Plain", "[Setting]\r\nLog_Mode=1\r\n", 1},
    IniCase{"CaseOfSectionAndKeyIgnored", "[setting]\nLOG_MODE=3\n", 3},
    IniCase{"BlanksAroundEverything", "  [ Setting ]  \n  Log_Mode  =  12  \n", 12},
    IniCase{"LeadingIntegerOnly", "[Setting]\nLog_Mode=42abc\n", 42},
    IniCase{"Negative", "[Setting]\nLog_Mode=-5\n", -5},
    IniCase{"NotANumber", "[Setting]\nLog_Mode=yes\n", 0},
    IniCase{"EmptyValueIsDefault", "[Setting]\nLog_Mode=\n", -7},
    IniCase{"MissingKey", "[Setting]\nOther=1\n", -7},
    IniCase{"KeyInOtherSection", "[Other]\nLog_Mode=1\n[Setting]\nX=2\n", -7},
    IniCase{"FirstOccurrenceWins", "[Setting]\nLog_Mode=4\nLog_Mode=5\n", 4}),
    [](const ::testing::TestParamInfo<IniCase>& row) { return std::string(row.param.name); });

TEST(ReadIniIntTest, MissingFileGivesDefault) {
  TempDir dir;
  EXPECT_EQ(ReadIniInt(ToWide(dir / "none.ini"), SABLE_WIDE("Setting"), SABLE_WIDE("Log_Mode"), 9), 9);
}

}  // namespace
}  // namespace sable
