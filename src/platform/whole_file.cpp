// Whole-file reads, written once over each backend's FileReader.
#include <vector>

#include "platform/file_system.h"

namespace sable {

ReadFileStatus ReadWholeFile(const WString& path, std::vector<char>& bytes) {
  bytes.clear();
  FileReader file;
  const ReadFileStatus opened = file.Open(path);
  if (opened != ReadFileStatus::kOk) return opened;
  try {
    bytes.resize(static_cast<size_t>(file.Size()));
    size_t done = 0;
    // A file that grows while it is read is read to its end.
    for (;;) {
      if (done == bytes.size()) bytes.resize(bytes.size() + 65536);
      const ptrdiff_t n = file.Read(bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        bytes.clear();
        return ReadFileStatus::kReadFailed;
      }
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    bytes.resize(done);
  } catch (...) {
    bytes.clear();
    return ReadFileStatus::kReadFailed;
  }
  return ReadFileStatus::kOk;
}

}  // namespace sable
