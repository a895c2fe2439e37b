// The optional daily diagnostic log of a framework object, and the module directories.
#ifndef SABLE_LOG_LOG_FILE_H
#define SABLE_LOG_LOG_FILE_H

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "platform/wide_text.h"

namespace sable {

enum class Module { kThisLibrary, kHostExecutable };

// One argument of a log line: wide or ASCII text, or a number.
class LogArgument {
 public:
  LogArgument(WStringView text) : text_(text) {}  // NOLINT: arguments convert in place
  LogArgument(const WString& text) : text_(text) {}  // NOLINT
  LogArgument(const SableWChar* text) : text_(text != nullptr ? WStringView(text) : WStringView()) {}  // NOLINT
  LogArgument(const char* ascii) : ascii_(ascii != nullptr ? ascii : "") {}  // NOLINT
  LogArgument(int32_t number)  // NOLINT
      : bits_(static_cast<uint64_t>(static_cast<int64_t>(number))), negative_(number < 0), isNumber_(true) {}
  LogArgument(uint32_t number) : bits_(number), isNumber_(true) {}  // NOLINT
  LogArgument(uint64_t number) : bits_(number), isNumber_(true) {}  // NOLINT

  // Appends the argument to line as conversion asks: 's' text, 'd' decimal, 'x' or 'X' hex in
  // lower or upper case (of the number's low 32 bits), at least width digits with leading zeros.
  // Throws std::bad_alloc only.
  void AppendTo(WString& line, char conversion, int width) const;

 private:
  WStringView text_;
  std::string_view ascii_;
  uint64_t bits_ = 0;  // a negative number in two's complement
  bool negative_ = false;
  bool isNumber_ = false;
};

// The line that pattern gives with each conversion ("%s", "%d", "%x", "%X", a width such as
// "%08X") replaced by the next argument; "%%" is a percent sign. Every log line of the library
// is built here. Throws std::bad_alloc only.
WString FormatLogLine(std::string_view pattern, const LogArgument* arguments, size_t count);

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
  // The same for the line FormatLogLine gives; a line that cannot get memory is lost.
  template <typename... Arguments>
  void Write(std::string_view pattern, const Arguments&... arguments) noexcept {
    const LogArgument list[] = {LogArgument(arguments)..., LogArgument("")};  // never empty
    WriteFormatted(pattern, list, sizeof...(Arguments));
  }
  void Close() noexcept;

 private:
  void WriteFormatted(std::string_view pattern, const LogArgument* arguments, size_t count) noexcept;

  std::FILE* stream_ = nullptr;
};

}  // namespace sable

#endif  // SABLE_LOG_LOG_FILE_H
