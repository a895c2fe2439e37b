// The one internal interface between a boot-mode object and the device protocol behind it.
#ifndef SABLE_ROOK_DEVICE_BACKEND_H
#define SABLE_ROOK_DEVICE_BACKEND_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/wide_text.h"

namespace sable {

struct RookSettings;

using DeviceClock = std::chrono::steady_clock;

// What a device keeps of one descriptor; the image stays the framework's.
struct DeviceFile {
  WString id;
  WString type;
  WString blockId;
  WString filePath;                      // the host's input file name, as given
  uint32_t baseAddress = 0;
  uint32_t imageSize = 0;
  uint32_t regionSize = 0;
  const unsigned char* image = nullptr;  // null: erase [baseAddress, baseAddress + regionSize)
  // The open input file behind a mapped image, else null: a backend reads the image through it
  // (rook/image_source.h), past the first view and without faulting on a file cut shorter.
  void* fileHandle = nullptr;
  bool privateCopy = false;              // the image is a buffer of the framework's own
};

// One download as Start copied it.
struct Download {
  std::vector<DeviceFile> files;
  uint32_t port = 0;
  uint32_t blockSize = 4096;  // the resolved property 4
  uint64_t totalBytes = 0;    // bytes of every image
  WString product;
};

enum class Outcome { kSucceeded, kFailed, kStopped };

// What a backend may do with its boot-mode object during a download: report through the
// observer and learn of Stop. Every call comes from the download's thread.
class DownloadSession {
 public:
  virtual bool Cancelled() const = 0;
  // Waits until deadline; false once the download is cancelled (at once when it is).
  virtual bool WaitUntil(DeviceClock::time_point deadline) = 0;
  virtual void WaitForStop() = 0;
  // An OnMessage line.
  virtual void Message(const WString& text) = 0;
  // newBytes more of file index arrived: doneBytes of its fileBytes so far (OnFileProgress).
  virtual void FileProgress(uint32_t index, uint64_t newBytes, uint32_t doneBytes, uint32_t fileBytes) = 0;
  // File index ended with result (0 success, negative failure; OnFileEnd).
  virtual void FileEnd(uint32_t index, int32_t result) = 0;
  // The download waits for a part to answer (state kRookStateWaiting) or no longer does.
  virtual void Waiting(bool waiting) = 0;

 protected:
  ~DownloadSession() = default;
};

// One device protocol. A backend belongs to one boot-mode object, which calls Transfer on its
// download thread, one download at a time, after OnDownloadBegin; OnDownloadEnd follows from the
// outcome. Transfer may throw std::bad_alloc only (the download then fails).
class DeviceBackend {
 public:
  virtual ~DeviceBackend() = default;
  virtual Outcome Transfer(const Download& download, DownloadSession& session) = 0;
  // 1 when a part answers on port now, 0 when none does; bounded to about 200 ms, and given up
  // (0) within a few tens of ms once cancelled() is true. Called on any thread, never while a
  // download of this backend runs.
  virtual int32_t Probe(uint32_t port, const std::function<bool()>& cancelled) = 0;
};

// The backend that the setting Device names. Throws std::bad_alloc only.
std::unique_ptr<DeviceBackend> MakeDeviceBackend(const RookSettings& settings);

}  // namespace sable

#endif  // SABLE_ROOK_DEVICE_BACKEND_H
