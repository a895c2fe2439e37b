// The little a program built for the MSVC ABI without any C runtime needs: the few Win32
// functions it calls, allocation over the process heap, console output, files and checks.
//
// These programs are compiled by clang for i686-pc-windows-msvc and linked by lld-link against
// mingw-w64's import libraries. No C or C++ library headers exist for that target, so the Win32
// functions are declared here by hand. Globals must have no constructors: nothing runs them.
#ifndef SABLE_TESTS_MSVC_MSVC_RUNTIME_H
#define SABLE_TESTS_MSVC_MSVC_RUNTIME_H

#include <stddef.h>
#include <stdint.h>

extern "C" {
// Defined in msvc_runtime.cpp: the compiler lowers copies and zero-fills to them.
void* memset(void* destination, int value, size_t bytes);
void* memcpy(void* destination, const void* source, size_t bytes);

typedef void* WinHandle;
#define WIN_IMPORT __declspec(dllimport)
#define WIN_API __stdcall
WIN_IMPORT WinHandle WIN_API GetProcessHeap();
WIN_IMPORT void* WIN_API HeapAlloc(WinHandle heap, unsigned long flags, size_t bytes);
WIN_IMPORT int WIN_API HeapFree(WinHandle heap, unsigned long flags, void* memory);
WIN_IMPORT __declspec(noreturn) void WIN_API ExitProcess(unsigned int code);
WIN_IMPORT WinHandle WIN_API GetStdHandle(unsigned long which);
WIN_IMPORT int WIN_API WriteFile(WinHandle file, const void* data, unsigned long bytes, unsigned long* written, void* overlapped);
WIN_IMPORT int WIN_API ReadFile(WinHandle file, void* data, unsigned long bytes, unsigned long* read, void* overlapped);
WIN_IMPORT WinHandle WIN_API CreateFileW(const wchar_t* name, unsigned long access, unsigned long share, void* security,
                              unsigned long disposition, unsigned long flags, WinHandle templateFile);
WIN_IMPORT int WIN_API CloseHandle(WinHandle handle);
WIN_IMPORT unsigned long WIN_API GetModuleFileNameW(WinHandle module, wchar_t* buffer, unsigned long capacity);
WIN_IMPORT int WIN_API CreateDirectoryW(const wchar_t* name, void* security);
WIN_IMPORT void WIN_API Sleep(unsigned long milliseconds);
WIN_IMPORT unsigned long WIN_API GetTickCount();
#undef WIN_API
#undef WIN_IMPORT
}

namespace msvc {

// Console output, ASCII.
void Print(const char* text);
void PrintNumber(uint32_t value);
void PrintWide(const wchar_t* text);

// A check that counts; a failed one prints where it is.
void Check(bool passed, const char* what, int line);
#define MSVC_CHECK(condition) ::msvc::Check((condition), #condition, __LINE__)
// Prints the closing line the test is judged by and gives the process's exit status.
unsigned int Summary(const char* program);

// Text helpers over wide and narrow text.
size_t WideLength(const wchar_t* text);
bool WideEqual(const wchar_t* a, const wchar_t* b);
bool WideEndsWith(const wchar_t* text, const wchar_t* suffix);
bool Contains(const char* text, const char* part);
// Appends source to a buffer of capacity units (always terminated).
void WideAppend(wchar_t* buffer, size_t capacity, const wchar_t* source);

// The folder of this executable, with a trailing backslash.
void ProgramFolder(wchar_t* buffer, size_t capacity);
// Writes bytes as the whole file; true on success.
bool WriteWholeFile(const wchar_t* path, const void* data, uint32_t bytes);
// Reads at most capacity - 1 bytes of a file and terminates them; the bytes read, or -1.
int32_t ReadWholeFile(const wchar_t* path, char* buffer, uint32_t capacity);

}  // namespace msvc

#endif  // SABLE_TESTS_MSVC_MSVC_RUNTIME_H
