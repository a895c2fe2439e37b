// The diagnostic log: an ini switch beside the library, a daily file beside the host.
#include "log/log_file.h"

#include "platform/file_system.h"
#include "platform/ini_values.h"
#include "platform/local_time.h"
#include "platform/module_path.h"
#include "platform/text_codec.h"

namespace sable {

WString ModuleDirectory(Module module) {
  const WString name = module == Module::kThisLibrary ? ThisModuleFileName() : HostExecutableFileName();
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

void LogFile::Close() noexcept {
  if (stream_ == nullptr) return;
  std::fclose(stream_);
  stream_ = nullptr;
}

}  // namespace sable
