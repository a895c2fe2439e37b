// A stamp check per read is one fstat: small beside a block on any device link.
#include "rook/image_source.h"

#include <cstring>

#include "platform/text_codec.h"

namespace sable {

// Serves one image either straight from memory or through its open file, where the stamp that
// Begin stores is what later reads are checked against. Begin therefore has to succeed before Read
// or Unchanged is used. Each failure ends in Changed, which writes the message and returns false.
bool ImageSource::Changed(std::string* problem) {
  if (problem != nullptr) *problem = "the input file " + WideToUtf8(file_.filePath) + " changed during the download";
  return false;
}

bool ImageSource::Begin(std::string* problem) {
  if (!ThroughFile()) return true;
  uint32_t error = 0;
  if (!ReadImageFileStamp(file_.fileHandle, &stamp_, &error) || stamp_.size != file_.imageSize) {
    return Changed(problem);
  }
  return true;
}

bool ImageSource::Unchanged(std::string* problem) {
  if (!ThroughFile()) return true;
  FileStamp now;
  uint32_t error = 0;
  if (!ReadImageFileStamp(file_.fileHandle, &now, &error) || now != stamp_) return Changed(problem);
  return true;
}

bool ImageSource::Read(uint64_t offset, unsigned char* bytes, size_t size, std::string* problem) {
  if (offset + size > file_.imageSize) return Changed(problem);
  if (!ThroughFile()) {
    std::memcpy(bytes, file_.image + offset, size);
    return true;
  }
  size_t done = 0;
  uint32_t error = 0;
  if (!ReadImageFileAt(file_.fileHandle, offset, bytes, size, &done, &error) || done != size) {
    return Changed(problem);
  }
  // Compared after the copy, so a change made during the read is caught too; bytes may then
  // already be filled.
  return Unchanged(problem);
}

}  // namespace sable
