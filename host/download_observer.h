// The host's observer of one port: what the device reports through slots 1 to 5, kept for the
// main thread to read.
#ifndef SABLE_HOST_DOWNLOAD_OBSERVER_H
#define SABLE_HOST_DOWNLOAD_OBSERVER_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sableframe/operation_observer.h"

namespace sable::host {

using Clock = std::chrono::steady_clock;

// One thing that happened on a port, in the order the device reported it.
struct PortEvent {
  enum class Kind { kBegin, kFileEnd, kEnd };
  Kind kind;
  uint32_t fileIndex = 0;   // kFileEnd: 0-based index of the descriptor
  uint64_t bytes = 0;       // kBegin: total bytes; kFileEnd: bytes of the file received
  int32_t result = 0;       // kFileEnd, kEnd: 0 success, else the failure
  std::string message;      // the device's latest message when the event came
};

// The state of the port's latest download as the device last reported it.
struct PortSnapshot {
  bool begun = false;         // OnDownloadBegin came
  bool ended = false;         // OnDownloadEnd came
  int32_t endResult = 0;      // a SableDownloadResult once ended
  uint32_t fileCount = 0;
  uint64_t totalBytes = 0;
  uint32_t fileIndex = 0;     // the file in transfer (or the latest one)
  uint64_t fileDone = 0;      // its bytes so far
  uint64_t fileBytes = 0;     // its size
  uint64_t bytesDone = 0;     // all files, so far
  uint32_t filesDone = 0;     // files that ended well
  int32_t failedFile = -1;    // index of the file that failed, or -1
  int32_t failure = 0;        // its result
  std::string message;        // the device's latest message
  Clock::time_point lastActivity;  // the latest callback, or the latest Reset
  Clock::time_point begunAt;       // when OnDownloadBegin came
  Clock::time_point firstByteAt;   // the first OnFileProgress with bytes; epoch before it
  Clock::time_point endedAt;       // when OnDownloadEnd came
  std::string identity;            // the part's identity (the text after "identity: "), once reported
  Clock::time_point answeredAt;    // when the identity came: the part answered
};

// One per port, registered with SubscribeOperationObserver. Slots 1 to 5 come from the
// simulator's device thread; the main thread reads through Snapshot and TakeEvents. No lock is
// held while the host calls into the framework, so a device waiting in Stop for a callback to
// return never waits for the main thread.
class DownloadObserver final : public OperationObserver {
 public:
  explicit DownloadObserver(uint32_t port) : port_(port) { Reset(); }
  ~DownloadObserver() = default;

  SABLE_IMPLEMENT_SLOT0(DownloadObserver)

  int32_t OnDownloadBegin(uint32_t port, uint32_t fileCount, uint64_t totalBytes) noexcept override;
  int32_t OnFileProgress(uint32_t port, uint32_t fileIndex, uint32_t doneBytes, uint32_t fileBytes) noexcept override;
  int32_t OnFileEnd(uint32_t port, uint32_t fileIndex, int32_t result) noexcept override;
  int32_t OnDownloadEnd(uint32_t port, int32_t result) noexcept override;
  int32_t OnMessage(uint32_t port, const SableWChar* message) noexcept override;
  // Lets the framework build every descriptor itself.
  int32_t OnFilePrepare(uint32_t port, const SableWChar* productName, const SableWChar* fileName,
                        const SchemeFile* scheme, RookFileInfo* buffer, uint32_t* count,
                        int32_t* provided) noexcept override;

  uint32_t port() const { return port_; }

  // Forgets the previous download; called before each start, when no callback can come.
  void Reset();

  PortSnapshot Snapshot();
  std::vector<PortEvent> TakeEvents();
  // Every OnMessage text since the last call (or Reset), oldest first; at most kKeptMessages.
  std::vector<std::string> TakeMessages();

  // Waits until a callback other than OnFileProgress came after the one numbered seen, or
  // timeout passed; gives the number of the latest one. Progress alone wakes nobody, so a
  // waiter sees it at its timeout.
  uint64_t WaitForChange(uint64_t seen, std::chrono::milliseconds timeout);

  static constexpr size_t kKeptMessages = 1000;

 private:
  void Push(PortEvent event);
  void Changed();

  const uint32_t port_;
  std::mutex mutex_;
  PortSnapshot state_;
  std::vector<PortEvent> events_;
  uint64_t finishedBytes_ = 0;  // bytes of the files that ended
  std::vector<std::string> messages_;
  uint64_t changes_ = 0;
  std::condition_variable changed_;
};

}  // namespace sable::host

#endif  // SABLE_HOST_DOWNLOAD_OBSERVER_H
