// The console window behind a standard handle.
#include "platform/console.h"

#include <windows.h>

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
// Supplied for SDK headers that lack the name; the guard keeps a header's own definition.
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace sable {
namespace {

// Each query here fetches its handle anew, so a stream redirected by SetStdHandle is seen at the
// next call. The handle is borrowed from the process and must not be closed.
HANDLE Handle(StandardStream stream) {
  return GetStdHandle(stream == StandardStream::kOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

}  // namespace

bool IsTerminal(StandardStream stream) {
  DWORD mode = 0;
  const HANDLE handle = Handle(stream);
  // GetConsoleMode fails for files and pipes, which is how redirected output is told from a
  // console.
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

bool EnableTerminalSequences(StandardStream stream) {
  const HANDLE handle = Handle(stream);
  DWORD mode = 0;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || GetConsoleMode(handle, &mode) == 0) return false;
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
  // Consoles before Windows 10 refuse the flag; the caller then falls back to plain lines.
  return SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int TerminalColumns(StandardStream stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(Handle(stream), &info) == 0) return 0;
  // The window's edges are inclusive: Left 0 and Right 79 give 80 columns. The scroll buffer may
  // be larger.
  return info.srWindow.Right - info.srWindow.Left + 1;
}

int TerminalRows(StandardStream stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(Handle(stream), &info) == 0) return 0;
  return info.srWindow.Bottom - info.srWindow.Top + 1;
}

}  // namespace sable
