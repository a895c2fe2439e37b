// The diagnostic log: an ini switch beside the library, a daily file beside the host.
#include "log/log_file.h"

#include "platform/file_system.h"
#include "platform/ini_values.h"
#include "platform/local_time.h"
#include "platform/module_path.h"
#include "platform/text_codec.h"

namespace sable {

// Builds the diagnostic log's file name and lines and writes them through one C stream. Open puts
// the day's file in the host executable's folder and sets stream_, which is null while closed and
// makes both write paths return early. A formatted write goes through FormatLogLine, whose
// conversions call AppendTo, and the finished line then takes the same path as a plain message.
// Open does not consult ReadLogMode, so acting on the switch is left to the caller.
WString ModuleDirectory(Module module) {
  const WString name = module == Module::kThisLibrary ? ThisModuleFileName() : HostExecutableFileName();
  // Either slash counts on both platforms. "/host" gives an empty directory, and the separator
  // callers append makes it "/" again.
  const size_t cut = name.find_last_of(SABLE_WIDE("\\/"));
  return cut == WString::npos ? WString() : name.substr(0, cut);
}

int32_t ReadLogMode() {
  WString path = ModuleDirectory(Module::kThisLibrary);
  path.push_back(kPathSeparator);
  path += SABLE_WIDE("SableF_log.ini");
  if (!PathExists(path)) return 0;
  return ReadIniInt(path, SABLE_WIDE("Setting"), SABLE_WIDE("Log_Mode"), 0);
}

LogFile::~LogFile() { Close(); }

bool LogFile::Open() noexcept {
  Close();
  try {
    const LocalTime now = CurrentLocalTime();
    WString path = ModuleDirectory(Module::kHostExecutable);
    path.push_back(kPathSeparator);
    path += AsciiToWide("SableF_" + std::to_string(now.year) + "_" + std::to_string(now.month) + "_" +
                        std::to_string(now.day) + ".log");
    // Converted before the stream opens, so running out of memory here leaves no new file behind.
    const std::string library = WideToAnsi(ThisModuleFileName());
    stream_ = OpenSharedStream(path, "a+");
    if (stream_ == nullptr) return false;
    std::fprintf(stream_, "===============================%s\n", library.c_str());
    return true;
  } catch (...) {
    // Without memory for the names there is no log; the work it would record goes on.
    Close();
    return false;
  }
}

void LogFile::Write(WStringView message) noexcept {
  if (stream_ == nullptr) return;
  const LocalTime now = CurrentLocalTime();
  try {
    const std::string text = WideToAnsi(message);
    std::fprintf(stream_, "%02d:%02d:%02d  %s\n", now.hour, now.minute, now.second, text.c_str());
  } catch (...) {
    // A line that cannot be converted is lost; the work it reports goes on.
  }
}

void LogFile::WriteFormatted(std::string_view pattern, const LogArgument* arguments, size_t count) noexcept {
  if (stream_ == nullptr) return;
  try {
    Write(FormatLogLine(pattern, arguments, count));
  } catch (...) {
    // As for a line that cannot be converted.
  }
}

void LogArgument::AppendTo(WString& line, char conversion, int width) const {
  if (!isNumber_) {
    if (!ascii_.empty()) line += AsciiToWide(ascii_);
    line.append(text_.data(), text_.size());
    return;
  }
  const bool hex = conversion == 'x' || conversion == 'X';
  const char* digits = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  // Hex shows the number's 32-bit pattern, as the lines always have.
  uint64_t value = hex ? static_cast<uint32_t>(bits_) : (negative_ ? 0 - bits_ : bits_);
  // Digits are collected lowest first. The largest 64-bit value has 20 decimal digits, so they
  // fit, and zero padding stops at 24 whatever the width.
  char text[24];
  int n = 0;
  do {
    text[n++] = digits[value % (hex ? 16 : 10)];
    value /= hex ? 16 : 10;
  } while (value != 0);
  while (n < width && n < static_cast<int>(sizeof(text))) text[n++] = '0';
  // The sign comes after padding and outside the width: -5 with width 3 gives "-005".
  if (!hex && negative_) line.push_back(u'-');
  while (n > 0) line.push_back(static_cast<SableWChar>(text[--n]));
}

WString FormatLogLine(std::string_view pattern, const LogArgument* arguments, size_t count) {
  WString line;
  size_t next = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%' || i + 1 == pattern.size()) {
      // Without the cast, a byte above 127 could be sign-extended into an unrelated wide
      // character.
      line.push_back(static_cast<unsigned char>(pattern[i]));
      continue;
    }
    if (pattern[i + 1] == '%') {
      line.push_back(u'%');
      ++i;
      continue;
    }
    size_t j = i + 1;
    int width = 0;
    while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9') width = width * 10 + (pattern[j++] - '0');
    if (j == pattern.size()) break;
    // Whatever letter ends the conversion takes one argument, and text ignores letter and width.
    // "%08X" with 255 gives "000000FF"; once the arguments run out, a conversion adds nothing.
    if (next < count) arguments[next++].AppendTo(line, pattern[j], width);
    i = j;
  }
  return line;
}

void LogFile::Close() noexcept {
  if (stream_ == nullptr) return;
  std::fclose(stream_);
  // Null makes a second Close, such as the destructor's, do nothing.
  stream_ = nullptr;
}

}  // namespace sable
