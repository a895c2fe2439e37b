// The host's observer of one port.
#include "host/download_observer.h"

#include "host/host_text.h"

namespace sable::host {

// Leaves changes_ alone on purpose: a waiter carries the last number it saw across a retry, and a
// counter set back to 0 could land on that same number again and hide a change.
void DownloadObserver::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  state_ = PortSnapshot();
  // Silence is measured from lastActivity, so it starts at now; left at the clock's epoch, a port
  // that has not called back yet would look idle for a very long time.
  state_.lastActivity = Clock::now();
  events_.clear();
  messages_.clear();
  finishedBytes_ = 0;
}

// The swap empties messages_, so the limit of kKeptMessages counts afresh after each call.
std::vector<std::string> DownloadObserver::TakeMessages() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> taken;
  taken.swap(messages_);
  return taken;
}

uint64_t DownloadObserver::WaitForChange(uint64_t seen, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is tested before sleeping, so a change that came between two calls is not
  // missed: with seen 4 and changes_ already 5 this returns 5 at once.
  changed_.wait_for(lock, timeout, [&] { return changes_ != seen; });
  return changes_;
}

// Called with mutex_ held.
void DownloadObserver::Changed() {
  ++changes_;
  changed_.notify_all();
}

PortSnapshot DownloadObserver::Snapshot() {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

std::vector<PortEvent> DownloadObserver::TakeEvents() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<PortEvent> taken;
  taken.swap(events_);
  return taken;
}

void DownloadObserver::Push(PortEvent event) {
  event.message = state_.message;
  events_.push_back(std::move(event));
}

// A callback must not throw into the device's thread: running out of memory for an event
// loses that event, never the download.
int32_t DownloadObserver::OnDownloadBegin(uint32_t, uint32_t fileCount, uint64_t totalBytes) noexcept {
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.begun = true;
    state_.fileCount = fileCount;
    state_.totalBytes = totalBytes;
    state_.lastActivity = Clock::now();
    state_.begunAt = state_.lastActivity;
    Push({PortEvent::Kind::kBegin, 0, totalBytes, 0, {}});
    Changed();
  } catch (...) {
  }
  return 0;
}

int32_t DownloadObserver::OnFileProgress(uint32_t, uint32_t fileIndex, uint32_t doneBytes, uint32_t fileBytes) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  state_.fileIndex = fileIndex;
  state_.fileDone = doneBytes;
  state_.fileBytes = fileBytes;
  // doneBytes is the running count within this file, so the sum is assigned, not added up: with
  // 1000 finished bytes, reports of 200 and then 500 give 1200 and then 1500.
  state_.bytesDone = finishedBytes_ + doneBytes;
  state_.lastActivity = Clock::now();
  if (doneBytes > 0 && state_.firstByteAt == Clock::time_point()) state_.firstByteAt = state_.lastActivity;
  return 0;
}

int32_t DownloadObserver::OnFileEnd(uint32_t, uint32_t fileIndex, int32_t result) noexcept {
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    // Bytes count only if the latest progress was for this file; a file that ends without any
    // progress adds 0 rather than another file's count.
    const uint64_t received = state_.fileIndex == fileIndex ? state_.fileDone : 0;
    finishedBytes_ += received;
    state_.bytesDone = finishedBytes_;
    state_.fileDone = 0;
    state_.fileBytes = 0;
    if (result >= 0) {
      ++state_.filesDone;
      // The next file is the one in transfer now, even before its first progress.
      state_.fileIndex = fileIndex + 1 < state_.fileCount ? fileIndex + 1 : fileIndex;
    } else if (state_.failedFile < 0) {
      // Only the first failure is kept here, as the cause of the failed download; later ones still
      // go out as events.
      state_.fileIndex = fileIndex;
      state_.failedFile = static_cast<int32_t>(fileIndex);
      state_.failure = result;
    }
    state_.lastActivity = Clock::now();
    Push({PortEvent::Kind::kFileEnd, fileIndex, received, result, {}});
    Changed();
  } catch (...) {
  }
  return 0;
}

int32_t DownloadObserver::OnDownloadEnd(uint32_t, int32_t result) noexcept {
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.ended = true;
    state_.endResult = result;
    state_.lastActivity = Clock::now();
    state_.endedAt = state_.lastActivity;
    Push({PortEvent::Kind::kEnd, 0, 0, result, {}});
    Changed();
  } catch (...) {
  }
  return 0;
}

int32_t DownloadObserver::OnMessage(uint32_t, const SableWChar* message) noexcept {
  try {
    // Converted before the lock is taken, so the main thread does not wait on it.
    std::string text = Narrow(message);
    std::lock_guard<std::mutex> lock(mutex_);
    // When the list is full, new texts are left out of it, yet state_.message below still follows
    // the latest one.
    if (messages_.size() < kKeptMessages) messages_.push_back(text);
    state_.lastActivity = Clock::now();
    // A boot-mode object reports the part it programs once per download, before the first file.
    static constexpr char kIdentity[] = "identity: ";
    if (state_.identity.empty() && text.rfind(kIdentity, 0) == 0) {
      // sizeof counts the closing NUL, so 11 - 1 skips the 10 characters of the prefix.
      state_.identity = text.substr(sizeof(kIdentity) - 1);
      state_.answeredAt = state_.lastActivity;
    }
    state_.message = std::move(text);
    Changed();
  } catch (...) {
  }
  return 0;
}

int32_t DownloadObserver::OnFilePrepare(uint32_t, const SableWChar*, const SableWChar*, const SchemeFile*,
                                        RookFileInfo*, uint32_t*, int32_t*) noexcept {
  return 0;
}

}  // namespace sable::host
