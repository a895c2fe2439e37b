// Files and folders through the Win32 file API.
#include "platform/file_system.h"

#include <windows.h>

#include <share.h>

#include <memory>

namespace sable {
namespace {

// FILETIME counts 100 ns intervals since 1601.
int64_t WholeSeconds(const FILETIME& time) {
  // The halves are joined in 64 bits before dividing, since a carry-free split would lose the high
  // part.
  const uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  // The fraction is dropped: 25,000,000 ticks give 2. The result still counts from 1601, not from
  // the Unix epoch.
  return static_cast<int64_t>(ticks / 10000000u);
}

}  // namespace

bool PathExists(const WString& path) {
  return !path.empty() && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsDirectory(const WString& path) {
  if (path.empty()) return false;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so the directory bit alone would take a missing
  // path for a folder.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

FileReader::~FileReader() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

ReadFileStatus FileReader::Open(const WString& path) {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  // Reset before the new open, so that a failure leaves the reader closed and the destructor does
  // not close the old handle again.
  handle_ = -1;
  // Share mode 0 makes this fail while another handle has the file open for reading or writing,
  // and keeps others out until the reader closes.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return ReadFileStatus::kCannotOpen;
  // A pipe or a device would block a read or never end; only files on a disk are read.
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return ReadFileStatus::kNotRegularFile;
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size) || size.QuadPart > 0x7FFFFFFF) {
    CloseHandle(file);
    return ReadFileStatus::kReadFailed;
  }
  // The member takes ownership only after every check has passed; the early returns above close
  // the local handle themselves.
  handle_ = reinterpret_cast<intptr_t>(file);
  size_ = static_cast<uint64_t>(size.QuadPart);
  return ReadFileStatus::kOk;
}

ptrdiff_t FileReader::Read(char* bytes, size_t size) {
  if (handle_ == -1) return -1;
  DWORD n = 0;
  // ReadFile takes a 32-bit count, so one call asks for at most 1 GiB. Callers must loop until 0,
  // which marks the end of the file.
  const DWORD ask = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
  if (!ReadFile(reinterpret_cast<HANDLE>(handle_), bytes, ask, &n, nullptr)) return -1;
  return static_cast<ptrdiff_t>(n);
}

std::vector<DirectoryEntry> SearchDirectory(const WString& pattern) {
  std::vector<DirectoryEntry> entries;
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return entries;
  // Closed on every way out: an allocation below may throw.
  struct SearchCloser {
    HANDLE handle;
    ~SearchCloser() { FindClose(handle); }
  } closer{search};
  // FindFirstFileW has already filled in the first entry, so the body runs before the search is
  // advanced.
  do {
    const WString name = found.cFileName;
    // In a do-while loop, continue jumps to the FindNextFileW condition, so skipping an entry
    // still moves the search on.
    if (name == L"." || name == L"..") continue;
    entries.push_back(DirectoryEntry{name, WholeSeconds(found.ftLastWriteTime),
                                     (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  } while (FindNextFileW(search, &found));
  return entries;
}

std::FILE* OpenSharedStream(const WString& path, const char* mode) {
  if (path.empty()) return nullptr;
  const WString wideMode(mode, mode + std::char_traits<char>::length(mode));
  // _SH_DENYNO lets others read and write the file while the stream is open, unlike FileReader.
  return _wfsopen(path.c_str(), wideMode.c_str(), _SH_DENYNO);
}

WString CurrentDirectory() {
  const DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return WString();
  WString buffer(n, L'\0');
  const DWORD written = GetCurrentDirectoryW(n, &buffer[0]);
  // The first call's count includes the terminator and the second's does not, so this trims the
  // extra unit.
  buffer.resize(written);
  // Only a drive root keeps its separator.
  if (buffer.size() > 3 && buffer.back() == L'\\') buffer.pop_back();
  return buffer;
}

WString AbsolutePath(const WString& folder) {
  if (folder.empty()) return CurrentDirectory();
  const DWORD n = GetFullPathNameW(folder.c_str(), 0, nullptr, nullptr);
  // A folder the system cannot resolve comes back unchanged, so the result is not certain to be
  // absolute.
  if (n == 0) return folder;
  WString buffer(n, L'\0');
  const DWORD written = GetFullPathNameW(folder.c_str(), n, &buffer[0], nullptr);
  buffer.resize(written);
  return buffer;
}

}  // namespace sable
