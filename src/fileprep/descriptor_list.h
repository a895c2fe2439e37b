// The framework's download-file descriptors and the boot append data that file loading uses.
#ifndef SABLE_FILEPREP_DESCRIPTOR_LIST_H
#define SABLE_FILEPREP_DESCRIPTOR_LIST_H

#include <cstdint>
#include <memory>
#include <vector>

#include "sableframe/rook_file_info.h"

namespace sable {

// What SetBootAppendData stored; nothing it points to is owned.
struct BootAppend {
  const void* control = nullptr;  // host record; only its fourth 32-bit field (signed) is read
  uint32_t length = 0;            // bytes of data
  const void* data = nullptr;     // appended behind a boot image held as private copy
};

// The descriptors of one preparation, each owned, with the load request each had when added.
struct DescriptorList {
  uint32_t count = 0;                                // descriptors (or kept scheme files, midway)
  std::vector<std::unique_ptr<RookFileInfo>> list;   // owned records, in download order
  std::vector<int32_t> flags;                        // load request at the time of adding
};

}  // namespace sable

#endif  // SABLE_FILEPREP_DESCRIPTOR_LIST_H
