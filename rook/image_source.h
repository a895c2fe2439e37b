// The bytes of one image as a backend reads them: a mapped input file is read through the file,
// so that a file changed or cut short under the download fails the port instead of the process.
#ifndef SABLE_ROOK_IMAGE_SOURCE_H
#define SABLE_ROOK_IMAGE_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/image_file.h"
#include "rook/device_backend.h"

namespace sable {

// Used by one thread. A private copy (or an image without an open file) is read from memory;
// a mapped image from its open file, whose stamp must stay what it was at Begin.
class ImageSource {
 public:
  explicit ImageSource(const DeviceFile& file) : file_(file) {}

  // False with problem when the file already differs from the image the framework mapped.
  bool Begin(std::string* problem);
  // Copies size bytes at offset (within the image) into bytes; false with problem, "the input
  // file X changed during the download", when the file changed since Begin.
  bool Read(uint64_t offset, unsigned char* bytes, size_t size, std::string* problem);
  // False with the same problem when the file changed since Begin.
  bool Unchanged(std::string* problem);

 private:
  bool Changed(std::string* problem);
  bool ThroughFile() const { return file_.fileHandle != nullptr && !file_.privateCopy; }

  const DeviceFile& file_;
  FileStamp stamp_;
};

}  // namespace sable

#endif  // SABLE_ROOK_IMAGE_SOURCE_H
