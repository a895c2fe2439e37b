// What the process holds open, for tests that prove every file and view was given back.
#ifndef SABLE_PLATFORM_RESOURCE_PROBE_H
#define SABLE_PLATFORM_RESOURCE_PROBE_H

#include <memory>
#include <string>
#include <vector>

#include "platform/wide_text.h"

namespace sable {

// The library itself never calls these. Each gives an empty result when the platform cannot
// tell or memory runs out.

// The files this process holds open, one text per open descriptor (Linux: the number and target
// of each /proc/self/fd entry, the listing's own left out). Empty on Windows, which has no such
// list (Wine's handle count is always 0).
std::vector<std::string> ListOpenFiles() noexcept;

// The regions of mapped files (Linux: the /proc/self/maps lines with an inode; Windows: the
// mapped-view regions that VirtualQuery finds, as base and size).
std::vector<std::string> ListMappedFileRegions() noexcept;

// True when address lies inside a view of a mapped file.
bool IsInMappedFileView(const void* address) noexcept;

// True when this process still holds the file at path open: on Windows the file cannot be
// opened without sharing; on Linux a descriptor in /proc/self/fd refers to it.
bool IsFileHeldOpen(const WString& path) noexcept;

// A named mapping made as another program in the session would make it, outside the library's
// record of its names; held until the object goes. Null where no other program can reach the
// library's names (Linux, where they live in that record alone) or the system refuses.
class ForeignMapping {
 public:
  virtual ~ForeignMapping() = default;
};
// One held in memory, holding bytes.
std::unique_ptr<ForeignMapping> MakeForeignMemoryMapping(const WString& name, const std::string& bytes) noexcept;
// One of the file at path.
std::unique_ptr<ForeignMapping> MakeForeignFileMapping(const WString& name, const WString& path) noexcept;

}  // namespace sable

#endif  // SABLE_PLATFORM_RESOURCE_PROBE_H
