// Linux-only rows of the platform mapping: UTF-8 as the ANSI code page, backslashes as
// separators.
#include <gtest/gtest.h>

#include "support/test_files.h"
#include "platform/file_system.h"
#include "platform/text_codec.h"

namespace sable {
namespace {

TEST(PosixBackendTest, AnsiIsUtf8WithReplacementOfInvalidBytes) {
  const std::string bytes = "\xC3\xA9\xFF";
  const WString wide = AnsiToWide(bytes.data(), bytes.size());
  EXPECT_EQ(std::u16string(wide.begin(), wide.end()), u"\u00E9\uFFFD");
  EXPECT_EQ(WideToAnsi(SABLE_WIDE("\u00E9")), "\xC3\xA9");
}

TEST(PosixBackendTest, BackslashesSeparatePathParts) {
  sable::testing::TempDir dir;
  sable::testing::WriteFile(dir / "sub" / "f.bin", "abc");
  WString path = sable::testing::ToWide(dir.path());
  path += SABLE_WIDE("\\sub\\f.bin");
  std::vector<char> bytes;
  ASSERT_EQ(ReadWholeFile(path, bytes), ReadFileStatus::kOk);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abc");
}

// A device or a FIFO never ends or waits for a writer: the read refuses it at once instead (the
// golden case check_fifo_linux shows a FIFO).
TEST(PosixBackendTest, WholeReadsRefuseWhatIsNotARegularFile) {
  std::vector<char> bytes{'x'};
  EXPECT_EQ(ReadWholeFile(SABLE_WIDE("/dev/zero"), bytes), ReadFileStatus::kNotRegularFile);
  EXPECT_TRUE(bytes.empty());
}

}  // namespace
}  // namespace sable
