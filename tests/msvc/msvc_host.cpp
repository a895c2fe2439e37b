// A host built for the MSVC ABI, as a production tool on Windows would be: the public headers in
// that mode, an observer that is an ordinary class with a virtual destructor first, and the
// library through its MSVC import library. It reads the configuration through the parser,
// checks records at their documented offsets, and downloads to several simulated ports.
#include "demo_files.h"
#include "msvc_runtime.h"
#include "sableframe/config_records.h"
#include "sableframe/operation_observer.h"
#include "sableframe/port_record.h"
#include "sableframe/rook_simulator.h"
#include "sableframe/xml_config_parse.h"

namespace {

constexpr uint32_t kPorts = 4;
constexpr uint32_t kBlockBytes = 0x2000;  // property 4, resolved by the simulator
using msvc::kFdlBytes;
using msvc::kKernelBytes;

msvc::DemoFiles demo;

// A field of a record read at its documented byte offset, not through the struct.
template <typename T>
T At(const void* record, uint32_t offset) {
  T value;
  memcpy(&value, static_cast<const char*>(record) + offset, sizeof value);
  return value;
}
const wchar_t* TextAt(const void* record, uint32_t offset) {
  return reinterpret_cast<const wchar_t*>(static_cast<const char*>(record) + offset);
}

uint32_t Load(const volatile uint32_t& value) { return __atomic_load_n(&value, __ATOMIC_SEQ_CST); }
void Bump(volatile uint32_t& value) { __atomic_fetch_add(&value, 1u, __ATOMIC_SEQ_CST); }

uint32_t observersDestroyed;

// The way an MSVC host writes an observer: a class of its own, the destructor first.
class HostObserver : public OperationObserver {
 public:
  explicit HostObserver(uint32_t port) : port_(port) {}
  ~HostObserver() override { ++observersDestroyed; }

  int32_t OnDownloadBegin(uint32_t port, uint32_t fileCount, uint64_t totalBytes) noexcept override {
    if (port != port_ || fileCount != 3 || totalBytes != kFdlBytes + kKernelBytes) Bump(wrongArguments);
    Bump(begins);
    return 0;
  }
  int32_t OnFileProgress(uint32_t port, uint32_t fileIndex, uint32_t doneBytes, uint32_t fileBytes) noexcept override {
    if (port != port_ || fileIndex > 1 || doneBytes > fileBytes) Bump(wrongArguments);
    Bump(progressCalls);
    return 0;
  }
  int32_t OnFileEnd(uint32_t port, uint32_t fileIndex, int32_t result) noexcept override {
    if (port != port_ || fileIndex > 2 || result != 0) Bump(wrongArguments);
    Bump(fileEnds);
    return 0;
  }
  int32_t OnDownloadEnd(uint32_t port, int32_t result) noexcept override {
    if (port != port_) Bump(wrongArguments);
    __atomic_store_n(&endResult, static_cast<uint32_t>(result), __ATOMIC_SEQ_CST);
    Bump(ends);
    return 0;
  }
  int32_t OnMessage(uint32_t port, const SableWChar* message) noexcept override {
    if (port != port_ || message == nullptr) Bump(wrongArguments);
    Bump(messages);
    return 0;
  }
  int32_t OnFilePrepare(uint32_t port, const SableWChar* productName, const SableWChar* fileName,
                        const SchemeFile* scheme, RookFileInfo* buffer, uint32_t* count,
                        int32_t* provided) noexcept override {
    const bool final = fileName == nullptr;
    if (port != port_ || !msvc::WideEqual(productName, L"Demo") || buffer == nullptr || count == nullptr ||
        provided == nullptr || *count != 0 || *provided != 0 || final != (scheme == nullptr)) {
      Bump(wrongArguments);
    } else if (!final) {
      // The scheme record as the library laid it out: Flag at 1040, the first block's Base at 1044.
      const wchar_t* id = TextAt(scheme, 0);
      const bool fdl = msvc::WideEqual(id, L"FDL");
      if (fdl && (At<int32_t>(scheme, 1040) != 1 || At<uint32_t>(scheme, 1044) != 0x5000 ||
                  !msvc::WideEndsWith(fileName, L"fdl.bin"))) {
        Bump(wrongArguments);
      }
    }
    Bump(final ? finalPrepares : filePrepares);
    return 0;
  }

  volatile uint32_t begins = 0, progressCalls = 0, fileEnds = 0, ends = 0, messages = 0;
  volatile uint32_t endResult = 0xFFFFFFFFu, filePrepares = 0, finalPrepares = 0, wrongArguments = 0;

 private:
  uint32_t port_;
};

bool WaitForEnds(HostObserver** observers, uint32_t count, uint32_t endsEach) {
  const unsigned long start = GetTickCount();
  for (;;) {
    uint32_t done = 0;
    for (uint32_t i = 0; i < count; ++i) done += Load(observers[i]->ends) >= endsEach ? 1 : 0;
    if (done == count) return true;
    if (GetTickCount() - start > 20000) return false;
    Sleep(10);
  }
}

void CheckParser(const wchar_t* configPath) {
  XmlConfigParse* parser = nullptr;
  MSVC_CHECK(CreateXmlConfigParse(&parser) == 1 && parser != nullptr);
  if (parser == nullptr) return;
  MSVC_CHECK(parser->LoadConfig(configPath, 0) == 1);
  MSVC_CHECK(parser->GetProductCount() == 2);
  MSVC_CHECK(msvc::WideEqual(parser->GetPacProductName(), L""));
  SableWChar names[64] = {};
  uint32_t length = 0;
  parser->GetProductNames(names, 64, &length);
  MSVC_CHECK(msvc::WideEqual(names, L"Other;Demo;") && length == 11);
  MSVC_CHECK(parser->FindProduct(L"Missing") == nullptr);

  const ProductInfo* product = parser->FindProduct(L"Demo");
  MSVC_CHECK(product != nullptr);
  if (product != nullptr) {
    MSVC_CHECK(msvc::WideEqual(TextAt(product, 0), L"Demo"));
    MSVC_CHECK(At<int32_t>(product, 524) == 3);     // fileCount
    MSVC_CHECK(At<int32_t>(product, 528) == 7);     // FlashTypeID
    MSVC_CHECK(At<int32_t>(product, 532) == 3);     // Mode
    MSVC_CHECK(msvc::WideEqual(TextAt(product, 556), L"MSVC host"));  // ProductComment
    MSVC_CHECK(At<int32_t>(product, 1116) == 1);    // partitionCount
    const void* partition = At<const void*>(product, 1112);
    MSVC_CHECK(partition != nullptr && msvc::WideEqual(TextAt(partition, 0), L"boot") &&
               At<uint32_t>(partition, 72) == 0x100000);
    const char* files = At<const char*>(product, 520);
    MSVC_CHECK(files != nullptr && files == reinterpret_cast<const char*>(product->files));
    if (files != nullptr) {
      MSVC_CHECK(msvc::WideEqual(TextAt(files, 520), L"FDL"));          // Type
      MSVC_CHECK(At<int32_t>(files, 1444) == 1);                          // blockCount
      MSVC_CHECK(At<uint32_t>(files, 1048) == 0x1000);                    // blocks[0].Size
      MSVC_CHECK(msvc::WideEqual(TextAt(files, 1052), L"fdl"));           // blocks[0].id
      MSVC_CHECK(At<int32_t>(files, 1448) == 1);                          // CheckFlag
      MSVC_CHECK(msvc::WideEqual(TextAt(files, 1452), L"FDL"));           // IDAlias
      MSVC_CHECK(msvc::WideEqual(TextAt(files, 2492), L"First loader"));  // Description
      MSVC_CHECK(At<uint8_t>(files, 3016) == 255);                        // backup
      const char* third = files + 2 * 3540;                               // records are 3540 bytes
      MSVC_CHECK(msvc::WideEqual(TextAt(third, 0), L"Cache") && At<int32_t>(third, 1040) == 0);
    }
  }
  MSVC_CHECK(msvc::WideEndsWith(parser->GetProductSourceFile(L"Demo"), L"SableConfig.xml"));
  MSVC_CHECK(parser->GetProductSourceFile(L"Missing") == nullptr);
  parser->Release();
}

void CheckStore(const wchar_t* folder, uint32_t port, const char* fdlImage) {
  wchar_t path[600] = {};
  wchar_t portName[] = L"RookDevices\\port_0\\";
  portName[17] = static_cast<wchar_t>(L'0' + port);
  msvc::WideAppend(path, 600, folder);
  msvc::WideAppend(path, 600, portName);
  const size_t base = msvc::WideLength(path);
  static char text[8192];
  msvc::WideAppend(path, 600, L"manifest.txt");
  MSVC_CHECK(msvc::ReadWholeFile(path, text, sizeof text) > 0);
  MSVC_CHECK(msvc::Contains(text, "product\tDemo"));
  MSVC_CHECK(msvc::Contains(text, "\tFDL\tFDL\tfdl\t0x00005000\t4096\t"));
  MSVC_CHECK(msvc::Contains(text, "\tCache\tEraseFlash\tcache\t0x00300000\t4096\t-\t-\terased"));
  MSVC_CHECK(msvc::Contains(text, "result\tsucceeded"));
  path[base] = 0;
  msvc::WideAppend(path, 600, L"00_FDL.bin");
  static char stored[kFdlBytes + 1];
  MSVC_CHECK(msvc::ReadWholeFile(path, stored, sizeof stored) == static_cast<int32_t>(kFdlBytes));
  bool same = true;
  for (uint32_t i = 0; i < kFdlBytes; ++i) same = same && stored[i] == fdlImage[i];
  MSVC_CHECK(same);
}

void CheckDownload() {
  const wchar_t* folder = demo.folder;
  const SableWChar* const* files = demo.inputs;
  SableFramework* framework = nullptr;
  MSVC_CHECK(CreateSableFramework(&framework) == 1 && framework != nullptr);
  if (framework == nullptr) return;
  MSVC_CHECK(framework->SetProperty(kSablePropertyResolve4, L"0x2000") == SABLE_S_OK);
  MSVC_CHECK(framework->SetProperty(99, L"x") == 1);
  MSVC_CHECK(framework->SubscribeOperationObserver(1, nullptr, 0) == SABLE_E_POINTER);

  HostObserver* observers[kPorts];
  for (uint32_t i = 0; i < kPorts; ++i) {
    observers[i] = new HostObserver(i + 1);
    MSVC_CHECK(framework->SubscribeOperationObserver(i + 1, observers[i], 0) == SABLE_S_OK);
  }
  for (uint32_t i = 0; i < kPorts; ++i) {
    MSVC_CHECK(framework->StartOperation(L"Demo", files, 3, 0, 0, i + 1, 0, 0, 0) == SABLE_S_OK);
  }
  MSVC_CHECK(WaitForEnds(observers, kPorts, 1));

  void* resolved = nullptr;
  MSVC_CHECK(framework->GetProperty(kSablePropertyResolved5, &resolved) == SABLE_S_OK && resolved != nullptr &&
             *static_cast<int32_t*>(resolved) == static_cast<int32_t>(kBlockBytes));
  const uint32_t progressEach = 1 + (kKernelBytes + kBlockBytes - 1) / kBlockBytes;
  for (uint32_t i = 0; i < kPorts; ++i) {
    HostObserver& o = *observers[i];
    MSVC_CHECK(o.begins == 1 && o.fileEnds == 3 && o.ends == 1 && o.endResult == kSableDownloadSucceeded);
    MSVC_CHECK(o.progressCalls == progressEach);
    MSVC_CHECK(o.messages >= 3);
    MSVC_CHECK(o.wrongArguments == 0);
    // Files are prepared once, with the first port's observer: each input file, then a final call.
    MSVC_CHECK(o.filePrepares == (i == 0 ? 3u : 0u) && o.finalPrepares == (i == 0 ? 1u : 0u));
    MSVC_CHECK(framework->ForwardToPortA(i + 1, 0) == kRookStateSucceeded);
    MSVC_CHECK(framework->ForwardToPortB(i + 1, 0) == 100);
    CheckStore(folder, i + 1, demo.fdl);
  }

  PortRecord* record = nullptr;
  MSVC_CHECK(framework->GetPortRecord(2, &record) == SABLE_S_OK && record != nullptr);
  if (record != nullptr) {
    MSVC_CHECK(At<void*>(record, 0) != nullptr);  // bootModeObject
    MSVC_CHECK(At<uint32_t>(record, 24) == 0);    // stopped
    MSVC_CHECK(At<uint32_t>(record, 28) == 1);    // created
  }
  MSVC_CHECK(framework->GetPortRecord(2, nullptr) == SABLE_E_POINTER);
  MSVC_CHECK(framework->ForwardToPortA(77, 0) == 1);

  // A stopped port starts again and finds the files prepared.
  MSVC_CHECK(framework->StopOperation(1) == SABLE_S_OK);
  MSVC_CHECK(framework->StopOperation(77) == 1);
  MSVC_CHECK(framework->StartOperation(nullptr, nullptr, 0, 0, 0, 1, 0, 0, 0) == SABLE_S_OK);
  MSVC_CHECK(WaitForEnds(observers, 1, 2));
  MSVC_CHECK(observers[0]->endResult == kSableDownloadSucceeded && observers[0]->filePrepares == 3);

  MSVC_CHECK(framework->UnsubscribeOperationObserver(kPorts) == SABLE_S_OK);
  MSVC_CHECK(framework->UnsubscribeOperationObserver(kPorts) == SABLE_ERROR_PORT_NOT_SUBSCRIBED);
  MSVC_CHECK(framework->EndOperations() == SABLE_S_OK);
  record = reinterpret_cast<PortRecord*>(1);
  MSVC_CHECK(framework->GetPortRecord(2, &record) == SABLE_S_OK && record == nullptr);
  MSVC_CHECK(framework->Release() == SABLE_S_OK);

  for (uint32_t i = 0; i < kPorts; ++i) delete static_cast<OperationObserver*>(observers[i]);
  MSVC_CHECK(observersDestroyed == kPorts);
}

}  // namespace

extern "C" void mainCRTStartup() {
  MSVC_CHECK(msvc::WriteDemoFiles(demo));
  CheckParser(demo.configPath);
  CheckDownload();
  ExitProcess(msvc::Summary("msvc_host"));
}
