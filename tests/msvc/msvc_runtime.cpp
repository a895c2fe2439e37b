// The runtime pieces the compiler expects from a C library, and the helpers of msvc_runtime.h.
#include "msvc_runtime.h"

// The compiler lowers copies and zero-fills to these, and pure virtual slots point at _purecall.
extern "C" {
void* memset(void* destination, int value, size_t bytes) {
  unsigned char* out = static_cast<unsigned char*>(destination);
  for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<unsigned char>(value);
  return destination;
}

void* memcpy(void* destination, const void* source, size_t bytes) {
  unsigned char* out = static_cast<unsigned char*>(destination);
  const unsigned char* in = static_cast<const unsigned char*>(source);
  for (size_t i = 0; i < bytes; ++i) out[i] = in[i];
  return destination;
}

int _purecall() {
  msvc::Print("pure virtual call\n");
  ExitProcess(3);
}
}

// The deleting destructor of a class with a virtual destructor calls the unsized delete.
void* operator new(size_t bytes) { return HeapAlloc(GetProcessHeap(), 0, bytes ? bytes : 1); }
void* operator new[](size_t bytes) { return operator new(bytes); }
void operator delete(void* memory) noexcept {
  if (memory != nullptr) HeapFree(GetProcessHeap(), 0, memory);
}
void operator delete[](void* memory) noexcept { operator delete(memory); }
void operator delete(void* memory, size_t) noexcept { operator delete(memory); }
void operator delete[](void* memory, size_t) noexcept { operator delete(memory); }

namespace msvc {
namespace {

constexpr unsigned long kStdOutput = static_cast<unsigned long>(-11);
constexpr unsigned long kGenericRead = 0x80000000ul;
constexpr unsigned long kGenericWrite = 0x40000000ul;
constexpr unsigned long kCreateAlways = 2;
constexpr unsigned long kOpenExisting = 3;
constexpr unsigned long kShareRead = 1;
constexpr unsigned long kShareWrite = 2;
WinHandle const kInvalidHandle = reinterpret_cast<WinHandle>(-1);

uint32_t checksRun;
uint32_t checksFailed;

}  // namespace

void Print(const char* text) {
  size_t length = 0;
  while (text[length] != '\0') ++length;
  unsigned long written = 0;
  WriteFile(GetStdHandle(kStdOutput), text, static_cast<unsigned long>(length), &written, nullptr);
}

void PrintNumber(uint32_t value) {
  char digits[12];
  int at = 11;
  digits[at] = '\0';
  do {
    digits[--at] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  Print(digits + at);
}

void PrintWide(const wchar_t* text) {
  char line[512];
  size_t n = 0;
  for (; text[n] != 0 && n + 1 < sizeof line; ++n) line[n] = text[n] < 128 ? static_cast<char>(text[n]) : '?';
  line[n] = '\0';
  Print(line);
}

void Check(bool passed, const char* what, int line) {
  ++checksRun;
  if (passed) return;
  ++checksFailed;
  Print("FAILED at line ");
  PrintNumber(static_cast<uint32_t>(line));
  Print(": ");
  Print(what);
  Print("\n");
}

unsigned int Summary(const char* program) {
  Print(program);
  if (checksFailed == 0) {
    Print(": all ");
    PrintNumber(checksRun);
    Print(" checks passed\n");
    return 0;
  }
  Print(": ");
  PrintNumber(checksFailed);
  Print(" of ");
  PrintNumber(checksRun);
  Print(" checks failed\n");
  return 1;
}

size_t WideLength(const wchar_t* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

bool WideEqual(const wchar_t* a, const wchar_t* b) {
  if (a == nullptr || b == nullptr) return a == b;
  while (*a != 0 && *a == *b) ++a, ++b;
  return *a == *b;
}

bool WideEndsWith(const wchar_t* text, const wchar_t* suffix) {
  if (text == nullptr) return false;
  const size_t length = WideLength(text);
  const size_t tail = WideLength(suffix);
  return length >= tail && WideEqual(text + (length - tail), suffix);
}

bool Contains(const char* text, const char* part) {
  for (; *text != '\0'; ++text) {
    size_t n = 0;
    while (part[n] != '\0' && text[n] == part[n]) ++n;
    if (part[n] == '\0') return true;
  }
  return *part == '\0';
}

void WideAppend(wchar_t* buffer, size_t capacity, const wchar_t* source) {
  size_t at = WideLength(buffer);
  while (*source != 0 && at + 1 < capacity) buffer[at++] = *source++;
  buffer[at] = 0;
}

void ProgramFolder(wchar_t* buffer, size_t capacity) {
  const unsigned long length = GetModuleFileNameW(nullptr, buffer, static_cast<unsigned long>(capacity));
  size_t cut = 0;
  for (size_t i = 0; i < length; ++i) {
    if (buffer[i] == L'\\' || buffer[i] == L'/') cut = i + 1;
  }
  buffer[cut] = 0;
}

bool WriteWholeFile(const wchar_t* path, const void* data, uint32_t bytes) {
  WinHandle file = CreateFileW(path, kGenericWrite, 0, nullptr, kCreateAlways, 0, nullptr);
  if (file == kInvalidHandle) return false;
  unsigned long written = 0;
  const bool ok = WriteFile(file, data, bytes, &written, nullptr) != 0 && written == bytes;
  CloseHandle(file);
  return ok;
}

int32_t ReadWholeFile(const wchar_t* path, char* buffer, uint32_t capacity) {
  WinHandle file = CreateFileW(path, kGenericRead, kShareRead | kShareWrite, nullptr, kOpenExisting, 0, nullptr);
  if (file == kInvalidHandle) return -1;
  uint32_t total = 0;
  unsigned long read = 0;
  while (total + 1 < capacity && ReadFile(file, buffer + total, capacity - 1 - total, &read, nullptr) != 0 &&
         read > 0) {
    total += read;
  }
  CloseHandle(file);
  buffer[total] = '\0';
  return static_cast<int32_t>(total);
}

}  // namespace msvc
