// Image loading and release: mapped views, private copies, boot append data, names, failures.
#include "fileprep/image_mapping.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>
#include <map>
#include <regex>

#include "support/log_files.h"
#include "support/test_files.h"
#include "platform/file_mapping.h"
#include "platform/local_time.h"
#include "platform/resource_probe.h"
#include "platform/text_codec.h"

namespace sable {
namespace {

namespace fs = std::filesystem;
using sable::testing::TodaysLogPath;
using sable::testing::ModuleFolder;
using sable::testing::ToWide;

constexpr uint32_t kMiB = 1u << 20;
// Chosen by the platform's separator; the path expectations and the rewriting test branch on it.
const bool kLinuxNames = kPathSeparator == u'/';

// Builds the descriptor by hand, with loadRequest already 1 and handles, image and sizes all zero.
// privateCopy comes from the caller and is not derived from the id, so a test can pair them
// freely, such as a boot id with a mapped image.
std::unique_ptr<RookFileInfo> MakeDescriptor(WStringView filePath, int32_t privateCopy, WStringView id) {
  auto d = std::make_unique<RookFileInfo>();
  std::memset(d.get(), 0, sizeof(RookFileInfo));
  CopyToField(d->filePath, SABLE_TEXT_FIELD, filePath);
  CopyToField(d->id, SABLE_TEXT_FIELD, id);
  CopyToField(d->type, SABLE_TEXT_FIELD, SABLE_WIDE("CODE"));
  d->loadRequest = 1;
  d->privateCopy = privateCopy;
  return d;
}

// Bytes of a file of size bytes that is all zeros but at the given offsets.
std::string Pattern(size_t size, const std::map<size_t, char>& marks) {
  std::string bytes(size, '\0');
  for (const auto& mark : marks) bytes[mark.first] = mark.second;
  return bytes;
}

// Writes a file that is sparse where the file system allows, with the marks written into it.
// Seeking past the end and writing (not resize_file, whose mingw runtime crashes under Wine).
void WriteSparseFile(const fs::path& path, uint64_t size, std::map<size_t, char> marks = {}) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // The byte at size - 1 is what gives the file its length, so size must be at least 1. For 4 GiB
  // it is written at offset 0xFFFFFFFF, and emplace does nothing when a mark already sits there.
  marks.emplace(static_cast<size_t>(size - 1), '\0');  // keeps a mark already at the end
  for (const auto& mark : marks) {
    out.seekp(static_cast<std::streamoff>(mark.first));
    out.put(mark.second);
  }
  // Closing flushes the stream; the size on disk could still be short before that.
  out.close();
  ASSERT_EQ(fs::file_size(path), size);
}

std::string Bytes(const void* image, size_t size) { return std::string(static_cast<const char*>(image), size); }

// Every test runs with an open log and a folder of images beside the test executable, which is
// "the library" that relative names resolve against.
class ImageMappingTest : public ::testing::Test {
 protected:
  // The order matters. Old files go first, so the log starts without earlier messages, as seen_ =
  // 0 assumes. The log is opened before the two lists are taken, so its own open file belongs to
  // the baseline that ExpectNothingHeld compares with.
  void SetUp() override {
    Cleanup();
    fs::create_directories(Images());
    ASSERT_TRUE(log_.Open());
    openFiles_ = ListOpenFiles();
    mappedRegions_ = ListMappedFileRegions();
  }
  void TearDown() override {
    // Closed before the cleanup, since Windows can refuse to delete a file that is open, and
    // Cleanup ignores such errors.
    log_.Close();
    Cleanup();
  }

  static fs::path Images() { return ModuleFolder() / "images"; }
  static void Cleanup() {
    std::error_code ignored;
    fs::remove_all(Images(), ignored);
    fs::remove(TodaysLogPath(), ignored);
  }

  // The messages written since the last call, without their times; the log stays open.
  std::vector<std::string> Messages() {
    // Closing the log puts all its lines on disk before they are read, and reopening it keeps the
    // set of open files equal to the baseline.
    log_.Close();
    std::ifstream in(TodaysLogPath());
    std::vector<std::string> messages;
    const std::regex timed("^[0-2][0-9]:[0-5][0-9]:[0-5][0-9]  (.*)$");
    for (std::string line; std::getline(in, line);) {
      std::smatch match;
      if (std::regex_match(line, match, timed)) messages.push_back(match[1]);
    }
    in.close();
    EXPECT_TRUE(log_.Open());
    // The whole log is read again on each call, and the first seen_ messages are dropped. If one
    // message was returned before and the file now has three, one is erased, two are returned and
    // seen_ becomes 3. Lines without a leading time are not counted.
    messages.erase(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(seen_));
    seen_ += messages.size();
    return messages;
  }

  // The process holds exactly the open files and mapped regions it held when the test began.
  void ExpectNothingHeld(const std::vector<fs::path>& files) {
    // Both lists are compared whole, so a handle or view leaked by any load in the test shows
    // here, even for a file not named in the argument.
    EXPECT_EQ(ListOpenFiles(), openFiles_);
    EXPECT_EQ(ListMappedFileRegions(), mappedRegions_);
    for (const fs::path& file : files) EXPECT_FALSE(IsFileHeldOpen(ToWide(file))) << file;
  }

  // Passes the fixture's append_, which stays at its defaults unless a test fills it in.
  int32_t Load(RookFileInfo* d) { return LoadRookFileInfo(d, append_, log_); }

  LogFile log_;
  BootAppend append_;
  std::vector<std::string> openFiles_;
  std::vector<std::string> mappedRegions_;
  size_t seen_ = 0;
};

TEST_F(ImageMappingTest, DescriptorStatesAfterLoadAndUnload) {
  const fs::path file = Images() / "fdl.bin";
  const std::string bytes = Pattern(kMiB, {{0, 'F'}, {kMiB / 2, 'D'}, {kMiB - 1, 'L'}});
  sable::testing::WriteFile(file, bytes);
  struct Row {
    const char* name;
    int32_t privateCopy;
    const SableWChar* id;
    uint32_t sizeBefore;  // the first block's Size, or 0 for a scheme file without blocks
    uint32_t imageSize;
    bool mapped;
  };
  // The id alone does not decide how an image is held: privateCopy does. Only a private copy under
  // a boot id gets extra room behind the file's bytes; the same kind of id with privateCopy 0
  // keeps the plain file size.
  const Row rows[] = {
      {"mapped image", 0, SABLE_WIDE("FDL"), 0x2000, kMiB, true},
      {"mapped image of a scheme file without blocks", 0, SABLE_WIDE("FDL2"), 0, kMiB, true},
      {"private image", 1, SABLE_WIDE("NV_W"), 0x2000, kMiB, false},
      {"private boot image", 1, SABLE_WIDE("bOoTiMg"), 0x2000, kMiB + kLeastBootImageRoom, false},
      {"a mapped boot image has no room", 0, SABLE_WIDE("Boot"), 0x2000, kMiB, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto d = MakeDescriptor(ToWide(file), row.privateCopy, row.id);
    // Starts from the block's size, as file preparation would leave it, to show that loading
    // replaces it with the real size: 0x2000 or 0 becomes 1 MiB.
    d->imageSize = row.sizeBefore;
    // An arbitrary nonzero mark, which loading must carry through unchanged.
    d->reserved = 0x5AB1E;
    ASSERT_EQ(Load(d.get()), 1);
    EXPECT_EQ(d->loadRequest, 1) << "file preparation clears it, not loading";
    EXPECT_EQ(d->reserved, 0x5AB1Eu);
    EXPECT_EQ(d->imageSize, row.imageSize);
    EXPECT_EQ(d->mappedSize, kMiB);
    ASSERT_NE(d->image, nullptr);
    EXPECT_EQ(Bytes(d->image, kMiB), bytes);
    EXPECT_EQ(IsInMappedFileView(d->image), row.mapped);
    EXPECT_EQ(d->fileHandle != nullptr, row.mapped);
    EXPECT_EQ(d->mappingHandle != nullptr, row.mapped);
    EXPECT_EQ(IsFileHeldOpen(ToWide(file)), row.mapped);
    // No append data is set in this test, so the room behind a boot image must read as zeroes, not
    // as leftover heap bytes.
    if (row.imageSize > kMiB) {
      EXPECT_EQ(Bytes(static_cast<const char*>(d->image) + kMiB, row.imageSize - kMiB),
                std::string(row.imageSize - kMiB, '\0'));
    }

    // The second argument says whether the library loaded the image: 1 gives it back and clears
    // the three pointers, 0 leaves the descriptor as it is.
    UnloadRookFileInfo(d.get(), 1);
    EXPECT_EQ(d->image, nullptr);
    EXPECT_EQ(d->fileHandle, nullptr);
    EXPECT_EQ(d->mappingHandle, nullptr);
    ExpectNothingHeld({file});
  }
  EXPECT_EQ(Messages(), std::vector<std::string>{});
}

TEST_F(ImageMappingTest, DescriptorWithoutLoadRequestIsLeftAlone) {
  // The path names a file that does not exist, so a result of 1 with identical bytes shows that
  // nothing was opened. A null descriptor, by contrast, gives 0.
  auto d = MakeDescriptor(SABLE_WIDE("missing.bin"), 0, SABLE_WIDE("Data"));
  d->loadRequest = 0;
  d->regionSize = 0x4000;
  const RookFileInfo before = *d;
  EXPECT_EQ(Load(d.get()), 1);
  EXPECT_EQ(std::memcmp(&before, d.get(), sizeof(RookFileInfo)), 0);
  EXPECT_EQ(Load(nullptr), 0);
}

TEST_F(ImageMappingTest, FailuresLeaveNoImageAndNothingOpen) {
  sable::testing::WriteFile(Images() / "empty.bin", "");
  struct Row {
    const char* name;
    fs::path file;
    int32_t privateCopy;
    bool createFileMappingLine;
  };
  // Only a file that opens but cannot be mapped writes a line. An empty file does so with either
  // privateCopy value, while a missing file or a folder fails without one.
  const Row rows[] = {
      {"empty file mapped", Images() / "empty.bin", 0, true},
      {"empty file copied", Images() / "empty.bin", 1, true},
      {"missing file", Images() / "missing.bin", 0, false},
      {"a folder", Images(), 1, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto d = MakeDescriptor(ToWide(row.file), row.privateCopy, SABLE_WIDE("Boot"));
    EXPECT_EQ(Load(d.get()), 0);
    EXPECT_EQ(d->loadRequest, 1);
    EXPECT_EQ(d->image, nullptr);
    EXPECT_EQ(d->fileHandle, nullptr);
    EXPECT_EQ(d->mappingHandle, nullptr);
    const std::vector<std::string> messages = Messages();
    if (row.createFileMappingLine) {
      ASSERT_EQ(messages.size(), 1u);
      const std::string start = "CreateFileMapping (" + WideToAnsi(ToWide(row.file)) + ") failed,error code: 0x";
      EXPECT_EQ(messages[0].substr(0, start.size()), start);
      // The code must be a nonzero hex number without leading zeroes: 3ee matches, 0 does not. A 0
      // would mean that the error was lost before it was logged.
      EXPECT_TRUE(std::regex_match(messages[0].substr(start.size()), std::regex("[1-9a-f][0-9a-f]*")))
          << messages[0];
    } else {
      EXPECT_EQ(messages, std::vector<std::string>{});
    }
    DescriptorList list;
    list.list.push_back(std::move(d));
    list.flags.push_back(1);
    ReleaseRookFileInfos(list);  // as file preparation does next: nothing to give back
    ExpectNothingHeld({row.file});
  }
}

TEST_F(ImageMappingTest, FilesOf4GiBOrMoreAreRefused) {
  const fs::path huge = Images() / "huge.bin";
  // 2^32 bytes is one more than a 32-bit size field can hold. Truncated, the size would read as 0
  // and look like an empty file.
  WriteSparseFile(huge, uint64_t{1} << 32);
  for (int32_t privateCopy : {0, 1}) {
    auto d = MakeDescriptor(ToWide(huge), privateCopy, SABLE_WIDE("UserImg"));
    EXPECT_EQ(Load(d.get()), 0);
    EXPECT_EQ(d->image, nullptr);
    // Still the 0 set by MakeDescriptor; a refused file leaves no size behind.
    EXPECT_EQ(d->imageSize, 0u);
  }
  const std::string line = "GetFileSize (" + WideToAnsi(ToWide(huge)) + ") failed,file size is 4 GiB or more";
  EXPECT_EQ(Messages(), (std::vector<std::string>{line, line}));
  ExpectNothingHeld({huge});
}

TEST_F(ImageMappingTest, BootImageWhoseRoomWouldPassTheSizeFieldIsRefused) {
  const fs::path big = Images() / "big.bin";
  // 0xFFFFFF00 + 0x1000 is 0x100000F00. Cut to 32 bits that would be 0xF00, a buffer of 3840 bytes
  // for a file of almost 4 GiB, so the load has to refuse the sum.
  const uint32_t size = 0xFFFFFF00u;  // fits 32 bits; plus 4096 bytes of room it does not
  WriteSparseFile(big, size, {{0, 'B'}});
  auto boot = MakeDescriptor(ToWide(big), 1, SABLE_WIDE("BootImg"));
  EXPECT_EQ(Load(boot.get()), 0);
  EXPECT_EQ(boot->image, nullptr);
  EXPECT_EQ(Messages(), std::vector<std::string>{"LoadRookFileInfo: memory is not enough."});
  ExpectNothingHeld({big});

  // The same file and id load when mapped, because a mapped image gets no room. imageSize then
  // gives the whole file, but only mappedSize bytes can be read through image.
  auto mapped = MakeDescriptor(ToWide(big), 0, SABLE_WIDE("BootImg"));
  ASSERT_EQ(Load(mapped.get()), 1);
  EXPECT_EQ(mapped->imageSize, size);
  EXPECT_EQ(mapped->mappedSize, kLargestFirstView);
  EXPECT_EQ(static_cast<const char*>(mapped->image)[0], 'B');
  UnloadRookFileInfo(mapped.get(), 1);
  ExpectNothingHeld({big});
}

TEST_F(ImageMappingTest, LargeFileIsMappedFirst64MiBAndCopiedWhole) {
  const size_t size = 100 * size_t{kMiB};
  // Marks sit on both sides of the first view's end. A copy that stopped after the first view
  // would lose 'c' and 'd', and one that was a byte off would move 'b' or 'c'.
  const std::map<size_t, char> marks = {
      {0, 'a'}, {kLargestFirstView - 1, 'b'}, {kLargestFirstView, 'c'}, {size - 1, 'd'}};
  const fs::path file = Images() / "large.bin";
  WriteSparseFile(file, size, marks);
  const std::string bytes = Pattern(size, marks);

  auto mapped = MakeDescriptor(ToWide(file), 0, SABLE_WIDE("UserImg"));
  ASSERT_EQ(Load(mapped.get()), 1);
  EXPECT_EQ(mapped->imageSize, size);
  EXPECT_EQ(mapped->mappedSize, kLargestFirstView);
  EXPECT_EQ(Bytes(mapped->image, kLargestFirstView), bytes.substr(0, kLargestFirstView));
  EXPECT_TRUE(IsInMappedFileView(static_cast<const char*>(mapped->image) + kLargestFirstView - 1));

  auto copied = MakeDescriptor(ToWide(file), 1, SABLE_WIDE("UserImg"));
  ASSERT_EQ(Load(copied.get()), 1);
  EXPECT_EQ(copied->imageSize, size);
  // mappedSize keeps the size of the first view even for a private copy, whose image holds all 100
  // MiB. Code that reads a copy must go by imageSize.
  EXPECT_EQ(copied->mappedSize, kLargestFirstView);
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 100 MiB.
  EXPECT_TRUE(Bytes(copied->image, size) == bytes);
  EXPECT_EQ(copied->fileHandle, nullptr);
  EXPECT_EQ(copied->mappingHandle, nullptr);

  DescriptorList list;
  list.list.push_back(std::move(mapped));
  list.list.push_back(std::move(copied));
  // flags runs parallel to list: entry i says whether the library has to give back descriptor i.
  list.flags = {1, 1};
  ReleaseRookFileInfos(list);
  ExpectNothingHeld({file});
}

TEST_F(ImageMappingTest, BootAppendDataFollowsABootImageOnlyWhenAllFourConditionsHold) {
  const std::string fileBytes = "boot image bytes";
  const fs::path file = Images() / "boot.bin";
  sable::testing::WriteFile(file, fileBytes);
  // The marks are the first byte, the last byte of a 100-byte append and the last byte of an
  // 8192-byte one, so an append that is one byte short shows at either length.
  const std::string data8192 = Pattern(8192, {{0, 'X'}, {100 - 1, 'Y'}, {8192 - 1, 'Z'}});
  // Only the sign of the fourth number counts. The other three are chosen against it, 0 beside the
  // positive one and 7 or 1 beside the others, so reading the wrong element would turn the result
  // around.
  const int32_t positive[4] = {0, 0, 0, 1};
  const int32_t zero[4] = {7, 7, 7, 0};
  const int32_t negative[4] = {1, 1, 1, -1};
  struct Row {
    const char* name;
    const SableWChar* id;
    uint32_t length;
    const int32_t* control;
    bool withData;
    uint32_t room;   // bytes behind the file's
    bool appended;
  };
  // The room is the larger of 4096 and the length: 100 gives 4096, 8192 gives 8192, 0 gives 4096.
  // It depends on the boot id and the length alone, so it is there, zeroed, even when the control
  // record or the data keeps the append from happening.
  const Row rows[] = {
      {"length 100, positive field", SABLE_WIDE("boot"), 100, positive, true, 4096, true},
      {"length 8192, positive field", SABLE_WIDE("BOOTIMG"), 8192, positive, true, 8192, true},
      {"length 100, field 0", SABLE_WIDE("Boot"), 100, zero, true, 4096, false},
      {"length 8192, field negative", SABLE_WIDE("BootImg"), 8192, negative, true, 8192, false},
      {"length 8192, no control record", SABLE_WIDE("BootImg"), 8192, nullptr, true, 8192, false},
      {"length 8192, no data", SABLE_WIDE("boot"), 8192, positive, false, 8192, false},
      {"length 0", SABLE_WIDE("Boot"), 0, positive, true, 4096, false},
      {"not a boot image", SABLE_WIDE("BootLoader"), 8192, positive, true, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    append_.control = row.control;
    append_.length = row.length;
    append_.data = row.withData ? data8192.data() : nullptr;
    auto d = MakeDescriptor(ToWide(file), 1, row.id);
    ASSERT_EQ(Load(d.get()), 1);
    const size_t size = fileBytes.size() + row.room;
    EXPECT_EQ(d->imageSize, size);
    std::string expected = fileBytes + std::string(row.room, '\0');
    // Exactly length bytes are replaced. With length 100 the image is 16 + 4096 bytes, and the
    // last 3996 of them stay zero.
    if (row.appended) expected.replace(fileBytes.size(), row.length, data8192.substr(0, row.length));
    EXPECT_EQ(Bytes(d->image, size), expected);
    UnloadRookFileInfo(d.get(), 1);
  }
  EXPECT_EQ(Messages(), std::vector<std::string>{});
  ExpectNothingHeld({file});
}

TEST_F(ImageMappingTest, ResolveFilePathKeepsAbsoluteNamesAndJoinsOthersToTheLibraryFolder) {
  // Ends in a separator, so an empty name resolves to the folder with the separator still on it.
  const WString folder = ToWide(ModuleFolder()) + kPathSeparator;
  struct Row {
    const SableWChar* name;
    WString expected;
  };
  // One leading backslash is dropped before joining, which keeps the separator from doubling.
  // Separators inside the name stay as they were written.
  std::vector<Row> rows = {
      {SABLE_WIDE("img\\fdl.bin"), folder + SABLE_WIDE("img\\fdl.bin")},
      {SABLE_WIDE("\\img\\fdl.bin"), folder + SABLE_WIDE("img\\fdl.bin")},
      {SABLE_WIDE("img/fdl.bin"), folder + SABLE_WIDE("img/fdl.bin")},
      {SABLE_WIDE(""), folder},
  };
  // On Linux only a leading slash makes a name absolute, and a drive letter is ordinary text. On
  // Windows a drive letter or a double backslash does, while a single leading slash is dropped
  // like a backslash.
  if (kLinuxNames) {
    rows.push_back({SABLE_WIDE("/img\\fdl.bin"), SABLE_WIDE("/img\\fdl.bin")});
    rows.push_back({SABLE_WIDE("C:\\img\\fdl.bin"), folder + SABLE_WIDE("C:\\img\\fdl.bin")});
  } else {
    rows.push_back({SABLE_WIDE("/img\\fdl.bin"), folder + SABLE_WIDE("img\\fdl.bin")});
    rows.push_back({SABLE_WIDE("C:\\img\\fdl.bin"), SABLE_WIDE("C:\\img\\fdl.bin")});
    rows.push_back({SABLE_WIDE("d:fdl.bin"), SABLE_WIDE("d:fdl.bin")});
    rows.push_back({SABLE_WIDE("\\\\host\\share\\fdl.bin"), SABLE_WIDE("\\\\host\\share\\fdl.bin")});
  }
  for (const Row& row : rows) {
    EXPECT_EQ(WideToUtf8(ResolveFilePath(row.name)), WideToUtf8(row.expected)) << WideToUtf8(row.name);
  }
  EXPECT_EQ(WideToUtf8(MappingNameForPath(SABLE_WIDE("C:\\img\\fdl.bin"))), "Local\\C:.img.fdl.bin");
  EXPECT_EQ(WideToUtf8(MappingNameForPath(SABLE_WIDE("/srv/img\\fdl.bin"))),
            kLinuxNames ? "Local\\.srv.img.fdl.bin" : "Local\\/srv/img.fdl.bin");
}

TEST_F(ImageMappingTest, RelativeNamesLoadFromTheLibraryFolderWhateverTheCurrentDirectory) {
  const std::string real = "image beside the library";
  sable::testing::WriteFile(Images() / "fdl.bin", real);
  sable::testing::TempDir elsewhere;
  // Has the same relative name but other bytes, so a load that went by the current directory would
  // succeed and still be caught by the comparison.
  sable::testing::WriteFile(elsewhere / "images" / "fdl.bin", "decoy in the current directory");
  const fs::path previous = fs::current_path();
  fs::current_path(elsewhere.path());
  for (const SableWChar* name : {SABLE_WIDE("images\\fdl.bin"), SABLE_WIDE("\\images\\fdl.bin"),
                                 SABLE_WIDE("images/fdl.bin")}) {
    for (int32_t privateCopy : {0, 1}) {
      auto d = MakeDescriptor(name, privateCopy, SABLE_WIDE("FDL"));
      ASSERT_EQ(Load(d.get()), 1) << WideToUtf8(name);
      EXPECT_EQ(Bytes(d->image, d->imageSize), real);
      EXPECT_EQ(WideToUtf8(WStringView(d->filePath)), WideToUtf8(name)) << "the field is not changed";
      UnloadRookFileInfo(d.get(), 1);
    }
  }
  // Restored before the temporary folder goes out of scope, since Windows does not delete a
  // process's current directory.
  fs::current_path(previous);
  EXPECT_EQ(Messages(), std::vector<std::string>{});
  ExpectNothingHeld({Images() / "fdl.bin"});
}

TEST_F(ImageMappingTest, TwoDescriptorsOfOneFileShareItsMapping) {
  const fs::path file = Images() / "shared.bin";
  const std::string bytes = Pattern(3 * kMiB, {{0, 'S'}, {3 * kMiB - 1, 'E'}});
  sable::testing::WriteFile(file, bytes);
  // Two spellings of one path give two names; the same spelling gives the same name.
  auto first = MakeDescriptor(ToWide(file), 0, SABLE_WIDE("FDL"));
  auto second = MakeDescriptor(ToWide(file), 0, SABLE_WIDE("FDL"));
  // Under a boot id the copy is larger than the file, so the comparison below covers only the
  // file's own length.
  auto copy = MakeDescriptor(ToWide(file), 1, SABLE_WIDE("Boot"));
  ASSERT_EQ(Load(first.get()), 1);
  ASSERT_EQ(Load(second.get()), 1);
  ASSERT_EQ(Load(copy.get()), 1);
  EXPECT_EQ(Bytes(first->image, bytes.size()), bytes);
  EXPECT_EQ(Bytes(second->image, bytes.size()), bytes);
  EXPECT_EQ(Bytes(copy->image, bytes.size()), bytes);
  EXPECT_EQ(Messages(), std::vector<std::string>{}) << "no name collision for one file";

  // One mapping object: a third opening of the name, as another loader would, finds it.
  {
    const FileImage third = MapFileImage(ToWide(file), MappingNameForPath(ToWide(file)), 1, UINT64_MAX);
    ASSERT_TRUE(third.IsMapped());
    // kOpened means that the name already existed, so the descriptors' mapping is still alive
    // under it. The braces end this third view before the check that nothing is held.
    EXPECT_EQ(third.Origin(), MappingOrigin::kOpened);
  }

  UnloadRookFileInfo(first.get(), 1);
  EXPECT_EQ(Bytes(second->image, bytes.size()), bytes) << "the other view stays";
  DescriptorList list;
  list.list.push_back(std::move(first));
  list.list.push_back(std::move(second));
  // first was unloaded above and its image is null, yet it goes in with flag 1. The release must
  // take such a descriptor without giving anything back twice.
  list.list.push_back(std::move(copy));
  list.flags = {1, 1, 1};
  ReleaseRookFileInfos(list);
  ExpectNothingHeld({file});
}

TEST_F(ImageMappingTest, CollidingNamesOfDifferentFilesGetTheirOwnBytes) {
  // "a.b" holding "c" and "a" holding "b.c" give one mapping name.
  const fs::path one = Images() / "a.b" / "c";
  const fs::path two = Images() / "a" / "b.c";
  sable::testing::WriteFile(one, "first file, in a.b");
  sable::testing::WriteFile(two, "second file, in a, longer than the first");
  // Both paths end in images.a.b.c once their separators are dots, so the name alone cannot tell
  // which file a mapping belongs to.
  ASSERT_EQ(MappingNameForPath(ToWide(one)), MappingNameForPath(ToWide(two)));
  for (int32_t privateCopy : {0, 1}) {
    SCOPED_TRACE(privateCopy);
    auto first = MakeDescriptor(ToWide(one), 0, SABLE_WIDE("FDL"));
    auto second = MakeDescriptor(ToWide(two), privateCopy, SABLE_WIDE("FDL2"));
    auto again = MakeDescriptor(ToWide(two), 0, SABLE_WIDE("FDL2"));
    // The order matters: first takes the name and keeps it. second and again each find it held by
    // another file and fall back to a mapping without a name, which is why two equal lines are
    // expected, with second private or not.
    ASSERT_EQ(Load(first.get()), 1);
    ASSERT_EQ(Load(second.get()), 1);
    ASSERT_EQ(Load(again.get()), 1);
    EXPECT_EQ(Bytes(first->image, first->imageSize), sable::testing::ReadFile(one));
    EXPECT_EQ(Bytes(second->image, second->imageSize), sable::testing::ReadFile(two));
    EXPECT_EQ(Bytes(again->image, again->imageSize), sable::testing::ReadFile(two));
    const std::string line =
        "CreateFileMapping (" + WideToAnsi(ToWide(two)) + ") name is taken by another file,mapped without name";
    EXPECT_EQ(Messages(), (std::vector<std::string>{line, line}));

    // Once the first file lets go of the name, the second may hold it.
    UnloadRookFileInfo(first.get(), 1);
    // Loads without a line because first held the name alone. The nameless mappings of second and
    // again, still loaded here, do not stand in the way.
    auto later = MakeDescriptor(ToWide(two), 0, SABLE_WIDE("FDL2"));
    ASSERT_EQ(Load(later.get()), 1);
    EXPECT_EQ(Bytes(later->image, later->imageSize), sable::testing::ReadFile(two));
    EXPECT_EQ(Messages(), std::vector<std::string>{});

    DescriptorList list;
    for (auto* d : {&first, &second, &again, &later}) list.list.push_back(std::move(*d));
    list.flags = {1, 1, 1, 1};
    ReleaseRookFileInfos(list);
    ExpectNothingHeld({one, two});
  }
}

// An observer that asks for a load but left pointers of its own in the descriptor: a failed load
// leaves no image, and the release that follows frees none of the observer's.
TEST_F(ImageMappingTest, AFailedLoadHoldsNoneOfTheObserversValues) {
  static const char observerImage[] = "the observer's own image";
  int observerHandles[2] = {};
  for (int32_t privateCopy : {0, 1}) {
    auto d = MakeDescriptor(ToWide(Images() / "missing.bin"), privateCopy, SABLE_WIDE("Boot"));
    d->image = observerImage;
    d->fileHandle = &observerHandles[0];
    d->mappingHandle = &observerHandles[1];
    EXPECT_EQ(Load(d.get()), 0);
    EXPECT_EQ(d->image, nullptr);
    EXPECT_EQ(d->fileHandle, nullptr);
    EXPECT_EQ(d->mappingHandle, nullptr);
    DescriptorList list;
    list.list.push_back(std::move(d));
    // Flag 1 tells the release that the image is the library's own. Only the nulls left by the
    // failed load keep it from treating the observer's pointers that way.
    list.flags.push_back(1);
    ReleaseRookFileInfos(list);  // freeing or closing the observer's values would crash or be reported here
  }
  EXPECT_EQ(std::string(observerImage), "the observer's own image");
}

// On Linux another program may cut an image short and write it again while its private copy is
// made (on Windows the open file admits no writer). The load never ends the process: it copies
// the file's bytes as they are, or fails with its line.
TEST_F(ImageMappingTest, AFileRewrittenWhileItIsCopiedNeverEndsTheProcess) {
  if (!kLinuxNames) GTEST_SKIP() << "on Windows a file being copied admits no writer";
  const fs::path file = Images() / "rewritten.bin";
  const std::string first(4 * kMiB, 'a');
  const std::string second(2 * kMiB, 'b');
  sable::testing::WriteFile(file, first);
  // Set by this thread to stop the writer. It has to become true before join, which would
  // otherwise wait forever.
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (bool which = false; !done.load(); which = !which) {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);  // cut short, then written again
      const std::string& bytes = which ? first : second;
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
  });
  int copied = 0;
  int failed = 0;
  for (int round = 0; round < 300; ++round) {
    auto d = MakeDescriptor(ToWide(file), 1, SABLE_WIDE("NV"));
    if (Load(d.get()) == 1) {
      ++copied;
      const std::string bytes = Bytes(d->image, d->imageSize);
      // A mix of both letters is allowed, since the file may change between reads. Any other byte,
      // such as a zero, would come from a part of the buffer that was never filled.
      EXPECT_EQ(bytes.find_first_not_of("ab"), std::string::npos) << "a copy of bytes the file never held";
    } else {
      ++failed;
    }
    UnloadRookFileInfo(d.get(), 1);
  }
  done = true;
  writer.join();
  const std::string changed = "ReadFile (" + WideToAnsi(ToWide(file)) + ") failed,the file changed while it was copied";
  for (const std::string& message : Messages()) {
    // Other lines may appear too, for instance when a load meets the file just after it was cut to
    // nothing and cannot map it. Only the wording of the ReadFile line is fixed here.
    if (message.rfind("ReadFile", 0) == 0) {
      EXPECT_EQ(message, changed);
    }
  }
  // How many rounds succeed depends on timing, so neither count is checked alone. Getting through
  // all 300 rounds is the result that matters.
  EXPECT_GT(copied + failed, 0);
}

TEST_F(ImageMappingTest, ObserverProvidedDescriptorIsNeverTouched) {
  const char observerImage[] = "the observer's own image";
  int observerHandles[2] = {};
  auto d = MakeDescriptor(SABLE_WIDE("observer.bin"), 0, SABLE_WIDE("FDL"));
  d->loadRequest = 0;
  d->image = observerImage;
  d->imageSize = sizeof(observerImage);
  d->fileHandle = &observerHandles[0];
  d->mappingHandle = &observerHandles[1];
  d->reserved = 42;
  for (int32_t privateCopy : {0, 1}) {
    d->privateCopy = privateCopy;
    const RookFileInfo before = *d;
    EXPECT_EQ(Load(d.get()), 1);
    // With flag 0 the unload must not even clear the pointers, as it does with flag 1; the byte
    // comparison covers both calls.
    UnloadRookFileInfo(d.get(), 0);
    EXPECT_EQ(std::memcmp(&before, d.get(), sizeof(RookFileInfo)), 0);
  }
  DescriptorList list;
  list.list.push_back(std::move(d));
  list.flags.push_back(0);
  ReleaseRookFileInfos(list);  // freeing the observer's pointers would crash or be reported here
  EXPECT_EQ(std::string(observerImage), "the observer's own image");
  EXPECT_TRUE(list.list.empty());
}

TEST_F(ImageMappingTest, ReleaseGivesBackEveryImageByItsFlagAndEmptiesTheList) {
  const fs::path file = Images() / "fdl.bin";
  sable::testing::WriteFile(file, "fdl");
  DescriptorList list;
  auto add = [&list](std::unique_ptr<RookFileInfo> d) {
    // The flag is taken before loading, because loadRequest goes back to 0 after a successful load
    // and no longer tells whose image it is. It must also be read before d is moved from on the
    // next line.
    list.flags.push_back(d->loadRequest);
    list.list.push_back(std::move(d));
  };
  add(MakeDescriptor(ToWide(file), 0, SABLE_WIDE("FDL")));
  add(MakeDescriptor(ToWide(file), 1, SABLE_WIDE("BootImg")));
  add(MakeDescriptor(ToWide(Images() / "missing.bin"), 0, SABLE_WIDE("NV")));  // stays pending
  for (auto& d : list.list) {
    if (Load(d.get()) == 1) d->loadRequest = 0;  // as file preparation does
  }
  // Added after the loading loop with loadRequest 0, so its flag is 0 and the release passes over
  // it.
  auto withoutImage = MakeDescriptor(SABLE_WIDE(""), 0, SABLE_WIDE("Region"));
  withoutImage->loadRequest = 0;
  add(std::move(withoutImage));
  ASSERT_EQ(list.list.size(), 4u);
  // It is the mapped descriptor that holds the file open; the private copy let go of it during the
  // load.
  EXPECT_TRUE(IsFileHeldOpen(ToWide(file)));

  ReleaseRookFileInfos(list);
  EXPECT_TRUE(list.list.empty());
  EXPECT_TRUE(list.flags.empty());
  ExpectNothingHeld({file});

  DescriptorList empty;
  ReleaseRookFileInfos(empty);
  EXPECT_TRUE(empty.list.empty());
  UnloadRookFileInfo(nullptr, 1);
}

}  // namespace
}  // namespace sable
