// The log's files as unit tests see them: the ini switch and the day's log both lie beside the
// test executable, which stands for the library and for the host.
#ifndef SABLE_TESTS_SUPPORT_LOG_FILES_H
#define SABLE_TESTS_SUPPORT_LOG_FILES_H

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/local_time.h"
#include "support/test_files.h"

namespace sable::testing {

inline std::filesystem::path LogIniPath() { return ModuleFolder() / "SableF_log.ini"; }

inline std::filesystem::path TodaysLogPath() {
  const LocalTime now = CurrentLocalTime();
  return ModuleFolder() / ("SableF_" + std::to_string(now.year) + "_" + std::to_string(now.month) + "_" +
                           std::to_string(now.day) + ".log");
}

// Writes the ini file; each version gets a write time of its own, or Wine serves a cached one.
inline void WriteLogIni(const std::string& contents = "[Setting]\nLog_Mode=1\n") {
  static int generation = 0;
  WriteFile(LogIniPath(), contents);
  SetWriteTime(LogIniPath(), std::chrono::seconds(++generation * 10));
}

}  // namespace sable::testing

#endif  // SABLE_TESTS_SUPPORT_LOG_FILES_H
