// The simulated transfer: blocks at the link speed into the store, cancellable at every block.
#include "rook/simulator/simulator_backend.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "platform/text_codec.h"
#include "rook/image_source.h"
#include "rook/simulator/device_store.h"
#include "sableframe/rook_simulator.h"

namespace sable {
namespace {

// Plays the device's side of a download. Transfer waits for a part, has TransferToPart run the
// files in order into a fresh DeviceStore, and then tells SimulatedParts how it ended. Files with
// an image are received block by block and the others are recorded as erased; the first outcome
// other than success ends the loop. Failures within a file go through FailFile, while a stop
// leaves that file without a manifest line. The start time and the count of bytes sent span all
// files, so the link speed holds for the download as a whole.
constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();

std::string Hex8(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%08X", static_cast<unsigned>(value));
  return text;
}

WString Wide(const std::string& ascii) { return AsciiToWide(ascii); }

// Bytes read from the input at a time.
constexpr uint64_t kChunkBytes = 1 << 20;

}  // namespace

bool SimulatorBackend::FaultHere(const RookFaultPoint& fault, uint32_t port, uint32_t index) const {
  // The index is 0-based and defaults to 0, so a fault with only its port set strikes the first
  // file.
  return fault.port && *fault.port == port && fault.file == index;
}

bool SimulatorBackend::FailHere(uint32_t port, uint32_t index) const {
  // With failCount 2 the first two strikes fail and later downloads pass this point; 0 sets no
  // limit. Faults of a faulty part are not counted here.
  return FaultHere(settings_.fail, port, index) &&
         (settings_.failCount == 0 || failuresInjected_ < settings_.failCount);
}

Outcome SimulatorBackend::WaitForPart(uint32_t port, DownloadSession& session) {
  // A part that is already there skips the wait, and the session is never told of one.
  if (parts_.Present(port, true)) return Outcome::kSucceeded;
  session.Waiting(true);
  const DeviceClock::time_point deadline =
      DeviceClock::now() +
      std::chrono::duration_cast<DeviceClock::duration>(std::chrono::duration<double>(settings_.partWaitSeconds));
  // Short steps, so that a part is seen soon after it answers and Stop ends the wait at once.
  constexpr std::chrono::milliseconds kStep{10};
  Outcome outcome = Outcome::kFailed;
  for (;;) {
    const DeviceClock::time_point now = DeviceClock::now();
    if (now >= deadline) break;
    // The last step is cut to the deadline: a wait of 25 ms sleeps 10, 10 and 5 ms, and the part
    // is probed once more after the last.
    if (!session.WaitUntil(std::min(deadline, now + kStep))) {
      outcome = Outcome::kStopped;
      break;
    }
    if (parts_.Present(port, true)) {
      outcome = Outcome::kSucceeded;
      break;
    }
  }
  // Every way out of the loop passes here, so each Waiting(true) gets its Waiting(false).
  session.Waiting(false);
  if (outcome == Outcome::kFailed) {
    char seconds[32];
    std::snprintf(seconds, sizeof(seconds), "%g", settings_.partWaitSeconds);
    session.Message(Wide("no part answered on port " + std::to_string(port) + " within " + seconds + " s"));
  }
  return outcome;
}

Outcome SimulatorBackend::Transfer(const Download& download, DownloadSession& session) {
  const Outcome waited = WaitForPart(download.port, session);
  // Without a part there is nothing to mark as programmed, so parts.txt gets no line.
  if (waited != Outcome::kSucceeded) return waited;
  // This is the part that answered.
  part_ = parts_.Current();
  session.Message(Wide("identity: simulator port=" + std::to_string(download.port) + " serial=" + part_.serial));
  const Outcome outcome = TransferToPart(download, session);
  // Comes after the transfer, whose store creates the port folder that parts.txt is written in.
  // This also starts the part's dwell, so it has to happen for failed and stopped downloads too.
  parts_.Programmed(download.port, outcome == Outcome::kSucceeded ? "succeeded"
                                   : outcome == Outcome::kFailed  ? "failed"
                                                                  : "stopped");
  return outcome;
}

Outcome SimulatorBackend::TransferToPart(const Download& download, DownloadSession& session) {
  const uint32_t count = static_cast<uint32_t>(download.files.size());
  DeviceStore store;
  if (!store.Open(settings_.deviceRoot, download.port, download.product)) {
    session.Message(store.Problem());
    return Outcome::kFailed;
  }
  // Taken after Open, so clearing the old store does not count against the link time.
  const DeviceClock::time_point begin = DeviceClock::now();
  uint64_t sent = 0;
  Outcome outcome = Outcome::kSucceeded;
  // Files after a failure or stop are not touched: they get neither a manifest line nor a FileEnd.
  for (uint32_t index = 0; index < count && outcome == Outcome::kSucceeded; ++index) {
    if (session.Cancelled()) {
      outcome = Outcome::kStopped;
    } else if (download.files[index].image != nullptr) {
      outcome = ReceiveImage(download, index, session, store, begin, sent);
    } else {
      outcome = EraseRegion(download, index, session, store);
    }
  }
  const char* result = outcome == Outcome::kSucceeded ? "succeeded" : outcome == Outcome::kFailed ? "failed" : "stopped";
  // A manifest that cannot be finished turns success into failure, but does not replace an earlier
  // failure or stop.
  if (!store.Close(result) && outcome == Outcome::kSucceeded) {
    session.Message(store.Problem());
    outcome = Outcome::kFailed;
  }
  return outcome;
}

Outcome SimulatorBackend::ReceiveImage(const Download& download, uint32_t index, DownloadSession& session,
                                       DeviceStore& store, DeviceClock::time_point begin, uint64_t& sent) {
  const DeviceFile& file = download.files[index];
  const uint32_t port = download.port;
  const uint64_t size = file.imageSize;
  session.Message(file.id + Wide(": receiving " + std::to_string(size) + " bytes at 0x" + Hex8(file.baseAddress)));
  if (!store.BeginImage(index, file.id)) {
    return FailFile(download, index, session, store, 0, 0, SABLE_ROOK_E_STORE, store.Problem());
  }
  const bool partFault = PartFaultHere(index, static_cast<uint32_t>(download.files.size()));
  // A configured fault goes before the part's own, which strikes at half the size. The byte is
  // capped at the size, so FailAtByte 5000 in a file of 4096 bytes strikes after the last byte.
  // kNever is a point that done does not reach.
  const uint64_t failPoint = FailHere(port, index) ? std::min(settings_.fail.byte, size) : partFault ? size / 2 : kNever;
  const uint64_t hangPoint = FaultHere(settings_.hang, port, index) ? std::min(settings_.hang.byte, size) : kNever;
  const uint64_t speed = settings_.linkBytesPerSecond;
  // A mapped image is read through its open file: past the first view, and a file cut shorter
  // fails this port instead of faulting the process.
  ImageSource source(file);
  std::string problem;
  if (!source.Begin(&problem)) {
    return FailFile(download, index, session, store, 0, 0, SABLE_ROOK_E_INPUT_CHANGED, Utf8ToWide(problem));
  }
  // Read ahead in chunks: a read of the file per block would cost more than the block.
  std::vector<unsigned char> chunk;
  uint64_t chunkStart = 0;
  uint64_t done = 0;
  uint32_t crc = 0;
  for (;;) {
    // Both kinds share failPoint; this branch is the part's own fault and leaves failuresInjected_
    // alone, so it uses up none of FailCount.
    if (done == failPoint && partFault && !FailHere(port, index)) {
      return FailFile(download, index, session, store, done, crc, SABLE_ROOK_E_FAULT,
                      Wide("fault injected: part " + part_.serial + " fails at file " + std::to_string(index) +
                           " after " + std::to_string(done) + " bytes"));
    }
    if (done == failPoint) {
      ++failuresInjected_;
      return FailFile(download, index, session, store, done, crc, SABLE_ROOK_E_FAULT,
                      Wide("fault injected: port " + std::to_string(port) + " fails at file " +
                           std::to_string(index + 1) + " of " + std::to_string(download.files.size()) + " after " +
                           std::to_string(done) + " bytes"));
    }
    // Tested after the fail point, so a failure wins when both name the same byte.
    if (done == hangPoint) {
      session.WaitForStop();
      store.EndImage();
      return Outcome::kStopped;
    }
    // Must follow the fault tests, or a fault placed at the very end of the file, or in an empty
    // one, would be passed over.
    if (done == size) break;
    // Blocks are cut so that done lands exactly on a fault point. With 4096-byte blocks and a
    // failure at 5000, the blocks are 4096 and 904 bytes, and then the fault strikes.
    const uint64_t n = std::min({uint64_t{download.blockSize}, size - done, failPoint - done, hangPoint - done});
    if (speed != 0) {
      // Due times count from the start of the download, not from the previous block, so delays do
      // not add up. At 1000 bytes per second and 250-byte blocks, the third block is due 0.75 s
      // after begin.
      const std::chrono::duration<double> due(static_cast<double>(sent + n) / static_cast<double>(speed));
      if (!session.WaitUntil(begin + std::chrono::duration_cast<DeviceClock::duration>(due))) {
        store.EndImage();
        return Outcome::kStopped;
      }
    } else if (session.Cancelled()) {
      store.EndImage();
      return Outcome::kStopped;
    }
    // A block reaching past the chunk starts a new one at done, so a block is always contiguous in
    // memory. With 1000-byte blocks, 1048 of them fit the first 1048576 bytes; the next chunk
    // starts at 1048000 and reads the last 576 bytes again.
    if (done < chunkStart || done + n > chunkStart + chunk.size()) {
      chunkStart = done;
      chunk.resize(static_cast<size_t>(std::min<uint64_t>(std::max<uint64_t>(n, kChunkBytes), size - done)));
      if (!source.Read(done, chunk.data(), chunk.size(), &problem)) {
        return FailFile(download, index, session, store, done, crc, SABLE_ROOK_E_INPUT_CHANGED, Utf8ToWide(problem));
      }
    }
    const unsigned char* bytes = chunk.data() + (done - chunkStart);
    if (!store.WriteImage(bytes, static_cast<size_t>(n))) {
      return FailFile(download, index, session, store, done, crc, SABLE_ROOK_E_STORE, store.Problem());
    }
    // Updated only after the write succeeded, so done and crc describe bytes handed to the store
    // when a later step fails.
    crc = UpdateCrc32(crc, bytes, static_cast<size_t>(n));
    done += n;
    sent += n;
    session.FileProgress(index, n, static_cast<uint32_t>(done), static_cast<uint32_t>(size));
  }
  // The image is closed before its line is added, so a host that sees "received" in the manifest
  // finds the whole file.
  if (!store.EndImage()) {
    return FailFile(download, index, session, store, done, crc, SABLE_ROOK_E_STORE, store.Problem());
  }
  const ManifestFile entry{index, file.id, file.type, file.blockId, file.baseAddress, size, false,
                           crc,   store.StoredName(), "received"};
  if (!store.AddFile(entry)) {
    return FailFile(download, index, session, store, done, crc, SABLE_ROOK_E_STORE, store.Problem());
  }
  session.FileEnd(index, SABLE_S_OK);
  return Outcome::kSucceeded;
}

Outcome SimulatorBackend::EraseRegion(const Download& download, uint32_t index, DownloadSession& session,
                                      DeviceStore& store) {
  const DeviceFile& file = download.files[index];
  const uint32_t port = download.port;
  session.Message(file.id + Wide(": erasing " + std::to_string(file.regionSize) + " bytes at 0x" +
                                 Hex8(file.baseAddress)));
  // An erase has no bytes to count, so the fault's byte is ignored and it strikes at once. The
  // order is that of ReceiveImage: configured failure, part fault, hang.
  if (FailHere(port, index)) {
    ++failuresInjected_;
    return FailFile(download, index, session, store, 0, 0, SABLE_ROOK_E_FAULT,
                    Wide("fault injected: port " + std::to_string(port) + " fails at file " + std::to_string(index + 1) +
                         " of " + std::to_string(download.files.size())));
  }
  if (PartFaultHere(index, static_cast<uint32_t>(download.files.size()))) {
    return FailFile(download, index, session, store, 0, 0, SABLE_ROOK_E_FAULT,
                    Wide("fault injected: part " + part_.serial + " fails at file " + std::to_string(index)));
  }
  if (FaultHere(settings_.hang, port, index)) {
    session.WaitForStop();
    return Outcome::kStopped;
  }
  // The region's size stands in for the bytes received; nothing is written to the folder but this
  // line.
  const ManifestFile entry{index, file.id, file.type, file.blockId, file.baseAddress, file.regionSize, true,
                           0,     WStringView(), "erased"};
  if (!store.AddFile(entry)) return FailFile(download, index, session, store, 0, 0, SABLE_ROOK_E_STORE, store.Problem());
  session.FileEnd(index, SABLE_S_OK);
  return Outcome::kSucceeded;
}

Outcome SimulatorBackend::FailFile(const Download& download, uint32_t index, DownloadSession& session,
                                   DeviceStore& store, uint64_t received, uint32_t crc, int32_t result,
                                   const WString& reason) {
  const DeviceFile& file = download.files[index];
  const bool erase = file.image == nullptr;
  // Closes a partly received image before it is recorded; for an erase there is none and this does
  // nothing.
  store.EndImage();
  // What arrived before the failure is still recorded, so a host can see how far it got.
  const ManifestFile entry{index, file.id, file.type, file.blockId, file.baseAddress, erase ? file.regionSize : received,
                           erase, crc,     erase ? WStringView() : WStringView(store.StoredName()), "failed"};
  // The result is not checked: the file has failed already, and the caller's result code is the
  // one reported.
  store.AddFile(entry);
  session.Message(reason);
  session.FileEnd(index, result);
  return Outcome::kFailed;
}

}  // namespace sable
