// One device in boot mode: the RookObject that the factory gives out, over a device backend.
#ifndef SABLE_ROOK_ROOK_DEVICE_H
#define SABLE_ROOK_ROOK_DEVICE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/wide_text.h"
#include "rook/device_backend.h"
#include "rook/rook_settings.h"
#include "sableframe/operation_observer.h"
#include "sableframe/rook_object.h"

namespace sable {

constexpr uint32_t kDefaultBlockSize = 4096;
constexpr uint32_t kLargestBlockSize = 1024 * 1024;

// Reads text as ResolveProperty4 does: a block size in bytes, or kDefaultBlockSize.
uint32_t ParseBlockSize(const SableWChar* text);

// Behaves as sableframe/rook_simulator.h documents, whichever backend does the transfer: the
// slots, the states, the callbacks and Stop are this class's. The settings are fixed at
// construction. Every operation may be called from any thread; the download runs on a thread
// of its own that Stop and the destructor join. The destructor must not run on that thread
// (from a callback).
class RookDevice final : public RookObject, private DownloadSession {
 public:
  // The backend that the settings name.
  explicit RookDevice(RookSettings settings);
  RookDevice(RookSettings settings, std::unique_ptr<DeviceBackend> backend);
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

  static int32_t CheckFiles(const RookFileInfo* files, uint32_t count);
  // Holds a simulated port for this object until it is destroyed; fails, saying why through
  // OnMessage, when another process (or another object) holds it. Under controlMutex_.
  int32_t HoldPort(uint32_t port);
  void Run(Download download) noexcept;
  Outcome Transfer(const Download& download);
  // Calls call(observer) unless the download is cancelled or nobody is subscribed.
  template <typename Call>
  void Notify(Call call);
  void RequestCancel();
  bool OnDeviceThread() const { return workerId_.load() == std::this_thread::get_id(); }

  // DownloadSession, for the backend during a download.
  bool Cancelled() const override { return cancelled_.load(std::memory_order_acquire); }
  bool WaitUntil(DeviceClock::time_point deadline) override;
  void WaitForStop() override;
  void Message(const WString& text) override;
  void FileProgress(uint32_t index, uint64_t newBytes, uint32_t doneBytes, uint32_t fileBytes) override;
  void FileEnd(uint32_t index, int32_t result) override;
  void Waiting(bool waiting) override;

  const RookSettings settings_;
  const std::unique_ptr<DeviceBackend> backend_;
  uint32_t port_ = 0;                  // the current download's port; download thread only
  std::mutex controlMutex_;            // Start, Stop, destruction and a probe, one at a time
  std::atomic<int> stopsWaiting_{0};   // Stop calls waiting for controlMutex_: a probe gives way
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
  std::atomic<uint32_t> knownPort_{0};  // the port of the latest Start or Subscribe, for a probe
  std::atomic<uint64_t> doneBytes_{0};
  std::atomic<uint64_t> totalBytes_{0};
  std::atomic<uint32_t> doneFiles_{0};
  std::atomic<uint32_t> fileCount_{0};
  std::atomic<int32_t> property0_{0};
  std::atomic<int32_t> property1_{0};
  std::atomic<int32_t> property3_{0};
  void* portHold_ = nullptr;  // guarded by controlMutex_
  uint32_t heldPort_ = 0;     // the port portHold_ holds
};

}  // namespace sable

#endif  // SABLE_ROOK_ROOK_DEVICE_H
