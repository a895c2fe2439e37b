// Open descriptors and mapped regions as /proc shows them.
#include "platform/resource_probe.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/posix/native_path.h"

namespace sable {
namespace {

// Reports the open descriptors and file-backed memory regions of this process, read afresh from
// /proc on each call. ForEachDescriptor and ForEachFileRegion parse the listings and hand the
// entries to a visitor, with which the public functions collect text, compare addresses or compare
// file identity. Those functions catch exceptions and then give an empty list or false, so such an
// answer can also mean that the probe failed.
template <typename Visit>
void ForEachDescriptor(Visit visit) {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return;
  const int own = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // Leaves out "." and "..", which are no numbers, and the descriptor that this very listing has
    // open.
    if (end == entry->d_name || *end != '\0' || fd == own) continue;
    visit(std::string("/proc/self/fd/") + entry->d_name, entry->d_name);
  }
  closedir(dir);
}

template <typename Visit>
void ForEachFileRegion(Visit visit) {
  std::FILE* maps = std::fopen("/proc/self/maps", "re");
  if (maps == nullptr) return;
  char line[4096 + PATH_MAX];
  while (std::fgets(line, sizeof(line), maps) != nullptr) {
    unsigned long long begin = 0, end = 0, offset = 0, inode = 0;
    char perms[8] = {};
    unsigned major = 0, minor = 0;
    // Seven fields must parse; the path after them is not needed. Inode 0 marks memory without a
    // file, such as heap and stack, which is skipped.
    if (std::sscanf(line, "%llx-%llx %7s %llx %x:%x %llu", &begin, &end, perms, &offset, &major,
                    &minor, &inode) != 7 ||
        inode == 0) {
      continue;
    }
    visit(std::string(line), begin, end);
  }
  std::fclose(maps);
}

}  // namespace

std::vector<std::string> ListOpenFiles() noexcept {
  std::vector<std::string> files;
  try {
    ForEachDescriptor([&](const std::string& link, const char* number) {
      char target[PATH_MAX];
      const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
      // readlink writes no terminator, so the length bounds the text. An entry looks like "5 ->
      // /tmp/a.bin", with "?" for an unreadable link.
      files.push_back(std::string(number) + " -> " + (n > 0 ? std::string(target, static_cast<size_t>(n)) : "?"));
    });
  } catch (...) {
    files.clear();
  }
  return files;
}

std::vector<std::string> ListMappedFileRegions() noexcept {
  std::vector<std::string> regions;
  try {
    ForEachFileRegion([&](const std::string& line, unsigned long long, unsigned long long) {
      regions.push_back(line);
    });
  } catch (...) {
    regions.clear();
  }
  return regions;
}

bool IsInMappedFileView(const void* address) noexcept {
  const auto at = static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(address));
  bool inside = false;
  try {
    ForEachFileRegion([&](const std::string&, unsigned long long begin, unsigned long long end) {
      // The end is exclusive: a region 1000-3000 holds 2fff but not 3000.
      if (at >= begin && at < end) inside = true;
    });
  } catch (...) {
    return false;
  }
  return inside;
}

bool IsFileHeldOpen(const WString& path) noexcept {
  bool held = false;
  try {
    struct stat file {};
    if (stat(NativePath(path).c_str(), &file) != 0) return false;
    ForEachDescriptor([&](const std::string& link, const char*) {
      struct stat open {};
      // stat follows the link to the open file, so comparing device and inode finds it even when
      // it was opened under another name.
      if (stat(link.c_str(), &open) == 0 && open.st_dev == file.st_dev && open.st_ino == file.st_ino) held = true;
    });
  } catch (...) {
    return false;
  }
  return held;
}

std::unique_ptr<ForeignMapping> MakeForeignMemoryMapping(const WString&, const std::string&) noexcept { return nullptr; }

std::unique_ptr<ForeignMapping> MakeForeignFileMapping(const WString&, const WString&) noexcept { return nullptr; }

}  // namespace sable
