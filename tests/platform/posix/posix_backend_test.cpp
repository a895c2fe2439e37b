// Linux-only rows of the platform mapping: UTF-8 as the ANSI code page, backslashes as
// separators.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "../../support/test_files.h"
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

// A FIFO opened for reading waits for a writer: the read must refuse it at once instead.
TEST(PosixBackendTest, WholeReadsRefuseFifosAndDevicesWithoutBlocking) {
  sable::testing::TempDir dir;
  const std::filesystem::path fifo = dir / "pipe.xml";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::vector<char> bytes{'x'};
  EXPECT_EQ(ReadWholeFile(sable::testing::ToWide(fifo), bytes), ReadFileStatus::kNotRegularFile);
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(ReadWholeFile(SABLE_WIDE("/dev/null"), bytes), ReadFileStatus::kNotRegularFile);
}

}  // namespace
}  // namespace sable
