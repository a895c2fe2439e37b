// An operation observer for tests: it records every callback and can wait for one.
#ifndef SABLE_TESTS_SUPPORT_TEST_OBSERVER_H
#define SABLE_TESTS_SUPPORT_TEST_OBSERVER_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "platform/text_codec.h"
#include "sableframe/operation_observer.h"

namespace sable {

// One callback: what ("begin", "progress", "file-end", "end", "message", "prepare"), the port,
// up to three numbers in argument order, and the text of a message.
struct ObserverEvent {
  std::string what;
  uint32_t port = 0;
  int64_t a = 0;
  int64_t b = 0;
  int64_t c = 0;
  std::string text;
};

inline std::ostream& operator<<(std::ostream& out, const ObserverEvent& e) {
  return out << e.what << "(" << e.port << ", " << e.a << ", " << e.b << ", " << e.c << ", \"" << e.text << "\")";
}

// Thread-safe. Once Close() has been called, every further callback counts as late.
class TestObserver final : public OperationObserver {
 public:
  TestObserver() = default;
  ~TestObserver() = default;

  SABLE_IMPLEMENT_SLOT0(TestObserver)

  int32_t OnDownloadBegin(uint32_t port, uint32_t fileCount, uint64_t totalBytes) noexcept override {
    return Add({"begin", port, fileCount, static_cast<int64_t>(totalBytes), 0, {}});
  }
  int32_t OnFileProgress(uint32_t port, uint32_t fileIndex, uint32_t doneBytes, uint32_t fileBytes) noexcept override {
    return Add({"progress", port, fileIndex, doneBytes, fileBytes, {}});
  }
  int32_t OnFileEnd(uint32_t port, uint32_t fileIndex, int32_t result) noexcept override {
    return Add({"file-end", port, fileIndex, result, 0, {}});
  }
  int32_t OnDownloadEnd(uint32_t port, int32_t result) noexcept override {
    return Add({"end", port, result, 0, 0, {}});
  }
  int32_t OnMessage(uint32_t port, const SableWChar* message) noexcept override {
    return Add({"message", port, 0, 0, 0, message == nullptr ? "(null)" : WideToUtf8(message)});
  }
  int32_t OnFilePrepare(uint32_t port, const SableWChar*, const SableWChar*, const SchemeFile*, RookFileInfo*,
                        uint32_t*, int32_t*) noexcept override {
    return Add({"prepare", port, 0, 0, 0, {}});
  }

  std::vector<ObserverEvent> Events() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return events_;
  }
  int Calls() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return static_cast<int>(events_.size());
  }
  // Waits until an event satisfies match; false after timeout.
  bool WaitFor(const std::function<bool(const ObserverEvent&)>& match, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] {
      for (const ObserverEvent& e : events_) {
        if (match(e)) return true;
      }
      return false;
    });
  }
  bool WaitForEnd(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    return WaitFor([](const ObserverEvent& e) { return e.what == "end"; }, timeout);
  }
  void Close() {
    std::lock_guard<std::mutex> hold(mutex_);
    closed_ = true;
  }
  int LateCalls() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return late_;
  }
  // A callback may run this on the device's thread before it returns.
  void OnEachCall(std::function<void(const ObserverEvent&)> hook) {
    std::lock_guard<std::mutex> hold(mutex_);
    hook_ = std::move(hook);
  }

 private:
  int32_t Add(ObserverEvent event) {
    std::function<void(const ObserverEvent&)> hook;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (closed_) ++late_;
      events_.push_back(event);
      hook = hook_;
    }
    arrived_.notify_all();
    if (hook) hook(event);
    return 0;
  }

  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<ObserverEvent> events_;
  std::function<void(const ObserverEvent&)> hook_;
  bool closed_ = false;
  int late_ = 0;
};

}  // namespace sable

#endif  // SABLE_TESTS_SUPPORT_TEST_OBSERVER_H
