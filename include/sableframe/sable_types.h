// The host's contract, common part: wide text, result codes, export and interface macros.
#ifndef SABLEFRAME_SABLE_TYPES_H
#define SABLEFRAME_SABLE_TYPES_H

#include <stdint.h>

// Wide text is UTF-16 on every platform: wchar_t is 16 bits on Windows only.
#if defined(_WIN32)
typedef wchar_t SableWChar;
#else
typedef char16_t SableWChar;
#endif

// A wide text literal of the SableWChar type: SABLE_WIDE("PRODUCT").
#if defined(_WIN32)
#define SABLE_WIDE_(s) L##s
#else
#define SABLE_WIDE_(s) u##s
#endif
#define SABLE_WIDE(s) SABLE_WIDE_(s)

// Results in HRESULT form: 0 success, negative failure.
typedef int32_t SableResult;

#define SABLE_S_OK ((SableResult)0)
#define SABLE_E_NOTIMPL ((SableResult)0x80004001u)
#define SABLE_E_POINTER ((SableResult)0x80004003u)
#define SABLE_ERROR_LOG_OPEN ((SableResult)0x80048001u)
#define SABLE_ERROR_CREATE_PORT_OBJECT ((SableResult)0x80048003u)
#define SABLE_ERROR_SUBSCRIBE_OBSERVER ((SableResult)0x80048004u)
#define SABLE_ERROR_PREPARE_FILES ((SableResult)0x80048005u)
#define SABLE_ERROR_OUT_OF_MEMORY ((SableResult)0x80048006u)
#define SABLE_ERROR_PORT_NOT_SUBSCRIBED ((SableResult)0x80046001u)

// Exported factories: C linkage, the default (cdecl) convention, undecorated names.
#if defined(_WIN32)
#define SABLE_EXPORT __declspec(dllexport)
#define SABLE_IMPORT __declspec(dllimport)
#else
#define SABLE_EXPORT __attribute__((visibility("default")))
#define SABLE_IMPORT
#endif

// The convention of member functions as a host calls them through raw vtable slots: thiscall
// on 32-bit Windows (this in ECX), the default elsewhere.
#if defined(_WIN32) && defined(__i386__) && defined(__GNUC__)
#define SABLE_THISCALL __attribute__((thiscall))
#elif defined(_WIN32) && defined(_M_IX86)
#define SABLE_THISCALL __thiscall
#else
#define SABLE_THISCALL
#endif

#ifdef __cplusplus
// Slot 0 of every interface is one vtable entry on every compiler. MSVC (and clang in its MSVC
// mode, which defines _MSC_VER) gives a virtual destructor one entry, its deleting destructor, so
// there slot 0 is the host's own virtual destructor. GCC and Clang otherwise give it two, so under
// them slot 0 is a single function of the deleting destructor's shape: it destroys the object and
// frees it when bit 0 of flags is set. The C++ destructor is then protected and non-virtual.
// No interface operation returns a struct by value: MSVC returns one through a hidden pointer.
#if defined(_MSC_VER)
#define SABLE_INTERFACE_SLOT0(Name) \
 public:                            \
  virtual ~Name() {}
#else
#define SABLE_INTERFACE_SLOT0(Name)                                   \
 public:                                                              \
  virtual void* DeletingDestructor(unsigned int flags) noexcept = 0; \
                                                                      \
 protected:                                                           \
  ~Name() = default;                                                  \
                                                                      \
 public:
#endif

// Implements slot 0 in a concrete class: under GCC and Clang the deleting destructor's shape.
#if defined(_MSC_VER)
#define SABLE_IMPLEMENT_SLOT0(Name)
#else
#define SABLE_IMPLEMENT_SLOT0(Name)                              \
  void* DeletingDestructor(unsigned int flags) noexcept override { \
    this->~Name();                                                \
    if (flags & 1u) ::operator delete(this);                      \
    return this;                                                  \
  }
#endif
#endif  // __cplusplus

#endif  // SABLEFRAME_SABLE_TYPES_H
