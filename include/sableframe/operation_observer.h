// The host's per-port observer: file preparation calls slot 6; the simulator calls slots 1 to 5.
#ifndef SABLEFRAME_OPERATION_OBSERVER_H
#define SABLEFRAME_OPERATION_OBSERVER_H

#include "sableframe/sable_types.h"

struct SchemeFile;
struct RookFileInfo;

// Room for this many descriptors in the buffer handed to OnFilePrepare (83600 bytes).
#define SABLE_OBSERVER_BUFFER_RECORDS 50

// Final result of a download, as reported through OnDownloadEnd.
enum SableDownloadResult : int32_t {
  kSableDownloadSucceeded = 0,
  kSableDownloadFailed = 1,
  kSableDownloadStopped = 2,
};

// Implemented by the host, one per port, registered with SubscribeOperationObserver. The
// framework never owns or releases it.
//
// Threads: OnFilePrepare is called by the library on the thread that called StartOperation.
// Slots 1 to 5 are the progress callbacks of the shipped RookPlatform simulator
// (sableframe/rook_simulator.h): it calls them from the simulated device's own thread, one at a
// time for one device, in the order begin, then per file a message, progress and end, then
// end of download. None follows once that device's Stop has returned (for the stopped
// download) or its Unsubscribe has returned (for this observer). A callback should return
// promptly: Stop waits for one in progress. The library itself never calls slots 1 to 5, and a
// drop-in RookPlatform may call them differently. Their results are not looked at.
class OperationObserver {
  SABLE_INTERFACE_SLOT0(OperationObserver)

  // Slot 1: the download of port began: fileCount descriptors, totalBytes bytes of images in all.
  virtual int32_t OnDownloadBegin(uint32_t port, uint32_t fileCount, uint64_t totalBytes) noexcept = 0;
  // Slot 2: within file fileIndex (0-based), doneBytes of its fileBytes have arrived so far;
  // called after each block, rising to fileBytes. Not called for a region that is erased.
  virtual int32_t OnFileProgress(uint32_t port, uint32_t fileIndex, uint32_t doneBytes,
                                 uint32_t fileBytes) noexcept = 0;
  // Slot 3: file fileIndex ended with result (0 success, negative failure).
  virtual int32_t OnFileEnd(uint32_t port, uint32_t fileIndex, int32_t result) noexcept = 0;
  // Slot 4: the download ended; result is a SableDownloadResult.
  virtual int32_t OnDownloadEnd(uint32_t port, int32_t result) noexcept = 0;
  // Slot 5: a line of text from the device (valid only during the call).
  virtual int32_t OnMessage(uint32_t port, const SableWChar* message) noexcept = 0;

  // Slot 6: prepares one input file (fileName and scheme non-null) or, in the final call of a
  // preparation, gives a chance to add descriptors (both null). buffer holds room for 50
  // zero-filled RookFileInfo records (83600 bytes); *count and *provided are 0 on entry. Set
  // *provided non-zero to hand over the first *count records of buffer (at most 50) in place of
  // the descriptor the framework would build. A negative result fails the preparation.
  virtual int32_t OnFilePrepare(uint32_t port, const SableWChar* productName,
                                const SableWChar* fileName, const SchemeFile* scheme,
                                RookFileInfo* buffer, uint32_t* count, int32_t* provided) noexcept = 0;
};

#endif  // SABLEFRAME_OPERATION_OBSERVER_H
