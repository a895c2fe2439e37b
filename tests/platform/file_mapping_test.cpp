// Mapped images behave alike on both platforms: one object per name and file, a mapping of its
// own for a file whose name is taken, values handed to a descriptor, failures that hold nothing.
#include "platform/file_mapping.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/test_files.h"
#include "platform/resource_probe.h"

namespace sable {
namespace {

using sable::testing::ToWide;

class FileMappingTest : public ::testing::Test {
 protected:
  FileImage Map(const std::filesystem::path& path, WStringView name, MappingOrigin expected,
                uint64_t viewLimit = kWholeFile) {
    FileImage image = MapFileImage(ToWide(path), name, viewLimit, UINT64_MAX);
    EXPECT_TRUE(image.IsMapped()) << path << " stopped at " << static_cast<int>(image.FailedStep()) << " error "
                                  << image.ErrorCode();
    EXPECT_EQ(image.Origin(), expected);
    return image;
  }
  static std::string Bytes(const FileImage& image, size_t length) {
    if (!image.IsMapped()) return std::string();
    return std::string(static_cast<const char*>(image.View()), length);
  }

  sable::testing::TempDir dir_;
  const WString name_ = SABLE_WIDE("Local\\sable-file-mapping-test");
};

TEST_F(FileMappingTest, OneNameGivesOneObjectPerFileAndAnotherFileAMappingOfItsOwn) {
  sable::testing::WriteFile(dir_ / "one.bin", "first");
  sable::testing::WriteFile(dir_ / "two.bin", "second");
  {
    FileImage first = Map(dir_ / "one.bin", name_, MappingOrigin::kCreated);
    FileImage same = Map(dir_ / "one.bin", name_, MappingOrigin::kOpened);
    FileImage separate = Map(dir_ / "two.bin", name_, MappingOrigin::kSeparate);
    EXPECT_EQ(Bytes(first, 5), "first");
    EXPECT_EQ(Bytes(same, 5), "first");
    EXPECT_EQ(Bytes(separate, 6), "second");
    EXPECT_EQ(first.FileSize(), 5u);
    first = FileImage();
    EXPECT_EQ(Bytes(same, 5), "first") << "the object lives while one image holds it";
  }
  // With every image of the name given back, the other file may take it.
  FileImage reclaimed = Map(dir_ / "two.bin", name_, MappingOrigin::kCreated);
  EXPECT_EQ(Bytes(reclaimed, 6), "second");
}

// Another program's section of the name is shared only when it maps the same file: one held in
// memory (or one of another file whose path gives the same name) never stands for the file.
TEST_F(FileMappingTest, AnotherProgramsSectionOfTheNameIsSharedOnlyWhenItMapsTheSameFile) {
  sable::testing::WriteFile(dir_ / "image.bin", "the file's bytes");
  auto memory = MakeForeignMemoryMapping(name_, "someone else's!!");
  if (memory == nullptr) GTEST_SKIP() << "no other program reaches the library's mapping names here";
  {
    FileImage image = Map(dir_ / "image.bin", name_, MappingOrigin::kSeparate);
    EXPECT_EQ(Bytes(image, 16), "the file's bytes");
  }
  memory.reset();
  auto sameFile = MakeForeignFileMapping(name_, ToWide(dir_ / "image.bin"));
  ASSERT_NE(sameFile, nullptr);
  FileImage shared = Map(dir_ / "image.bin", name_, MappingOrigin::kOpened);
  EXPECT_EQ(Bytes(shared, 16), "the file's bytes");
}

TEST_F(FileMappingTest, ReleasedValuesStayMappedUntilGivenBack) {
  const std::string bytes(3 * 4096 + 5, 'p');
  sable::testing::WriteFile(dir_ / "f.bin", bytes);
  FileImageHandles handles;
  {
    FileImage image = Map(dir_ / "f.bin", SABLE_WIDE(""), MappingOrigin::kCreated, 4096);
    handles = image.Release();
    EXPECT_FALSE(image.IsMapped());
  }
  ASSERT_NE(handles.view, nullptr);
  EXPECT_NE(handles.file, nullptr);
  EXPECT_NE(handles.mapping, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(handles.view), 4096), bytes.substr(0, 4096));
  EXPECT_TRUE(IsInMappedFileView(handles.view));
  UnmapFileImage(handles);
  EXPECT_FALSE(IsInMappedFileView(handles.view));
  EXPECT_FALSE(IsFileHeldOpen(ToWide(dir_ / "f.bin")));
}

TEST_F(FileMappingTest, FailuresTellTheirStepAndHoldNothing) {
  sable::testing::WriteFile(dir_ / "empty.bin", "");
  sable::testing::WriteFile(dir_ / "small.bin", "abc");
  const struct {
    std::filesystem::path path;
    uint64_t largestFile;
    MapStep step;
  } cases[] = {
      {dir_ / "missing.bin", UINT64_MAX, MapStep::kOpen},
      {dir_.path(), UINT64_MAX, MapStep::kOpen},  // a folder is no file
      {dir_ / "empty.bin", UINT64_MAX, MapStep::kMapping},
      {dir_ / "small.bin", 2, MapStep::kTooLarge},
  };
  for (const auto& c : cases) {
    const FileImage image = MapFileImage(ToWide(c.path), name_, kWholeFile, c.largestFile);
    EXPECT_FALSE(image.IsMapped()) << c.path;
    EXPECT_EQ(image.View(), nullptr);
    EXPECT_EQ(image.FailedStep(), c.step) << c.path;
    if (c.step == MapStep::kTooLarge) {
      EXPECT_EQ(image.FileSize(), 3u);
    } else {
      EXPECT_NE(image.ErrorCode(), 0u) << c.path;
    }
    EXPECT_FALSE(IsFileHeldOpen(ToWide(c.path))) << c.path;
  }
  // The name was never taken: a file may claim it now.
  Map(dir_ / "small.bin", name_, MappingOrigin::kCreated);
}

TEST_F(FileMappingTest, ImageBuffersOfEverySizeAreWritable) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{4096}, (size_t{2} << 20) - 1, size_t{2} << 20,
                      (size_t{5} << 20) + 3}) {
    auto* buffer = static_cast<unsigned char*>(AllocateImageBuffer(size));
    ASSERT_NE(buffer, nullptr) << size;
    std::memset(buffer, 0xA5, size);
    if (size != 0) {
      EXPECT_EQ(buffer[size - 1], 0xA5);
    }
    FreeImageBuffer(buffer);
  }
}

}  // namespace
}  // namespace sable
