// The smallest complete host: one observer, one port, one download, then everything ended.
//
//   minimal_host PRODUCT PORT FILE...
//
// FILE... are the product's input files in scheme order ('sable show PRODUCT' lists them). The
// library reads its configuration beside itself (config/SableConfig.xml). Without arguments it
// only creates a framework object, prints its properties and releases it.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "sableframe/operation_observer.h"
#include "sableframe/sable_framework.h"

namespace {

using WideText = std::basic_string<SableWChar>;

// The library resolves a relative name against its own folder: hand it absolute ones.
WideText AbsoluteWide(const char* name) {
  const std::u16string utf16 = std::filesystem::absolute(std::filesystem::u8path(name)).u16string();
  return WideText(utf16.begin(), utf16.end());
}

// Slots 1 to 5 come from the device's own thread; slot 6 from the thread that starts the port.
class PrintingObserver final : public OperationObserver {
 public:
  SABLE_IMPLEMENT_SLOT0(PrintingObserver)

  int32_t OnDownloadBegin(uint32_t port, uint32_t fileCount, uint64_t totalBytes) noexcept override {
    std::printf("port %u: %u files, %llu bytes\n", port, fileCount, static_cast<unsigned long long>(totalBytes));
    return 0;
  }
  int32_t OnFileProgress(uint32_t, uint32_t, uint32_t, uint32_t) noexcept override { return 0; }
  int32_t OnFileEnd(uint32_t port, uint32_t fileIndex, int32_t result) noexcept override {
    std::printf("port %u: file %u %s\n", port, fileIndex + 1, result >= 0 ? "done" : "failed");
    return 0;
  }
  int32_t OnDownloadEnd(uint32_t port, int32_t result) noexcept override {
    std::printf("port %u: download %s\n", port, result == kSableDownloadSucceeded ? "succeeded" : "failed");
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    succeeded_ = result == kSableDownloadSucceeded;
    changed_.notify_all();
    return 0;
  }
  int32_t OnMessage(uint32_t, const SableWChar*) noexcept override { return 0; }
  // *provided stays 0: the library builds each descriptor from the scheme and the file name.
  int32_t OnFilePrepare(uint32_t, const SableWChar*, const SableWChar*, const SchemeFile*, RookFileInfo*, uint32_t*,
                        int32_t*) noexcept override {
    return 0;
  }

  // True when the download ended well within the time given.
  bool WaitForEnd(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return ended_; }) && succeeded_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false;
  bool succeeded_ = false;
};

int PrintProperties(SableFramework* framework) {
  for (uint32_t id : {0u, 1u, 3u, 5u}) {
    void* value = nullptr;
    if (framework->GetProperty(id, &value) == 0) {
      std::printf("property %u = %d\n", static_cast<unsigned>(id), *static_cast<const int32_t*>(value));
    }
  }
  std::printf("usage: minimal_host PRODUCT PORT FILE...\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  SableFramework* framework = nullptr;
  if (CreateSableFramework(&framework) == 0 || framework == nullptr) {
    std::fprintf(stderr, "minimal_host: could not create a framework object\n");
    return 1;
  }
  if (argc < 4) {
    const int status = PrintProperties(framework);
    framework->Release();
    return status;
  }

  const std::u16string product16 = std::filesystem::u8path(argv[1]).u16string();
  const WideText product(product16.begin(), product16.end());
  const uint32_t port = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
  std::vector<WideText> files;
  for (int i = 3; i < argc; ++i) files.push_back(AbsoluteWide(argv[i]));
  std::vector<const SableWChar*> names;
  for (const WideText& file : files) names.push_back(file.c_str());

  // The observer must outlive every call that can reach it: it is destroyed after Release.
  PrintingObserver observer;
  framework->SubscribeOperationObserver(port, &observer, 0);
  const SableResult started = framework->StartOperation(product.c_str(), names.data(),
                                                        static_cast<uint32_t>(names.size()), 0, 0, port, 0, 0, 0);
  bool ok = false;
  if (started < 0) {
    std::fprintf(stderr, "minimal_host: StartOperation gave 0x%08X\n", static_cast<unsigned>(started));
  } else {
    ok = observer.WaitForEnd(std::chrono::seconds(60));
  }
  framework->EndOperations();  // stops and releases the device before the images
  framework->Release();
  return ok ? 0 : 1;
}
