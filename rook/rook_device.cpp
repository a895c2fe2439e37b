// The boot-mode object: a download thread per device, the observer, the states and Stop.
#include "rook/rook_device.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>

#include "platform/file_hold.h"

#include "sableframe/rook_file_info.h"
#include "sableframe/rook_simulator.h"

namespace sable {
namespace {

// Runs one download at a time on a worker thread, with state and progress in atomics that other
// threads can read. Start checks the file descriptions, holds the port and hands a Download to
// Run, which lets the backend transfer it with this object as its session. Callbacks go through
// Notify under callMutex_ and are dropped once cancel is set. Stop takes controlMutex_ before
// callMutex_, sets cancel and joins the worker, so the two locks keep that order.
template <size_t N>
bool Terminated(const SableWChar (&field)[N]) {
  // Start reads these fields as zero-terminated text, so one whose N elements hold no zero would
  // be read past its end.
  return std::find(field, field + N, SableWChar(0)) != field + N;
}

}  // namespace

// Takes decimal, or hexadecimal after 0x, with blanks around it; all else gives the default. "
// 0x200 " gives 512, while "0x" alone is too short for the prefix, is read as decimal and fails at
// the x.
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
    // Tested after each digit, so value stays small enough that the next multiplication cannot
    // wrap, however long the text is.
    if (value > kLargestBlockSize) return kDefaultBlockSize;
  }
  return value == 0 ? kDefaultBlockSize : static_cast<uint32_t>(value);
}

RookDevice::RookDevice(RookSettings settings)
    : settings_(std::move(settings)), backend_(MakeDeviceBackend(settings_)) {}

RookDevice::RookDevice(RookSettings settings, std::unique_ptr<DeviceBackend> backend)
    : settings_(std::move(settings)), backend_(std::move(backend)) {}

// Stop joins the worker first, so the port stays held for as long as a download can use it.
RookDevice::~RookDevice() {
  Stop();
  ReleaseFileHold(portHold_);
}

int32_t RookDevice::HoldPort(uint32_t port) {
  if (portHold_ != nullptr && heldPort_ == port) return SABLE_S_OK;
  // A real device's line is held by the system when its backend opens it; only the simulated
  // device, a folder on disk, needs a hold of its own.
  const bool simulated = settings_.device.empty() || EqualsIgnoringAsciiCase(settings_.device, SABLE_WIDE("simulator"));
  // An empty deviceRoot leaves here too, so path.back() below has a character to look at.
  if (!simulated || settings_.deviceRoot.empty()) return SABLE_S_OK;
  try {
    // One lock file per device, beside its store folder: a second process that starts the same
    // port is refused as a serial port held open would refuse it.
    std::error_code ignored;
    // A failure here is not reported by itself; whether the lock file can be held decides.
    std::filesystem::create_directories(std::filesystem::path(std::u16string(settings_.deviceRoot.begin(),
                                                                             settings_.deviceRoot.end())),
                                        ignored);
    WString path = settings_.deviceRoot;
    if (path.back() != kPathSeparator) path.push_back(kPathSeparator);
    path += AsciiToWide("port_" + std::to_string(port) + ".lock");
    bool heldElsewhere = false;
    uint32_t error = 0;
    void* hold = HoldFileExclusively(path, &heldElsewhere, &error);
    if (hold == nullptr) {
      // Message passes port_ to the observer, and Transfer has not yet set it for this Start.
      port_ = port;
      Message(heldElsewhere ? AsciiToWide("port " + std::to_string(port) + " is in use by another process")
                            : AsciiToWide("port " + std::to_string(port) + ": cannot hold ") + path +
                                  AsciiToWide(": " + std::string(std::strerror(static_cast<int>(error)))));
      return heldElsewhere ? SABLE_ROOK_E_PORT_IN_USE : SABLE_ROOK_E_STORE;
    }
    // The new hold is taken before the old one is given up, so a refused change of port leaves the
    // earlier port held.
    ReleaseFileHold(portHold_);
    portHold_ = hold;
    heldPort_ = port;
    return SABLE_S_OK;
  } catch (const std::bad_alloc&) {
    return SABLE_ROOK_E_OUT_OF_MEMORY;
  }
}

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

// Returns the size in effect, so a caller sees 4096 when its text did not read. Start takes the
// value into its Download; a running download keeps the size it began with.
int32_t RookDevice::ResolveProperty4(const SableWChar* text) noexcept {
  const uint32_t size = ParseBlockSize(text);
  blockSize_ = size;
  return static_cast<int32_t>(size);
}

int32_t RookDevice::Reserved4(int32_t) noexcept { return SABLE_E_NOTIMPL; }

// Returns 1, and stores nothing, for any group or key other than group 0 with PRODUCT. A null text
// clears the product.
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
  // A null list is fine for a download of no files.
  if (files == nullptr) return count == 0 ? SABLE_S_OK : SABLE_E_POINTER;
  for (uint32_t i = 0; i < count; ++i) {
    const RookFileInfo& file = files[i];
    if (!Terminated(file.type) || !Terminated(file.filePath) || !Terminated(file.id) || !Terminated(file.blockId)) {
      return SABLE_ROOK_E_INVALID_FILES;
    }
    // Size and pointer must agree: bytes without a pointer are refused, and so is a pointer with
    // size 0. An entry with neither passes.
    if ((file.imageSize != 0) != (file.image != nullptr)) return SABLE_ROOK_E_INVALID_FILES;
    // A mapped image is read through its open file, past its first view; without the file only
    // as far as the view reaches.
    if (file.image != nullptr && file.privateCopy == 0 && file.fileHandle == nullptr && file.mappedSize != 0 &&
        file.mappedSize < file.imageSize) {
      // A 10 MiB image with a 4 MiB view and no file handle ends here; a mappedSize of 0 skips the
      // check.
      return SABLE_ROOK_E_VIEW_TOO_SMALL;
    }
  }
  return SABLE_S_OK;
}

// Returns as soon as the worker exists; the outcome comes through the callbacks and state_. The
// steps that can refuse or run out of memory come before the counters are reset, so a Start that
// fails there leaves the earlier state and progress readable.
int32_t RookDevice::Start(const RookFileInfo* files, uint32_t count, int32_t, int32_t, uint32_t port, int32_t,
                          int32_t, int32_t) noexcept {
  // Joining the download would wait for this very callback.
  if (OnDeviceThread()) return SABLE_ROOK_E_BUSY;
  const int32_t check = CheckFiles(files, count);
  if (check < 0) return check;
  std::lock_guard<std::mutex> control(controlMutex_);
  if (state_ == kRookStateRunning || state_ == kRookStateWaiting) return SABLE_ROOK_E_BUSY;
  // A fault test that the user believes is running must not run without its fault.
  if (!settings_.problems.empty()) {
    port_ = port;
    for (const WString& problem : settings_.problems) Message(problem);
    return SABLE_ROOK_E_SETTING;
  }
  const int32_t held = HoldPort(port);
  if (held < 0) return held;
  Download download;
  try {
    download.files.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      const RookFileInfo& info = files[i];
      DeviceFile file;
      file.id = info.id;
      file.type = info.type;
      file.blockId = info.blockId;
      file.filePath = info.filePath;
      file.fileHandle = info.fileHandle;
      file.privateCopy = info.privateCopy != 0;
      file.baseAddress = info.baseAddress;
      file.imageSize = info.imageSize;
      file.regionSize = info.regionSize;
      // Only the pointer is taken, so an image read from memory must stay mapped until the worker
      // has ended.
      file.image = static_cast<const unsigned char*>(info.image);
      download.totalBytes += info.image != nullptr ? info.imageSize : 0;
      download.files.push_back(std::move(file));
    }
    download.port = port;
    knownPort_ = port;
    download.blockSize = blockSize_;
    // SetTextValue may change the product from another thread meanwhile.
    std::lock_guard<std::mutex> hold(textMutex_);
    download.product = product_;
  } catch (...) {
    return SABLE_ROOK_E_OUT_OF_MEMORY;
  }
  // The earlier download has ended; only its last callback may still be returning.
  if (worker_.joinable()) worker_.join();
  {
    // Cleared only after the join, because the earlier worker has to go on seeing its cancel until
    // it ends.
    std::lock_guard<std::mutex> hold(waitMutex_);
    cancel_ = false;
  }
  cancelled_ = false;
  // Kept so that RequestA and RequestB answer as before if no thread can be created.
  const int32_t previousState = state_;
  const uint64_t previousDone = doneBytes_, previousTotal = totalBytes_;
  const uint32_t previousFiles = doneFiles_, previousCount = fileCount_;
  // Counters and state are set before the thread starts. Set afterwards, they could overwrite its
  // first progress, or even the final state of a very short download.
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
    // Set under waitMutex_ so that a waiter between testing cancel_ and falling asleep cannot miss
    // the notification.
    std::lock_guard<std::mutex> hold(waitMutex_);
    cancel_ = true;
  }
  cancelled_ = true;
  wake_.notify_all();
}

// Off the download thread, this returns only when the worker has ended. With no download running
// it leaves cancel set, which drops callbacks until the next Start clears it.
int32_t RookDevice::Stop() noexcept {
  if (OnDeviceThread()) {
    // From a callback: the thread ends once the callback has returned.
    RequestCancel();
    return SABLE_S_OK;
  }
  // A probe in progress holds the control lock: it gives up when it sees a Stop waiting.
  ++stopsWaiting_;
  std::unique_lock<std::mutex> control(controlMutex_);
  // Lowered once the lock is owned: no probe can be running then, since a probe holds the same
  // lock.
  --stopsWaiting_;
  {
    // Taken so that no callback is in progress once cancel is seen, and none starts after.
    std::lock_guard<std::recursive_mutex> call(callMutex_);
    RequestCancel();
  }
  // callMutex_ is released by now; the worker may need it in Notify, and joining while holding it
  // would deadlock.
  if (worker_.joinable()) worker_.join();
  return SABLE_S_OK;
}

// With 1 it asks whether the device answers, with any other value for the state. The lock is only
// tried, so the caller does not wait behind Start, Stop or another probe; it then gets 1 for a
// running download and 0 otherwise.
int32_t RookDevice::RequestA(int32_t value) noexcept {
  if (value != 1) return state_;
  // A probe would take the line from the download, so during one the answer is the download's.
  std::unique_lock<std::mutex> control(controlMutex_, std::try_to_lock);
  const int32_t state = state_;
  if (!control.owns_lock() || state == kRookStateRunning || state == kRookStateWaiting) {
    return state == kRookStateRunning ? 1 : 0;
  }
  try {
    return backend_->Probe(knownPort_, [this] { return stopsWaiting_ > 0; });
  } catch (...) {
    return 0;
  }
}

// Percent done, by bytes where there are any and by files otherwise: 300 of 400 bytes give 75, and
// 1 of 4 empty files gives 25. Success is tested first, so a finished download of no files gives
// 100 and not 0.
int32_t RookDevice::RequestB(int32_t) noexcept {
  if (state_ == kRookStateSucceeded) return 100;
  const uint64_t total = totalBytes_;
  if (total != 0) return static_cast<int32_t>(doneBytes_ * 100 / total);
  const uint32_t count = fileCount_;
  return count == 0 ? 0 : static_cast<int32_t>(uint64_t{doneFiles_} * 100 / count);
}

// The cookie goes in as a port number and comes back as the subscription's id. A new observer
// replaces the current one, whose cookie no longer works in Unsubscribe.
int32_t RookDevice::Subscribe(OperationObserver* observer, int32_t, uint32_t* cookie) noexcept {
  if (observer == nullptr || cookie == nullptr) return SABLE_E_POINTER;
  if (settings_.refuseSubscribePort && *settings_.refuseSubscribePort == *cookie) return SABLE_ROOK_E_REFUSED;
  std::lock_guard<std::recursive_mutex> hold(callMutex_);
  knownPort_ = *cookie;
  // Zero stands for no subscription in cookie_, so the count skips it when it wraps.
  if (++lastCookie_ == 0) ++lastCookie_;
  observer_ = observer;
  cookie_ = lastCookie_;
  *cookie = cookie_;
  return SABLE_S_OK;
}

// Waits for a callback in progress on another thread, so once this returns 0 the observer is not
// called again. A stale cookie returns 1 and leaves the current observer in place.
int32_t RookDevice::Unsubscribe(uint32_t cookie) noexcept {
  std::lock_guard<std::recursive_mutex> hold(callMutex_);
  if (observer_ == nullptr || cookie != cookie_) return 1;
  observer_ = nullptr;
  cookie_ = 0;
  return SABLE_S_OK;
}

// Cancel is tested under the lock that Stop holds while setting it, so no callback begins
// afterwards. The lock is recursive, which lets an observer call Subscribe or Unsubscribe from
// inside a callback.
template <typename Call>
void RookDevice::Notify(Call call) {
  std::lock_guard<std::recursive_mutex> hold(callMutex_);
  if (observer_ == nullptr || Cancelled()) return;
  call(observer_);
}

void RookDevice::Message(const WString& text) {
  Notify([&](OperationObserver* observer) { observer->OnMessage(port_, text.c_str()); });
}

// True when the deadline passed, false when cancel came first or was already set.
bool RookDevice::WaitUntil(DeviceClock::time_point deadline) {
  std::unique_lock<std::mutex> lock(waitMutex_);
  return !wake_.wait_until(lock, deadline, [this] { return cancel_; });
}

void RookDevice::WaitForStop() {
  std::unique_lock<std::mutex> lock(waitMutex_);
  wake_.wait(lock, [this] { return cancel_; });
}

// newBytes adds to the total over all files that RequestB divides; doneBytes and fileBytes concern
// this file and are only passed on.
void RookDevice::FileProgress(uint32_t index, uint64_t newBytes, uint32_t doneBytes, uint32_t fileBytes) {
  doneBytes_ += newBytes;
  Notify([&](OperationObserver* observer) { observer->OnFileProgress(port_, index, doneBytes, fileBytes); });
}

// Exchanges only Running with Waiting, so a late or repeated call cannot overwrite any other
// state.
void RookDevice::Waiting(bool waiting) {
  int32_t expected = waiting ? kRookStateRunning : kRookStateWaiting;
  state_.compare_exchange_strong(expected, waiting ? kRookStateWaiting : kRookStateRunning);
}

void RookDevice::FileEnd(uint32_t index, int32_t result) {
  // Failed files are reported but not counted.
  if (result == SABLE_S_OK) ++doneFiles_;
  Notify([&](OperationObserver* observer) { observer->OnFileEnd(port_, index, result); });
}

void RookDevice::Run(Download download) noexcept {
  // Set before the first callback, since Start and Stop recognise a call from this thread by it.
  workerId_ = std::this_thread::get_id();
  Outcome outcome;
  try {
    outcome = Transfer(download);
  } catch (...) {
    outcome = Outcome::kFailed;  // out of memory midway
  }
  // Published before the end callback, so an observer that asks from inside it already gets the
  // final state.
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

Outcome RookDevice::Transfer(const Download& download) {
  const uint32_t count = static_cast<uint32_t>(download.files.size());
  port_ = download.port;
  Notify([&](OperationObserver* observer) { observer->OnDownloadBegin(port_, count, download.totalBytes); });
  return backend_->Transfer(download, *this);
}

}  // namespace sable
