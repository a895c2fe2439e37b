// A serial line through CreateFileW, a DCB and COMMTIMEOUTS; no sharing makes it exclusive.
#include "platform/serial_line.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cwchar>

namespace sable {
namespace {

// Drives one serial port through a single handle: Open takes it exclusively, SetLine sets speed
// and framing, Read and Write move bytes, and Close or the destructor gives it back. SetLine, Read
// and Write refuse to work on a line that is not open. Failures are told by the return value, with
// a readable text put in the caller's string if one was passed. Read remembers the wait it last
// installed on the handle, so that repeated reads with the same timeout skip a system call.
std::string SystemError(const char* what, DWORD error) {
  char text[256] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                                 sizeof(text), nullptr);
  std::string words(text, n);
  // System messages end in a full stop and a line break; trimming them lets the code follow, as in
  // "CreateFile: Access is denied (error 5)". With no message the text is "CreateFile: error 5".
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ' || words.back() == '.')) {
    words.pop_back();
  }
  char code[32];
  std::snprintf(code, sizeof(code), "error %lu", static_cast<unsigned long>(error));
  return std::string(what) + ": " + (words.empty() ? std::string(code) : words + " (" + code + ")");
}

void Say(std::string* text, std::string value) {
  if (text != nullptr) *text = std::move(value);
}

HANDLE Handle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

SerialLine::~SerialLine() { Close(); }

SerialOpen SerialLine::Open(const WString& name, std::string* problem) {
  // The port is opened without sharing, so an old handle to the same port would make the new open
  // fail.
  Close();
  // "COM12" alone names no file: only the device namespace reaches ports above 9.
  WString path = name;
  // "com12" becomes "\\.\com12"; a name that already holds a backslash is used as given.
  if (path.size() > 3 && _wcsnicmp(path.c_str(), L"COM", 3) == 0 && path.find(L'\\') == WString::npos) {
    path = L"\\\\.\\" + path;
  }
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // Saved first, because the calls that build the text may change the thread's last error.
    const DWORD error = GetLastError();
    Say(problem, SystemError("CreateFile", error));
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) return SerialOpen::kInUse;
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? SerialOpen::kNotFound : SerialOpen::kFailed;
  }
  handle_ = reinterpret_cast<intptr_t>(file);
  // Forgets the wait set on an earlier handle; otherwise a reopened line read with the same
  // timeout would skip SetCommTimeouts.
  readTimeoutMs_ = 0xFFFFFFFFu;
  return SerialOpen::kOpened;
}

bool SerialLine::SetLine(uint32_t baud, SerialParity parity, std::string*, std::string* problem) {
  if (!IsOpen()) return Say(problem, "the line is not open"), false;
  DCB dcb{};
  dcb.DCBlength = sizeof(dcb);
  // Starts from the driver's current state, so the fields not set below keep their values.
  if (!GetCommState(Handle(handle_), &dcb)) return Say(problem, SystemError("GetCommState", GetLastError())), false;
  dcb.BaudRate = baud;
  dcb.ByteSize = 8;
  dcb.StopBits = ONESTOPBIT;
  // Parity picks the kind of parity bit and fParity turns checking on, so the two change together.
  // A parity other than kEven gives none.
  dcb.Parity = parity == SerialParity::kEven ? EVENPARITY : NOPARITY;
  dcb.fParity = parity == SerialParity::kEven ? TRUE : FALSE;
  dcb.fBinary = TRUE;
  // No flow control and no byte replacement: 0x11 and 0x13 (XON and XOFF) and zero bytes pass
  // through as data.
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  if (!SetCommState(Handle(handle_), &dcb)) {
    const DWORD error = GetLastError();
    std::string text = SystemError("SetCommState", error);
    if (parity == SerialParity::kEven) text += "; a link that cannot carry parity needs Parity=none";
    return Say(problem, text), false;
  }
  // Drops bytes that were queued under the previous settings.
  PurgeComm(Handle(handle_), PURGE_RXCLEAR | PURGE_TXCLEAR);
  return true;
}

// Returns the number of bytes read, 0 when none came in time, or -1 on failure.
long SerialLine::Read(unsigned char* bytes, size_t size, uint32_t timeoutMs, std::string* problem) {
  if (!IsOpen()) return Say(problem, "the line is not open"), -1;
  if (timeoutMs == 0) timeoutMs = 1;  // 0 with these settings would mean "wait for ever"
  if (timeoutMs != readTimeoutMs_) {
    // Return at once with what has arrived, else wait up to the constant for the first byte.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = timeoutMs;
    timeouts.WriteTotalTimeoutMultiplier = 1;
    timeouts.WriteTotalTimeoutConstant = 2000;
    if (!SetCommTimeouts(Handle(handle_), &timeouts)) {
      return Say(problem, SystemError("SetCommTimeouts", GetLastError())), -1;
    }
    // Remembered only after success, so a failed call is tried again by the next Read.
    readTimeoutMs_ = timeoutMs;
  }
  DWORD n = 0;
  // One call takes at most 65536 bytes: a request for 100000 may return fewer even when more are
  // waiting, so callers go by the returned count.
  const DWORD wanted = size > 0x10000 ? 0x10000 : static_cast<DWORD>(size);
  if (!ReadFile(Handle(handle_), bytes, wanted, &n, nullptr)) {
    return Say(problem, SystemError("ReadFile", GetLastError())), -1;
  }
  return static_cast<long>(n);
}

// A false result may come after part of the bytes has gone out; how many is not reported.
bool SerialLine::Write(const unsigned char* bytes, size_t size, uint32_t timeoutMs, std::string* problem) {
  if (!IsOpen()) return Say(problem, "the line is not open"), false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  size_t done = 0;
  while (done < size) {
    DWORD n = 0;
    if (!WriteFile(Handle(handle_), bytes + done, static_cast<DWORD>(size - done), &n, nullptr)) {
      return Say(problem, SystemError("WriteFile", GetLastError())), false;
    }
    done += n;
    // Looked at only between writes, so even a timeout of 0 makes one attempt, and a WriteFile in
    // progress is not cut short. If 4 of 10 bytes were taken in time, the next round offers the
    // other 6.
    if (done < size && std::chrono::steady_clock::now() >= deadline) {
      return Say(problem, "the line takes no more bytes"), false;
    }
  }
  return true;
}

void SerialLine::DiscardInput() {
  if (IsOpen()) PurgeComm(Handle(handle_), PURGE_RXCLEAR);
}

void SerialLine::Close() {
  if (!IsOpen()) return;
  CloseHandle(Handle(handle_));
  // Marks the line closed, so a second Close, or the destructor after it, does not close the
  // handle twice.
  handle_ = kNoHandle;
}

}  // namespace sable

namespace sable {

// Port 12 gives "\\.\COM12", which Open uses unchanged because it holds a backslash.
WString DefaultSerialLineName(uint32_t port) {
  return WString(L"\\\\.\\COM") + std::to_wstring(port);
}

}  // namespace sable
