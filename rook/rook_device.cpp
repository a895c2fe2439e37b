// The simulated device: a download thread per device, cancellable at every block.
#include "rook/rook_device.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <new>
#include <string>

#include "rook/device_store.h"
#include "sableframe/rook_file_info.h"
#include "sableframe/rook_simulator.h"

namespace sable {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

template <size_t N>
bool Terminated(const SableWChar (&field)[N]) {
  return std::find(field, field + N, SableWChar(0)) != field + N;
}

std::string Hex8(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%08X", static_cast<unsigned>(value));
  return text;
}

WString Wide(const std::string& ascii) { return AsciiToWide(ascii); }

}  // namespace

uint32_t ParseBlockSize(const SableWChar* text) {
  WStringView view(text == nullptr ? SABLE_WIDE("") : text);
  while (!view.empty() && (view.front() == u' ' || view.front() == u'\t')) view.remove_prefix(1);
  while (!view.empty() && (view.back() == u' ' || view.back() == u'\t')) view.remove_suffix(1);
  uint32_t base = 10;
  if (view.size() > 2 && view[0] == u'0' && (view[1] == u'x' || view[1] == u'X')) {
    base = 16;
    view.remove_prefix(2);
  }
  if (view.empty()) return kDefaultBlockSize;
  uint64_t value = 0;
  for (SableWChar c : view) {
    uint32_t digit;
    if (c >= u'0' && c <= u'9') digit = static_cast<uint32_t>(c - u'0');
    else if (base == 16 && c >= u'a' && c <= u'f') digit = static_cast<uint32_t>(c - u'a' + 10);
    else if (base == 16 && c >= u'A' && c <= u'F') digit = static_cast<uint32_t>(c - u'A' + 10);
    else return kDefaultBlockSize;
    value = value * base + digit;
    if (value > kLargestBlockSize) return kDefaultBlockSize;
  }
  return value == 0 ? kDefaultBlockSize : static_cast<uint32_t>(value);
}

RookDevice::RookDevice(RookSettings settings) : settings_(std::move(settings)) {}

RookDevice::~RookDevice() { Stop(); }

int32_t RookDevice::ApplyProperty1(int32_t value) noexcept {
  property1_ = value;
  return SABLE_S_OK;
}

int32_t RookDevice::ApplyProperty3(int32_t value) noexcept {
  property3_ = value;
  return SABLE_S_OK;
}

int32_t RookDevice::ApplyProperty0(int32_t value) noexcept {
  property0_ = value;
  return SABLE_S_OK;
}

int32_t RookDevice::ResolveProperty4(const SableWChar* text) noexcept {
  const uint32_t size = ParseBlockSize(text);
  blockSize_ = size;
  return static_cast<int32_t>(size);
}

int32_t RookDevice::Reserved4(int32_t) noexcept { return SABLE_E_NOTIMPL; }

int32_t RookDevice::SetTextValue(int32_t group, const SableWChar* key, const SableWChar* text) noexcept {
  if (key == nullptr) return SABLE_E_POINTER;
  if (group != 0 || !EqualsIgnoringAsciiCase(key, SABLE_WIDE("PRODUCT"))) return 1;
  try {
    std::lock_guard<std::mutex> hold(textMutex_);
    product_ = text == nullptr ? WString() : WString(text);
  } catch (...) {
    return SABLE_ROOK_E_OUT_OF_MEMORY;
  }
  return SABLE_S_OK;
}

int32_t RookDevice::CheckFiles(const RookFileInfo* files, uint32_t count) {
  if (files == nullptr) return count == 0 ? SABLE_S_OK : SABLE_E_POINTER;
  for (uint32_t i = 0; i < count; ++i) {
    const RookFileInfo& file = files[i];
    if (!Terminated(file.type) || !Terminated(file.filePath) || !Terminated(file.id) || !Terminated(file.blockId)) {
      return SABLE_ROOK_E_INVALID_FILES;
    }
    if ((file.imageSize != 0) != (file.image != nullptr)) return SABLE_ROOK_E_INVALID_FILES;
    // A mapped image is readable only as far as its view reaches.
    if (file.image != nullptr && file.privateCopy == 0 && file.mappedSize != 0 && file.mappedSize < file.imageSize) {
      return SABLE_ROOK_E_VIEW_TOO_SMALL;
    }
  }
  return SABLE_S_OK;
}

int32_t RookDevice::Start(const RookFileInfo* files, uint32_t count, int32_t, int32_t, uint32_t port, int32_t,
                          int32_t, int32_t) noexcept {
  // Joining the download would wait for this very callback.
  if (OnDeviceThread()) return SABLE_ROOK_E_BUSY;
  const int32_t check = CheckFiles(files, count);
  if (check < 0) return check;
  std::lock_guard<std::mutex> control(controlMutex_);
  if (state_ == kRookStateRunning) return SABLE_ROOK_E_BUSY;
  Download download;
  try {
    download.files.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      const RookFileInfo& info = files[i];
      DeviceFile file;
      file.id = info.id;
      file.type = info.type;
      file.blockId = info.blockId;
      file.baseAddress = info.baseAddress;
      file.imageSize = info.imageSize;
      file.regionSize = info.regionSize;
      file.image = static_cast<const unsigned char*>(info.image);
      download.totalBytes += info.image != nullptr ? info.imageSize : 0;
      download.files.push_back(std::move(file));
    }
    download.port = port;
    download.blockSize = blockSize_;
    std::lock_guard<std::mutex> hold(textMutex_);
    download.product = product_;
  } catch (...) {
    return SABLE_ROOK_E_OUT_OF_MEMORY;
  }
  // The earlier download has ended; only its last callback may still be returning.
  if (worker_.joinable()) worker_.join();
  {
    std::lock_guard<std::mutex> hold(waitMutex_);
    cancel_ = false;
  }
  cancelled_ = false;
  const int32_t previousState = state_;
  const uint64_t previousDone = doneBytes_, previousTotal = totalBytes_;
  const uint32_t previousFiles = doneFiles_, previousCount = fileCount_;
  doneBytes_ = 0;
  totalBytes_ = download.totalBytes;
  doneFiles_ = 0;
  fileCount_ = count;
  state_ = kRookStateRunning;
  try {
    worker_ = std::thread(&RookDevice::Run, this, std::move(download));
  } catch (...) {
    state_ = previousState;
    doneBytes_ = previousDone;
    totalBytes_ = previousTotal;
    doneFiles_ = previousFiles;
    fileCount_ = previousCount;
    return SABLE_ROOK_E_NO_THREAD;
  }
  return SABLE_S_OK;
}

void RookDevice::RequestCancel() {
  {
    std::lock_guard<std::mutex> hold(waitMutex_);
    cancel_ = true;
  }
  cancelled_ = true;
  wake_.notify_all();
}

int32_t RookDevice::Stop() noexcept {
  if (OnDeviceThread()) {
    // From a callback: the thread ends once the callback has returned.
    RequestCancel();
    return SABLE_S_OK;
  }
  std::lock_guard<std::mutex> control(controlMutex_);
  {
    // Taken so that no callback is in progress once cancel is seen, and none starts after.
    std::lock_guard<std::recursive_mutex> call(callMutex_);
    RequestCancel();
  }
  if (worker_.joinable()) worker_.join();
  return SABLE_S_OK;
}

int32_t RookDevice::RequestA(int32_t) noexcept { return state_; }

int32_t RookDevice::RequestB(int32_t) noexcept {
  if (state_ == kRookStateSucceeded) return 100;
  const uint64_t total = totalBytes_;
  if (total != 0) return static_cast<int32_t>(doneBytes_ * 100 / total);
  const uint32_t count = fileCount_;
  return count == 0 ? 0 : static_cast<int32_t>(uint64_t{doneFiles_} * 100 / count);
}

int32_t RookDevice::Subscribe(OperationObserver* observer, int32_t, uint32_t* cookie) noexcept {
  if (observer == nullptr || cookie == nullptr) return SABLE_E_POINTER;
  if (settings_.refuseSubscribePort && *settings_.refuseSubscribePort == *cookie) return SABLE_ROOK_E_REFUSED;
  std::lock_guard<std::recursive_mutex> hold(callMutex_);
  if (++lastCookie_ == 0) ++lastCookie_;
  observer_ = observer;
  cookie_ = lastCookie_;
  *cookie = cookie_;
  return SABLE_S_OK;
}

int32_t RookDevice::Unsubscribe(uint32_t cookie) noexcept {
  std::lock_guard<std::recursive_mutex> hold(callMutex_);
  if (observer_ == nullptr || cookie != cookie_) return 1;
  observer_ = nullptr;
  cookie_ = 0;
  return SABLE_S_OK;
}

template <typename Call>
void RookDevice::Notify(Call call) {
  std::lock_guard<std::recursive_mutex> hold(callMutex_);
  if (observer_ == nullptr || Cancelled()) return;
  call(observer_);
}

void RookDevice::Message(uint32_t port, const WString& text) {
  Notify([&](OperationObserver* observer) { observer->OnMessage(port, text.c_str()); });
}

bool RookDevice::WaitUntil(Clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(waitMutex_);
  return !wake_.wait_until(lock, deadline, [this] { return cancel_; });
}

bool RookDevice::WaitForStop() {
  std::unique_lock<std::mutex> lock(waitMutex_);
  wake_.wait(lock, [this] { return cancel_; });
  return true;
}

bool RookDevice::FaultHere(const RookFaultPoint& fault, uint32_t port, uint32_t index) const {
  return fault.port && *fault.port == port && fault.file == index;
}

bool RookDevice::FailHere(uint32_t port, uint32_t index) const {
  return FaultHere(settings_.fail, port, index) &&
         (settings_.failCount == 0 || failuresInjected_.load() < settings_.failCount);
}

void RookDevice::Run(Download download) noexcept {
  workerId_ = std::this_thread::get_id();
  Outcome outcome;
  try {
    outcome = Transfer(download);
  } catch (...) {
    outcome = Outcome::kFailed;  // out of memory midway
  }
  state_ = outcome == Outcome::kSucceeded ? kRookStateSucceeded
           : outcome == Outcome::kFailed  ? kRookStateFailed
                                          : kRookStateStopped;
  if (outcome != Outcome::kStopped) {
    const int32_t result = outcome == Outcome::kSucceeded ? kSableDownloadSucceeded : kSableDownloadFailed;
    Notify([&](OperationObserver* observer) { observer->OnDownloadEnd(download.port, result); });
  }
  // Thread ids are reused: a later thread must not pass for this one.
  workerId_ = std::thread::id();
}

RookDevice::Outcome RookDevice::Transfer(const Download& download) {
  const uint32_t port = download.port;
  const uint32_t count = static_cast<uint32_t>(download.files.size());
  Notify([&](OperationObserver* observer) { observer->OnDownloadBegin(port, count, download.totalBytes); });
  for (const WString& problem : settings_.problems) Message(port, problem);
  DeviceStore store;
  if (!store.Open(settings_.deviceRoot, port, download.product)) {
    Message(port, store.Problem());
    return Outcome::kFailed;
  }
  const Clock::time_point begin = Clock::now();
  uint64_t sent = 0;
  Outcome outcome = Outcome::kSucceeded;
  for (uint32_t index = 0; index < count && outcome == Outcome::kSucceeded; ++index) {
    if (Cancelled()) {
      outcome = Outcome::kStopped;
    } else if (download.files[index].image != nullptr) {
      outcome = ReceiveImage(download, index, store, begin, sent);
    } else {
      outcome = EraseRegion(download, index, store);
    }
  }
  const char* result = outcome == Outcome::kSucceeded ? "succeeded" : outcome == Outcome::kFailed ? "failed" : "stopped";
  if (!store.Close(result) && outcome == Outcome::kSucceeded) {
    Message(port, store.Problem());
    outcome = Outcome::kFailed;
  }
  return outcome;
}

RookDevice::Outcome RookDevice::ReceiveImage(const Download& download, uint32_t index, DeviceStore& store,
                                             Clock::time_point begin, uint64_t& sent) {
  const DeviceFile& file = download.files[index];
  const uint32_t port = download.port;
  const uint64_t size = file.imageSize;
  Message(port, file.id + Wide(": receiving " + std::to_string(size) + " bytes at 0x" + Hex8(file.baseAddress)));
  if (!store.BeginImage(index, file.id)) {
    return FailFile(download, index, store, 0, 0, SABLE_ROOK_E_STORE, store.Problem());
  }
  const uint64_t failPoint = FailHere(port, index) ? std::min(settings_.fail.byte, size) : kNever;
  const uint64_t hangPoint = FaultHere(settings_.hang, port, index) ? std::min(settings_.hang.byte, size) : kNever;
  const uint64_t speed = settings_.linkBytesPerSecond;
  uint64_t done = 0;
  uint32_t crc = 0;
  for (;;) {
    if (done == failPoint) {
      ++failuresInjected_;
      return FailFile(download, index, store, done, crc, SABLE_ROOK_E_FAULT,
                      Wide("fault injected: port " + std::to_string(port) + " fails at file " +
                           std::to_string(index) + " after " + std::to_string(done) + " bytes"));
    }
    if (done == hangPoint) {
      WaitForStop();
      store.EndImage();
      return Outcome::kStopped;
    }
    if (done == size) break;
    const uint64_t n = std::min({uint64_t{download.blockSize}, size - done, failPoint - done, hangPoint - done});
    if (speed != 0) {
      const std::chrono::duration<double> due(static_cast<double>(sent + n) / static_cast<double>(speed));
      if (!WaitUntil(begin + std::chrono::duration_cast<Clock::duration>(due))) {
        store.EndImage();
        return Outcome::kStopped;
      }
    } else if (Cancelled()) {
      store.EndImage();
      return Outcome::kStopped;
    }
    if (!store.WriteImage(file.image + done, static_cast<size_t>(n))) {
      return FailFile(download, index, store, done, crc, SABLE_ROOK_E_STORE, store.Problem());
    }
    crc = UpdateCrc32(crc, file.image + done, static_cast<size_t>(n));
    done += n;
    sent += n;
    doneBytes_ += n;
    const uint32_t doneNow = static_cast<uint32_t>(done);
    Notify([&](OperationObserver* observer) {
      observer->OnFileProgress(port, index, doneNow, static_cast<uint32_t>(size));
    });
  }
  if (!store.EndImage()) return FailFile(download, index, store, done, crc, SABLE_ROOK_E_STORE, store.Problem());
  const ManifestFile entry{index, file.id, file.type, file.blockId, file.baseAddress, size, false,
                           crc,   store.StoredName(), "received"};
  if (!store.AddFile(entry)) return FailFile(download, index, store, done, crc, SABLE_ROOK_E_STORE, store.Problem());
  ++doneFiles_;
  Notify([&](OperationObserver* observer) { observer->OnFileEnd(port, index, SABLE_S_OK); });
  return Outcome::kSucceeded;
}

RookDevice::Outcome RookDevice::EraseRegion(const Download& download, uint32_t index, DeviceStore& store) {
  const DeviceFile& file = download.files[index];
  const uint32_t port = download.port;
  Message(port, file.id + Wide(": erasing " + std::to_string(file.regionSize) + " bytes at 0x" +
                               Hex8(file.baseAddress)));
  if (FailHere(port, index)) {
    ++failuresInjected_;
    return FailFile(download, index, store, 0, 0, SABLE_ROOK_E_FAULT,
                    Wide("fault injected: port " + std::to_string(port) + " fails at file " + std::to_string(index)));
  }
  if (FaultHere(settings_.hang, port, index)) {
    WaitForStop();
    return Outcome::kStopped;
  }
  const ManifestFile entry{index, file.id, file.type, file.blockId, file.baseAddress, file.regionSize, true,
                           0,     WStringView(), "erased"};
  if (!store.AddFile(entry)) return FailFile(download, index, store, 0, 0, SABLE_ROOK_E_STORE, store.Problem());
  ++doneFiles_;
  Notify([&](OperationObserver* observer) { observer->OnFileEnd(port, index, SABLE_S_OK); });
  return Outcome::kSucceeded;
}

RookDevice::Outcome RookDevice::FailFile(const Download& download, uint32_t index, DeviceStore& store,
                                         uint64_t received, uint32_t crc, int32_t result, const WString& reason) {
  const DeviceFile& file = download.files[index];
  const bool erase = file.image == nullptr;
  store.EndImage();
  // What arrived before the failure is still recorded, so a host can see how far it got.
  const ManifestFile entry{index, file.id, file.type, file.blockId, file.baseAddress, erase ? file.regionSize : received,
                           erase, crc,     erase ? WStringView() : WStringView(store.StoredName()), "failed"};
  store.AddFile(entry);
  Message(download.port, reason);
  Notify([&](OperationObserver* observer) { observer->OnFileEnd(download.port, index, result); });
  return Outcome::kFailed;
}

}  // namespace sable
