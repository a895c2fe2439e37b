// Image bytes as a backend reads them: a mapped input file that changes or shrinks under the
// download gives a failure naming the file, never a fault.
#include "rook/image_source.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/test_files.h"
#include "platform/file_mapping.h"

namespace sable {
namespace {

namespace fs = std::filesystem;

// The input file mapped as the framework maps a download file.
struct MappedInput {
  explicit MappedInput(const fs::path& path)
      : image(MapFileImage(sable::testing::ToWide(path), SABLE_WIDE("Local\\image-source-test"), kWholeFile,
                           kWholeFile)) {
    EXPECT_TRUE(image.IsMapped());
    handles = image.Release();
    file.fileHandle = handles.file;
    file.image = static_cast<const unsigned char*>(handles.view);
    file.imageSize = static_cast<uint32_t>(image.FileSize());
    file.filePath = sable::testing::ToWide(path);
  }
  ~MappedInput() { UnmapFileImage(handles); }
  FileImage image;
  FileImageHandles handles;
  DeviceFile file;
};

TEST(ImageSourceTest, AMappedInputThatChangesFailsNamingTheFile) {
  const sable::testing::TempDir dir;
  const fs::path path = dir / "app.bin";
  sable::testing::WriteFile(path, std::string(8192, 'a'));
  MappedInput input(path);
  ImageSource source(input.file);
  std::string problem;
  ASSERT_TRUE(source.Begin(&problem)) << problem;
  unsigned char bytes[256];
  ASSERT_TRUE(source.Read(4096, bytes, sizeof(bytes), &problem)) << problem;
  EXPECT_EQ(bytes[0], 'a');

  const std::string expected = "the input file " + path.string() + " changed during the download";
  struct Change {
    const char* what;
    std::string content;
  };
  for (const Change& change : {Change{"rewritten", std::string(8192, 'b')}, Change{"cut short", std::string(100, 'c')}}) {
    SCOPED_TRACE(change.what);
    std::ofstream out(path, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
    if (!out) {
      // Where an open mapped file refuses writers (Windows), the input cannot change at all.
      EXPECT_TRUE(source.Read(4096, bytes, sizeof(bytes), &problem)) << problem;
      EXPECT_TRUE(source.Unchanged(&problem));
      continue;
    }
    out << change.content;
    out.close();
    problem.clear();
    EXPECT_FALSE(source.Read(4096, bytes, sizeof(bytes), &problem));
    EXPECT_EQ(problem, expected);
    EXPECT_FALSE(source.Unchanged(&problem));
  }
}

TEST(ImageSourceTest, APrivateCopyIsReadFromMemoryAndNeverPastItsEnd) {
  const std::vector<unsigned char> image = {1, 2, 3, 4, 5};
  DeviceFile file;
  file.image = image.data();
  file.imageSize = 5;
  file.privateCopy = true;
  file.filePath = SABLE_WIDE("boot.bin");
  ImageSource source(file);
  std::string problem;
  ASSERT_TRUE(source.Begin(&problem));
  unsigned char bytes[4] = {};
  ASSERT_TRUE(source.Read(1, bytes, 4, &problem));
  EXPECT_EQ(bytes[3], 5);
  EXPECT_FALSE(source.Read(2, bytes, 4, &problem));
}

}  // namespace
}  // namespace sable
