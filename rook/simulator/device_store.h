// The store of one simulated device: the images it received and a manifest of them.
#ifndef SABLE_ROOK_DEVICE_STORE_H
#define SABLE_ROOK_DEVICE_STORE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/wide_text.h"

namespace sable {

// CRC-32 as zlib's crc32 computes it: UpdateCrc32(0, "123456789", 9) == 0xCBF43926.
uint32_t UpdateCrc32(uint32_t crc, const unsigned char* bytes, size_t size);

// What the manifest records for one file of a download.
struct ManifestFile {
  uint32_t index;        // position in the download
  WStringView id;        // the descriptor's ID
  WStringView type;      // the descriptor's type
  WStringView blockId;   // the descriptor's block id
  uint32_t baseAddress;  // where the file goes on the device
  uint64_t size;         // bytes received, or the region's size for an erase
  bool erase;            // no image: the region was erased
  uint32_t crc;          // CRC-32 of the bytes received
  WStringView stored;    // file name of the bytes in the folder
  const char* status;    // "received", "erased" or "failed"
};

// The folder rootFolder/port_<port> and what a download writes into it, in the layout that
// sableframe/rook_simulator.h documents. Used by one thread. Every operation gives false on a
// system failure and leaves a reason in Problem(), with the system's error text. Throws
// std::bad_alloc only.
class DeviceStore {
 public:
  DeviceStore() = default;
  ~DeviceStore();
  DeviceStore(const DeviceStore&) = delete;
  DeviceStore& operator=(const DeviceStore&) = delete;

  // Creates the folder, removes the images and the manifest of an earlier download, and starts
  // a manifest naming product and port.
  bool Open(const WString& rootFolder, uint32_t port, WStringView product);
  // Starts receiving file index with the given ID; StoredName() then names its file.
  bool BeginImage(uint32_t index, WStringView id);
  bool WriteImage(const unsigned char* bytes, size_t size);
  bool EndImage();
  bool AddFile(const ManifestFile& file);
  // Writes the closing result line ("succeeded", "failed", "stopped") and closes the manifest.
  bool Close(const char* result);

  const WString& Folder() const { return folder_; }
  const WString& StoredName() const { return storedName_; }
  const WString& Problem() const { return problem_; }

 private:
  // Records what failed, with the system's text of error (errno when 0, none when that is 0 too).
  bool Fail(const char* what, const WString& path, int error = 0);
  bool WriteLine(const std::string& line);

  WString folder_;
  WString storedName_;
  WString problem_;
  std::FILE* manifest_ = nullptr;
  std::FILE* image_ = nullptr;
};

// The store file name of file index with the given ID: "<index>_<ID>.bin".
WString StoredImageName(uint32_t index, WStringView id);

}  // namespace sable

#endif  // SABLE_ROOK_DEVICE_STORE_H
