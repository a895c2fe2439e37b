// Named read-only mappings behave alike on both platforms: one object per name and file, a
// mapping of its own for a file whose name is taken, views that outlive their handles.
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
  void* Open(const std::filesystem::path& path) {
    void* file = nullptr;
    uint32_t error = 0;
    EXPECT_TRUE(OpenMappableFile(ToWide(path), &file, &error)) << path << " error " << error;
    return file;
  }
  void* Map(void* file, WStringView name, MappingOrigin expected) {
    MappingOrigin origin = MappingOrigin::kCreated;
    uint32_t error = 0;
    void* mapping = OpenReadOnlyMapping(file, name, &origin, &error);
    EXPECT_NE(mapping, nullptr) << "error " << error;
    EXPECT_EQ(origin, expected);
    return mapping;
  }
  static std::string View(void* mapping, size_t length) {
    uint32_t error = 0;
    const void* view = MapReadOnlyView(mapping, length, &error);
    EXPECT_NE(view, nullptr) << "error " << error;
    if (view == nullptr) return std::string();
    std::string bytes(static_cast<const char*>(view), length);
    UnmapReadOnlyView(view);
    return bytes;
  }

  sable::testing::TempDir dir_;
  const WString name_ = SABLE_WIDE("Local\\sable-file-mapping-test");
};

TEST_F(FileMappingTest, OneNameGivesOneObjectPerFileAndAnotherFileAMappingOfItsOwn) {
  sable::testing::WriteFile(dir_ / "one.bin", "first");
  sable::testing::WriteFile(dir_ / "two.bin", "second");
  void* one = Open(dir_ / "one.bin");
  void* oneAgain = Open(dir_ / "one.bin");
  void* two = Open(dir_ / "two.bin");
  void* first = Map(one, name_, MappingOrigin::kCreated);
  void* same = Map(oneAgain, name_, MappingOrigin::kOpened);
  void* separate = Map(two, name_, MappingOrigin::kSeparate);
  EXPECT_EQ(View(first, 5), "first");
  EXPECT_EQ(View(same, 5), "first");
  EXPECT_EQ(View(separate, 6), "second");
  CloseReadOnlyMapping(first);
  EXPECT_EQ(View(same, 5), "first") << "the object lives while one handle is open";
  CloseReadOnlyMapping(same);
  CloseReadOnlyMapping(separate);

  // With every handle of the name closed, the other file may take it.
  void* reclaimed = Map(two, name_, MappingOrigin::kCreated);
  EXPECT_EQ(View(reclaimed, 6), "second");
  CloseReadOnlyMapping(reclaimed);
  for (void* file : {one, oneAgain, two}) CloseMappableFile(file);
}

TEST_F(FileMappingTest, ViewOutlivesItsMappingAndFile) {
  sable::testing::WriteFile(dir_ / "f.bin", "persistent");
  void* file = Open(dir_ / "f.bin");
  void* mapping = Map(file, SABLE_WIDE(""), MappingOrigin::kCreated);
  uint32_t error = 0;
  const void* view = MapReadOnlyView(mapping, 0, &error);
  ASSERT_NE(view, nullptr);
  CloseReadOnlyMapping(mapping);
  CloseMappableFile(file);
  EXPECT_EQ(std::string(static_cast<const char*>(view), 10), "persistent");
  EXPECT_TRUE(IsInMappedFileView(view));
  UnmapReadOnlyView(view);
  EXPECT_FALSE(IsInMappedFileView(view));
  EXPECT_FALSE(IsFileHeldOpen(ToWide(dir_ / "f.bin")));
}

TEST_F(FileMappingTest, EmptyFilesAndViewsPastTheEndFail) {
  sable::testing::WriteFile(dir_ / "empty.bin", "");
  sable::testing::WriteFile(dir_ / "small.bin", "abc");
  void* empty = Open(dir_ / "empty.bin");
  uint64_t size = 1;
  uint32_t error = 0;
  ASSERT_TRUE(ReadMappableFileSize(empty, &size, &error));
  EXPECT_EQ(size, 0u);
  MappingOrigin origin = MappingOrigin::kCreated;
  EXPECT_EQ(OpenReadOnlyMapping(empty, name_, &origin, &error), nullptr);
  EXPECT_NE(error, 0u);
  CloseMappableFile(empty);

  void* small = Open(dir_ / "small.bin");
  void* mapping = Map(small, name_, MappingOrigin::kCreated);
  error = 0;
  EXPECT_EQ(MapReadOnlyView(mapping, 1 << 20, &error), nullptr);
  EXPECT_NE(error, 0u);
  CloseReadOnlyMapping(mapping);
  CloseMappableFile(small);

  void* none = nullptr;
  error = 0;
  EXPECT_FALSE(OpenMappableFile(ToWide(dir_ / "missing.bin"), &none, &error));
  EXPECT_EQ(none, nullptr);
  EXPECT_NE(error, 0u);
  EXPECT_FALSE(OpenMappableFile(ToWide(dir_.path()), &none, &error)) << "a folder is no file";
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
