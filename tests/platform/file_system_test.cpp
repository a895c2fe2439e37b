// Files and folders: existence, whole reads, search with write times, current directory.
#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/test_files.h"
#include "platform/module_path.h"

namespace sable {
namespace {

using namespace std::chrono_literals;
using sable::testing::SetWriteTime;
using sable::testing::TempDir;
using sable::testing::ToWide;
using sable::testing::WriteFile;

// Checks the file functions against real files in a temporary folder made for the test, or against
// the process's own directory and executable. Paths are converted to wide text before each call,
// and a failure shows as a status, an empty result or a null stream.
TEST(FileSystemTest, ExistenceOfFilesAndFolders) {
  TempDir dir;
  WriteFile(dir / "f.txt", "x");
  EXPECT_TRUE(PathExists(ToWide(dir / "f.txt")));
  EXPECT_TRUE(PathExists(ToWide(dir.path())));
  EXPECT_FALSE(PathExists(ToWide(dir / "missing")));
  EXPECT_FALSE(PathExists(WString()));
  EXPECT_TRUE(IsDirectory(ToWide(dir.path())));
  EXPECT_FALSE(IsDirectory(ToWide(dir / "f.txt")));
}

TEST(FileSystemTest, ReadsWholeFilesAndRefusesFolders) {
  TempDir dir;
  // The explicit length keeps the embedded zero, which would otherwise end the string after "a".
  // The zero, the CR LF pair and 0xFF must all come back unchanged.
  const std::string bytes("a\0b\r\n\xFF", 6);
  WriteFile(dir / "f.bin", bytes);
  WriteFile(dir / "empty.bin", "");
  std::vector<char> read;
  ASSERT_EQ(ReadWholeFile(ToWide(dir / "f.bin"), read), ReadFileStatus::kOk);
  EXPECT_EQ(std::string(read.begin(), read.end()), bytes);
  // The vector still holds the six bytes of the previous read, so this also shows that a read
  // replaces old contents.
  ASSERT_EQ(ReadWholeFile(ToWide(dir / "empty.bin"), read), ReadFileStatus::kOk);
  EXPECT_TRUE(read.empty());
  EXPECT_EQ(ReadWholeFile(ToWide(dir / "missing"), read), ReadFileStatus::kCannotOpen);
  // The name looks like a file's; only its being a folder makes the read fail.
  std::filesystem::create_directory(dir / "x.xml");
  EXPECT_EQ(ReadWholeFile(ToWide(dir / "x.xml"), read), ReadFileStatus::kCannotOpen);
}

TEST(FileSystemTest, SearchMatchesIgnoringCaseListsFoldersAndWholeSecondTimes) {
  TempDir dir;
  WriteFile(dir / "a.xml", "1");
  WriteFile(dir / "B.XML", "2");
  WriteFile(dir / "c.txt", "3");
  std::filesystem::create_directory(dir / "d.xml");
  SetWriteTime(dir / "a.xml", -86400s);
  WString pattern = ToWide(dir.path());
  pattern.push_back(kPathSeparator);
  pattern += SABLE_WIDE("*.xml");
  std::vector<DirectoryEntry> found = SearchDirectory(pattern);
  // The search order is not relied on. By code unit 'B' (0x42) sorts before 'a' (0x61), which
  // fixes the indexes below.
  std::sort(found.begin(), found.end(), [](const auto& x, const auto& y) { return x.name < y.name; });
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].name, SABLE_WIDE("B.XML"));
  EXPECT_EQ(found[1].name, SABLE_WIDE("a.xml"));
  EXPECT_EQ(found[2].name, SABLE_WIDE("d.xml"));
  EXPECT_TRUE(found[2].isDirectory);
  EXPECT_FALSE(found[1].isDirectory);
  // B.XML was written just now and a.xml set back a day; the tolerance of 2 absorbs whole-second
  // rounding and the time between the two steps.
  EXPECT_NEAR(static_cast<double>(found[0].lastWriteSeconds - found[1].lastWriteSeconds), 86400.0, 2.0);
  EXPECT_TRUE(SearchDirectory(ToWide(dir / "missing" / "*.xml")).empty());
}

TEST(FileSystemTest, AbsolutePathResolvesAgainstTheCurrentDirectory) {
  const WString cwd = CurrentDirectory();
  ASSERT_FALSE(cwd.empty());
  EXPECT_EQ(AbsolutePath(WString()), cwd);
  WString expected = cwd;
  expected.push_back(kPathSeparator);
  expected += SABLE_WIDE("sub");
  EXPECT_EQ(AbsolutePath(SABLE_WIDE("sub")), expected);
  EXPECT_EQ(AbsolutePath(cwd), cwd);
}

TEST(FileSystemTest, SharedStreamsAppend) {
  TempDir dir;
  const WString path = ToWide(dir / "log.txt");
  // Each line gets its own open and close, so the second open must keep what the first one wrote.
  for (const char* line : {"one\n", "two\n"}) {
    std::FILE* stream = OpenSharedStream(path, "a+");
    ASSERT_NE(stream, nullptr);
    std::fputs(line, stream);
    std::fclose(stream);
  }
  std::FILE* reader = OpenSharedStream(path, "r");
  ASSERT_NE(reader, nullptr);
  char buffer[32] = {};
  const size_t n = std::fread(buffer, 1, sizeof(buffer) - 1, reader);
  std::fclose(reader);
  EXPECT_EQ(std::string(buffer, n), "one\ntwo\n");
  // Append mode creates a missing file but not missing folders.
  EXPECT_EQ(OpenSharedStream(ToWide(dir / "no" / "such" / "folder.txt"), "a+"), nullptr);
}

TEST(ModulePathTest, NamesTheExecutableTheObjectsAreLinkedInto) {
  const WString self = ThisModuleFileName();
  const WString host = HostExecutableFileName();
  ASSERT_FALSE(host.empty());
  // Holds while the library code is linked into the test executable; in a shared library the two
  // names would differ.
  EXPECT_EQ(self, host);
  EXPECT_TRUE(PathExists(host));
  EXPECT_TRUE(sable::testing::FromWide(host).is_absolute());
}

}  // namespace
}  // namespace sable
