// The MSVC-ABI RookPlatform double in place of the simulator: the library loads it, and every
// call it makes arrives at the right slot with its arguments, as the double's traces show. The
// host is built for the MSVC ABI too, so the double's callbacks reach an MSVC-built observer.
#include "demo_files.h"
#include "msvc_runtime.h"
#include "sableframe/operation_observer.h"
#include "sableframe/rook_file_info.h"
#include "sableframe/sable_framework.h"

extern "C" __declspec(dllimport) const char* RookDoubleTrace(uint32_t serial);

namespace {

msvc::DemoFiles demo;

// An image in the host's own memory, handed over in a descriptor the host writes itself.
constexpr uint32_t kExtraBytes = 64;
char extraImage[kExtraBytes];

void CopyWide(SableWChar* field, size_t capacity, const wchar_t* text) {
  size_t n = 0;
  for (; text[n] != 0 && n + 1 < capacity; ++n) field[n] = text[n];
  field[n] = 0;
}

class CountingObserver : public OperationObserver {
 public:
  explicit CountingObserver(uint32_t port) : port_(port) {}
  ~CountingObserver() override {}

  int32_t OnDownloadBegin(uint32_t port, uint32_t fileCount, uint64_t totalBytes) noexcept override {
    Expect(port == port_ && fileCount == 4 && totalBytes == msvc::kFdlBytes + msvc::kKernelBytes + kExtraBytes);
    ++begins;
    return 0;
  }
  int32_t OnFileProgress(uint32_t port, uint32_t fileIndex, uint32_t doneBytes, uint32_t fileBytes) noexcept override {
    Expect(port == port_ && fileIndex != 2 && fileIndex < 4 && doneBytes == fileBytes);
    ++progressCalls;
    return 0;
  }
  int32_t OnFileEnd(uint32_t port, uint32_t fileIndex, int32_t result) noexcept override {
    Expect(port == port_ && fileIndex < 4 && result == 0);
    ++fileEnds;
    return 0;
  }
  int32_t OnDownloadEnd(uint32_t port, int32_t result) noexcept override {
    Expect(port == port_ && result == 0);
    ++ends;
    return 0;
  }
  int32_t OnMessage(uint32_t port, const SableWChar* message) noexcept override {
    Expect(port == port_ && msvc::WideEqual(message, L"double: file"));
    ++messages;
    return 0;
  }
  // The final call adds a descriptor written here, at the layout the library reads.
  int32_t OnFilePrepare(uint32_t port, const SableWChar*, const SableWChar* fileName, const SchemeFile*,
                        RookFileInfo* buffer, uint32_t* count, int32_t* provided) noexcept override {
    Expect(port == port_ && *count == 0 && *provided == 0);
    ++prepares;
    if (fileName == nullptr) {
      RookFileInfo& extra = buffer[0];
      extra.imageSize = kExtraBytes;
      extra.baseAddress = 0x400000;
      extra.image = extraImage;
      CopyWide(extra.type, SABLE_TEXT_FIELD, L"CODE");
      CopyWide(extra.filePath, SABLE_TEXT_FIELD, L"host-memory");
      CopyWide(extra.id, SABLE_TEXT_FIELD, L"Extra");
      CopyWide(extra.blockId, 36, L"extra");
      *count = 1;
      *provided = 1;
    }
    return 0;
  }

  uint32_t begins = 0, progressCalls = 0, fileEnds = 0, ends = 0, messages = 0, prepares = 0, wrong = 0;

 private:
  void Expect(bool passed) { wrong += passed ? 0 : 1; }
  uint32_t port_;
};

// Compares a trace with the expected text and prints both when they differ.
void CheckTrace(uint32_t serial, const char* expected) {
  const char* trace = RookDoubleTrace(serial);
  size_t i = 0;
  while (trace[i] != '\0' && trace[i] == expected[i]) ++i;
  const bool same = trace[i] == expected[i];
  MSVC_CHECK(same);
  if (!same) {
    msvc::Print("object ");
    msvc::PrintNumber(serial);
    msvc::Print(" received:\n");
    msvc::Print(trace);
    msvc::Print("expected:\n");
    msvc::Print(expected);
  }
}

// The descriptor lines of Start: ID, Type, block id, Base, size, region, byte sum, input file;
// the last is the host's own.
void AppendFiles(char* out, size_t capacity) {
  struct Part {
    const char* text;
    uint32_t number;
  };
  const Part parts[] = {
      {"  file FDL FDL fdl 0x00005000 size 4096 region 0 sum ", msvc::ByteSum(demo.fdl, msvc::kFdlBytes)},
      {" from fdl.bin\n  file Kernel CODE kernel 0x00100000 size 20000 region 0 sum ",
       msvc::ByteSum(demo.kernel, msvc::kKernelBytes)},
      {" from kernel.bin\n  file Cache EraseFlash cache 0x00300000 size 0 region 4096 sum 0 from erase-cache\n"
       "  file Extra CODE extra 0x00400000 size 64 region 0 sum ",
       msvc::ByteSum(extraImage, kExtraBytes)},
      {" from host-memory\n", 0xFFFFFFFFu},
  };
  size_t at = 0;
  while (out[at] != '\0') ++at;
  for (const Part& part : parts) {
    for (const char* p = part.text; *p != '\0' && at + 1 < capacity; ++p) out[at++] = *p;
    if (part.number != 0xFFFFFFFFu) {
      char digits[12];
      int d = 11;
      digits[d] = '\0';
      uint32_t value = part.number;
      do {
        digits[--d] = static_cast<char>('0' + value % 10);
        value /= 10;
      } while (value != 0);
      for (const char* p = digits + d; *p != '\0' && at + 1 < capacity; ++p) out[at++] = *p;
    }
  }
  out[at] = '\0';
}

void Append(char* out, size_t capacity, const char* text) {
  size_t at = 0;
  while (out[at] != '\0') ++at;
  while (*text != '\0' && at + 1 < capacity) out[at++] = *text++;
  out[at] = '\0';
}

char expected[4096];

void Expect(const char* head, bool withFiles, const char* tail) {
  expected[0] = '\0';
  Append(expected, sizeof expected, head);
  if (withFiles) AppendFiles(expected, sizeof expected);
  Append(expected, sizeof expected, tail);
}

}  // namespace

extern "C" void mainCRTStartup() {
  MSVC_CHECK(msvc::WriteDemoFiles(demo));
  for (uint32_t i = 0; i < kExtraBytes; ++i) extraImage[i] = static_cast<char>(200 + i);

  SableFramework* framework = nullptr;
  MSVC_CHECK(CreateSableFramework(&framework) == 1 && framework != nullptr);
  if (framework == nullptr) ExitProcess(msvc::Summary("msvc_rook_host"));
  const int32_t property0 = 100, property1 = 11, property3 = 33;
  MSVC_CHECK(framework->SetProperty(kSablePropertyApply0, &property0) == SABLE_S_OK);
  MSVC_CHECK(framework->SetProperty(kSablePropertyApply1, &property1) == SABLE_S_OK);
  MSVC_CHECK(framework->SetProperty(kSablePropertyApply3, &property3) == SABLE_S_OK);
  MSVC_CHECK(framework->SetProperty(kSablePropertyResolve4, L"0x40") == SABLE_S_OK);

  CountingObserver* observers[3] = {new CountingObserver(1), new CountingObserver(2), new CountingObserver(3)};
  for (uint32_t i = 0; i < 3; ++i) {
    MSVC_CHECK(framework->SubscribeOperationObserver(i + 1, observers[i], 0) == SABLE_S_OK);
  }
  // The double reports the whole download before Start returns, and gives port * 10; it refuses
  // port 3's files.
  MSVC_CHECK(framework->StartOperation(L"Demo", demo.inputs, 3, 1, 2, 1, 3, 4, 5) == 10);
  MSVC_CHECK(framework->StartOperation(L"Demo", demo.inputs, 3, -1, -2, 2, -3, -4, -5) == 20);
  MSVC_CHECK(framework->StartOperation(L"Demo", demo.inputs, 3, 0, 0, 3, 0, 0, 0) ==
             static_cast<SableResult>(0x80070057u));
  void* resolved = nullptr;
  MSVC_CHECK(framework->GetProperty(kSablePropertyResolved5, &resolved) == SABLE_S_OK &&
             *static_cast<int32_t*>(resolved) == 0x1234);
  for (uint32_t i = 0; i < 2; ++i) {
    const CountingObserver& o = *observers[i];
    MSVC_CHECK(o.begins == 1 && o.progressCalls == 3 && o.fileEnds == 4 && o.ends == 1 && o.messages == 4);
    MSVC_CHECK(o.wrong == 0);
  }
  MSVC_CHECK(observers[0]->prepares == 4 && observers[1]->prepares == 0);
  MSVC_CHECK(observers[2]->begins == 0 && observers[2]->wrong == 0);

  MSVC_CHECK(framework->ForwardToPortA(1, 41) == 42);
  MSVC_CHECK(framework->ForwardToPortB(2, 21) == 42);
  MSVC_CHECK(framework->StopOperation(1) == SABLE_S_OK);
  MSVC_CHECK(framework->EndOperations() == SABLE_S_OK);
  MSVC_CHECK(framework->Release() == SABLE_S_OK);

  Expect("Create\nSubscribe 0 port 1\nApplyProperty1 11\nApplyProperty3 33\nSetTextValue 0 PRODUCT Demo\n"
         "ResolveProperty4 0x40\nStart 4 1 2 port 1 3 4 5\n",
         true,
         "ApplyProperty0 100\nRequestA 41\nStop\nUnsubscribe 1001\nStop\nUnsubscribe 1001\nDestroy\n");
  CheckTrace(1, expected);
  Expect("Create\nSubscribe 0 port 2\nApplyProperty1 11\nApplyProperty3 33\nSetTextValue 0 PRODUCT Demo\n"
         "ResolveProperty4 0x40\nStart 4 -1 -2 port 2 -3 -4 -5\n",
         true, "ApplyProperty0 100\nRequestB 21\nStop\nUnsubscribe 1002\nDestroy\n");
  CheckTrace(2, expected);
  // A refused start unsubscribes the observer at once and applies no property 0.
  Expect("Create\nSubscribe 0 port 3\nApplyProperty1 11\nApplyProperty3 33\nSetTextValue 0 PRODUCT Demo\n"
         "ResolveProperty4 0x40\nStart 4 0 0 port 3 0 0 0\n",
         true, "  refused\nUnsubscribe 1003\nStop\nUnsubscribe 1003\nDestroy\n");
  CheckTrace(3, expected);
  MSVC_CHECK(RookDoubleTrace(4)[0] == '\0');

  for (CountingObserver* observer : observers) delete static_cast<OperationObserver*>(observer);
  ExitProcess(msvc::Summary("msvc_rook_host"));
}
