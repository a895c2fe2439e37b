// Where the simulator keeps what each device received, and the check of it against the input
// files.
#ifndef SABLE_HOST_STORE_VERIFIER_H
#define SABLE_HOST_STORE_VERIFIER_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/host_paths.h"

namespace sable::host {

// The simulator's device root, found as the simulator finds it: DeviceRoot in section [Device]
// of RookPlatform.ini beside the library, overridden by the environment variable
// ROOK_DEVICE_ROOT; "-1" or "none" clears it; the default is RookDevices; a relative folder is
// taken against the library's folder.
fs::path SimulatorDeviceRoot();

// The value of key in section of an ini file as the simulator reads it (sections and keys
// compared ignoring case, ";" and "#" comment lines, UTF-8 or UTF-16 with a byte-order mark);
// false when the file, section or key is not there.
bool ReadIniText(const fs::path& file, const std::string& section, const std::string& key, std::string& value);

// CRC-32 as zlib computes it, continued from crc (0 to begin).
uint32_t Crc32(uint32_t crc, const unsigned char* bytes, size_t length);

// One descriptor as the library builds it from a scheme file and an input file.
struct ExpectedFile {
  uint32_t index = 0;        // position in the download (0-based)
  std::string id;            // the scheme file's ID
  bool hasImage = false;     // Flag other than 0: the image is sent; else the region is erased
  fs::path input;            // the input file (hasImage)
  uint64_t padding = 0;      // zero bytes the library puts behind the image (a boot image)
  uint32_t regionSize = 0;   // the first block's Size (an erase)
};

// Bytes and CRC-32 of what a device must receive for each image, read once for all ports.
class ExpectedImages {
 public:
  // False with a message when an input file cannot be read.
  bool Measure(const std::vector<ExpectedFile>& files, std::string& error);
  uint64_t Size(uint32_t index) const;
  uint32_t Crc(uint32_t index) const;

 private:
  std::map<uint32_t, std::pair<uint64_t, uint32_t>> images_;
};

// Compares a device's store (root/port_<port>/: the manifest and the received files) with the
// expected files and product. True when every file arrived whole and nothing else is listed;
// otherwise false with the first difference in problem.
bool VerifyDeviceStore(const fs::path& root, uint32_t port, const std::string& product,
                       const std::vector<ExpectedFile>& files, const ExpectedImages& images, std::string& problem);

}  // namespace sable::host

#endif  // SABLE_HOST_STORE_VERIFIER_H
