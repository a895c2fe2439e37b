// One simulated device in boot mode: the RookObject that the simulator's factory gives out.
#ifndef SABLE_ROOK_ROOK_DEVICE_H
#define SABLE_ROOK_ROOK_DEVICE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/wide_text.h"
#include "rook/rook_settings.h"
#include "sableframe/operation_observer.h"
#include "sableframe/rook_object.h"

namespace sable {

class DeviceStore;

constexpr uint32_t kDefaultBlockSize = 4096;
constexpr uint32_t kLargestBlockSize = 1024 * 1024;

// Reads text as ResolveProperty4 does: a block size in bytes, or kDefaultBlockSize.
uint32_t ParseBlockSize(const SableWChar* text);

// Behaves as sableframe/rook_simulator.h documents. The settings are fixed at construction.
// Every operation may be called from any thread; the download runs on a thread of its own that
// Stop and the destructor join. The destructor must not run on that thread (from a callback).
class RookDevice final : public RookObject {
 public:
  explicit RookDevice(RookSettings settings);
  ~RookDevice();
  RookDevice(const RookDevice&) = delete;
  RookDevice& operator=(const RookDevice&) = delete;

  SABLE_IMPLEMENT_SLOT0(RookDevice)

  int32_t ApplyProperty1(int32_t value) noexcept override;
  int32_t ApplyProperty3(int32_t value) noexcept override;
  int32_t ResolveProperty4(const SableWChar* text) noexcept override;
  int32_t Reserved4(int32_t value) noexcept override;
  int32_t SetTextValue(int32_t group, const SableWChar* key, const SableWChar* text) noexcept override;
  int32_t Start(const RookFileInfo* files, uint32_t count, int32_t value1, int32_t value2, uint32_t port,
                int32_t value3, int32_t value4, int32_t value5) noexcept override;
  int32_t Stop() noexcept override;
  int32_t ApplyProperty0(int32_t value) noexcept override;
  int32_t RequestA(int32_t value) noexcept override;
  int32_t RequestB(int32_t value) noexcept override;
  int32_t Subscribe(OperationObserver* observer, int32_t reserved, uint32_t* cookie) noexcept override;
  int32_t Unsubscribe(uint32_t cookie) noexcept override;

 private:
  // What the device keeps of one descriptor; the image stays the framework's.
  struct DeviceFile {
    WString id;
    WString type;
    WString blockId;
    uint32_t baseAddress = 0;
    uint32_t imageSize = 0;
    uint32_t regionSize = 0;
    const unsigned char* image = nullptr;
  };
  struct Download {
    std::vector<DeviceFile> files;
    uint32_t port = 0;
    uint32_t blockSize = kDefaultBlockSize;
    uint64_t totalBytes = 0;
    WString product;
  };
  enum class Outcome { kSucceeded, kFailed, kStopped };

  static int32_t CheckFiles(const RookFileInfo* files, uint32_t count);
  void Run(Download download) noexcept;
  Outcome Transfer(const Download& download);
  Outcome ReceiveImage(const Download& download, uint32_t index, DeviceStore& store,
                       std::chrono::steady_clock::time_point begin, uint64_t& sent);
  Outcome EraseRegion(const Download& download, uint32_t index, DeviceStore& store);
  Outcome FailFile(const Download& download, uint32_t index, DeviceStore& store, uint64_t received,
                   uint32_t crc, int32_t result, const WString& reason);
  // Calls call(observer) unless the download is cancelled or nobody is subscribed.
  template <typename Call>
  void Notify(Call call);
  void Message(uint32_t port, const WString& text);
  // Waits until deadline; false once the download is cancelled.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline);
  bool WaitForStop();
  void RequestCancel();
  bool Cancelled() const { return cancelled_.load(std::memory_order_acquire); }
  bool OnDeviceThread() const { return workerId_.load() == std::this_thread::get_id(); }
  bool FaultHere(const RookFaultPoint& fault, uint32_t port, uint32_t index) const;
  // The fail setting strikes here, unless it has failed FailCount downloads already.
  bool FailHere(uint32_t port, uint32_t index) const;

  const RookSettings settings_;
  std::atomic<uint32_t> failuresInjected_{0};  // downloads the fail setting has failed
  std::mutex controlMutex_;            // Start, Stop and destruction, one at a time
  std::recursive_mutex callMutex_;     // held for each callback and for changing the observer
  OperationObserver* observer_ = nullptr;  // guarded by callMutex_
  uint32_t cookie_ = 0;                    // guarded by callMutex_; the current subscription
  uint32_t lastCookie_ = 0;                // guarded by callMutex_
  std::mutex waitMutex_;               // guards cancel_ for wake_
  std::condition_variable wake_;
  bool cancel_ = false;
  std::atomic<bool> cancelled_{false};  // cancel_ for checks between blocks
  std::thread worker_;
  std::atomic<std::thread::id> workerId_{};
  std::mutex textMutex_;               // guards product_
  WString product_;
  std::atomic<uint32_t> blockSize_{kDefaultBlockSize};
  std::atomic<int32_t> state_{0};
  std::atomic<uint64_t> doneBytes_{0};
  std::atomic<uint64_t> totalBytes_{0};
  std::atomic<uint32_t> doneFiles_{0};
  std::atomic<uint32_t> fileCount_{0};
  std::atomic<int32_t> property0_{0};
  std::atomic<int32_t> property1_{0};
  std::atomic<int32_t> property3_{0};
};

}  // namespace sable

#endif  // SABLE_ROOK_ROOK_DEVICE_H
