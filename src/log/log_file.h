// The optional daily diagnostic log of a framework object, and the module directories.
#ifndef SABLE_LOG_LOG_FILE_H
#define SABLE_LOG_LOG_FILE_H

#include <cstdint>
#include <cstdio>

#include "platform/wide_text.h"

namespace sable {

enum class Module { kThisLibrary, kHostExecutable };

// The directory part of the module's full file name, without the last separator; empty when the
// name has no separator.
WString ModuleDirectory(Module module);

// "Log_Mode" in section "Setting" of "SableF_log.ini" beside this library; 0 when the file
// does not exist.
int32_t ReadLogMode();

// A text file of time-stamped lines beside the host executable, one per day. Not thread-safe:
// the owner serialises its use.
class LogFile {
 public:
  LogFile() = default;
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  bool IsOpen() const { return stream_ != nullptr; }
  // Opens (closing first) the day's file for appending and writes the banner with this
  // library's full path. False, and closed, when the file cannot be opened or memory runs out.
  bool Open() noexcept;
  // Writes "hh:mm:ss  message" and a line end; does nothing while closed, or when memory for
  // the converted text runs out. Not flushed.
  void Write(WStringView message) noexcept;
  void Close() noexcept;

 private:
  std::FILE* stream_ = nullptr;
};

}  // namespace sable

#endif  // SABLE_LOG_LOG_FILE_H
