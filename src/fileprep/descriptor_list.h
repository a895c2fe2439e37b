// The framework's download-file descriptors and the boot append data that file loading uses.
#ifndef SABLE_FILEPREP_DESCRIPTOR_LIST_H
#define SABLE_FILEPREP_DESCRIPTOR_LIST_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "sableframe/rook_file_info.h"

namespace sable {

// Where the host's control record keeps its fourth 32-bit field (signed), the only one read: the
// data is appended only when it is positive.
constexpr size_t kBootAppendSwitchOffset = 12;

// What SetBootAppendData stored; nothing it points to is owned.
struct BootAppend {
  const void* control = nullptr;  // host record; see kBootAppendSwitchOffset
  uint32_t length = 0;            // bytes of data
  const void* data = nullptr;     // appended behind a boot image held as private copy
};

// The descriptors of one preparation, each owned, with the load request each had when added.
struct DescriptorList {
  std::vector<std::unique_ptr<RookFileInfo>> list;   // owned records, in download order
  std::vector<int32_t> flags;                        // load request at the time of adding
};

}  // namespace sable

#endif  // SABLE_FILEPREP_DESCRIPTOR_LIST_H
