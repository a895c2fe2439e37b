// A recording stand-in for RookPlatform: it journals every call and answers from a script.
#ifndef SABLE_TESTS_DOUBLES_ROOK_RECORDER_H
#define SABLE_TESTS_DOUBLES_ROOK_RECORDER_H

#include <cstdint>
#include <string>
#include <vector>

#include "sableframe/rook_file_info.h"
#include "sableframe/rook_object.h"

// The shared variant (the drop-in RookPlatform of the contract tests) exports these too.
#if defined(ROOK_RECORDER_SHARED)
#define ROOK_RECORDER_API SABLE_EXPORT
#else
#define ROOK_RECORDER_API
#endif

// How the recorder answers. All zero: Create succeeds, Subscribe gives 0 and leaves the cookie.
struct RookRecorderScript {
  int32_t createFails;      // non-zero: CreateRookObject gives 0 and writes nothing
  int32_t subscribeResult;  // Subscribe's result
  int32_t writeCookie;      // non-zero: Subscribe writes cookieValue through its cookie (even when failing)
  uint32_t cookieValue;
  int32_t startResult;      // Start's result; journalled as " -> N" when not 0
};

// Journal lines, one per call, objects numbered from 1 in order of creation:
//   "CreateRookObject -> #1" or "CreateRookObject -> 0"; "ReleaseRookObject #1";
//   "#1 Subscribe(observer@<address in decimal>, 0, cookie=7) -> 0, cookie=7"; "#1 Unsubscribe(7)";
//   "#1 RequestA(5) -> 1005" (RequestA gives 1000 + value, RequestB 2000 + value);
//   "#1 ApplyProperty0(v)", "#1 ApplyProperty1(v)", "#1 ApplyProperty3(v)",
//   "#1 ResolveProperty4(text) -> 8192", "#1 SetTextValue(0, key, text)", "#1 Stop",
//   "#1 Start(count; id,id...; v1 v2 port v3 v4 v5)", "#1 Reserved4(v)", "#1 Slot0(flags)".
extern "C" {
// Empties the journal, sets the script (null: all zero) and frees objects still alive, which
// the caller must no longer use.
ROOK_RECORDER_API void RookRecorderReset(const RookRecorderScript* script);
// Empties the journal only; objects stay alive.
ROOK_RECORDER_API void RookRecorderClearJournal();
// Copies up to capacity records of the array the latest Start received; gives its count.
ROOK_RECORDER_API uint32_t RookRecorderLastStart(RookFileInfo* records, uint32_t capacity);
// Changes the script only.
ROOK_RECORDER_API void RookRecorderSetScript(const RookRecorderScript* script);
// Copies the journal, lines ended by "\n", into buffer (cut to capacity - 1 and terminated);
// gives the journal's full length.
ROOK_RECORDER_API uint32_t RookRecorderJournal(char* buffer, uint32_t capacity);
// Objects created and not yet released.
ROOK_RECORDER_API uint32_t RookRecorderLiveObjects();
}

// The journal as lines.
inline std::vector<std::string> RookRecorderLines() {
  std::string text(RookRecorderJournal(nullptr, 0) + 1, '\0');
  text.resize(RookRecorderJournal(&text[0], static_cast<uint32_t>(text.size())));
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// How the journal names an observer.
inline std::string RookRecorderObserverName(const void* observer) {
  return "observer@" + std::to_string(reinterpret_cast<uintptr_t>(observer));
}

#endif  // SABLE_TESTS_DOUBLES_ROOK_RECORDER_H
