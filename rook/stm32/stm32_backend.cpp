// One download on one part: open the line, find the part, learn what it is, check every file
// against its flash, erase the pages the files cover, write, verify, and Go when asked.
#include "rook/stm32/stm32_backend.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/text_codec.h"
#include "rook/image_source.h"
#include "rook/stm32/serial_byte_line.h"
#include "rook/stm32/stm32_parts.h"
#include "sableframe/rook_simulator.h"

namespace sable {
namespace {

using std::chrono::milliseconds;

// Turns a download request into bootloader commands on a serial line, with the session taking
// messages, progress and file results. Stm32Backend finds the line for a port, runs one
// Stm32Download on it and closes it whatever the outcome. Run keeps a fixed order: Identify sets
// the layout and erase command that CheckFiles and Erase work from, and CheckFiles plans the page
// erases before the first Write Memory. Most commands go through Retried, which leaves its
// explanation in failure_ for the step that reports it. A cancelled download travels up as
// kStopped, without a failure message.
constexpr milliseconds kSyncWait{500};
// Probe makes a single Sync with this wait, while a transfer repeats Sync with the longer one
// until PartWait has passed.
constexpr milliseconds kProbeWait{90};

std::string Hex8(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(value));
  return text;
}

std::string HexId(uint16_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%04X", static_cast<unsigned>(value));
  return text;
}

// Bytes print in the order they stand in memory: 01 then AB gives 01AB, with no swapping into
// words.
std::string HexBytes(const unsigned char* bytes, size_t size) {
  std::string text;
  char two[4];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(two, sizeof(two), "%02X", static_cast<unsigned>(bytes[i]));
    text += two;
  }
  return text;
}

// "Write Memory at 0x08000400", for messages.
std::string At(const char* command, uint32_t address) { return std::string(command) + " at " + Hex8(address); }

WString Wide(const std::string& text) { return Utf8ToWide(text); }

// One download's state; lives for one Transfer.
class Stm32Download {
 public:
  // Settings, download, session and line are kept by reference and must outlive the job. The
  // client gets the session's Cancelled as a callback, so a stop can be noticed inside a command
  // and not just between blocks.
  Stm32Download(const RookSettings& settings, const Download& download, DownloadSession& session, ByteLine& line,
                const WString& lineName, Stm32Timeouts timeouts)
      : settings_(settings),
        download_(download),
        session_(session),
        line_(line),
        lineName_(WideToUtf8(lineName)),
        client_(line, settings.serial.baud, [&session] { return session.Cancelled(); }, timeouts) {}

  Outcome Run();

 private:
  // A run of consecutive pages for one erase command. It may span several files; the one charged
  // is the first file that needs the run's first page.
  struct PagePlan {
    uint32_t first;
    uint32_t count;
    uint32_t owner;  // the file the run is charged to when it fails
  };

  Outcome Connect();
  Outcome WaitForPart();
  Outcome Identify();
  Outcome Unprotect();
  Outcome CheckFiles(std::vector<PagePlan>& erase);
  Outcome Erase(const std::vector<PagePlan>& erase);
  Outcome WriteImage(uint32_t index);
  Outcome VerifyImage(uint32_t index);
  bool FindDifference(uint32_t index, ImageSource& source, std::string& where, Stm32Reply& reply);

  // Runs op up to 1 + Retries times; on failure failure_ names the command (with its address,
  // e.g. "Write Memory at 0x08000400") and the reason.
  template <typename Op>
  Stm32Reply Retried(const std::string& command, Op op);
  Outcome Fail(const std::string& text);
  Outcome FailFile(uint32_t index, int32_t result, const std::string& text);
  Outcome FromReply(Stm32Reply reply, uint32_t index, int32_t result);
  void Say(const std::string& text) { session_.Message(Wide(text)); }
  std::string IdOf(uint32_t index) const { return WideToUtf8(download_.files[index].id); }

  const RookSettings& settings_;
  const Download& download_;
  DownloadSession& session_;
  ByteLine& line_;
  const std::string lineName_;
  Stm32Client client_;
  // Set by Retried for failures other than kStopped, which leaves the old text in place. Callers
  // therefore test for kStopped before they report it.
  std::string failure_;
  std::vector<uint8_t> commands_;
  uint8_t version_ = 0;
  uint16_t id_ = 0;
  // Starts as the family's layout; Identify may replace its flash size with the one the part
  // reports.
  Stm32FlashLayout layout_;
  // 0 when the part offers neither erase command; CheckFiles then refuses a download that needs
  // pages erased.
  uint8_t eraseCommand_ = 0;
  bool hasChecksum_ = false;
};

template <typename Op>
Stm32Reply Stm32Download::Retried(const std::string& command, Op op) {
  // The setting counts repeats, not attempts: 2 retries make 3 tries.
  const uint32_t tries = settings_.serial.retries + 1;
  Stm32Reply reply = Stm32Reply::kOk;
  for (uint32_t attempt = 1; attempt <= tries; ++attempt) {
    reply = op();
    if (reply == Stm32Reply::kOk || reply == Stm32Reply::kStopped) return reply;
    // Taken before Recover runs, because afterwards the client's Detail speaks of the recovery, as
    // the message for a failed recovery below relies on.
    const std::string why = client_.Detail() + " " + client_.Stage();
    // A failed line ends the command at once, whatever tries are left, since a repeat would need
    // the same line.
    if (reply == Stm32Reply::kLineFailed) {
      failure_ = command + " failed: " + why;
      return reply;
    }
    if (attempt < tries) {
      Say(command + ": " + why + "; trying again (" + std::to_string(attempt + 1) + " of " + std::to_string(tries) + ")");
      // A part that lost a byte waits inside a frame: a retry would only feed it.
      const Stm32Reply recovered = client_.Recover(reply);
      // Other poor results of the recovery are passed over: the next attempt goes ahead and its
      // own reply decides.
      if (recovered == Stm32Reply::kStopped) return recovered;
      if (recovered == Stm32Reply::kLineFailed) {
        failure_ = command + " failed: " + client_.Detail();
        return recovered;
      }
    } else {
      // No recovery follows the last try, so the part may still be inside a frame. Callers end the
      // download on this result and send no further command.
      failure_ = command + " failed after " + std::to_string(tries) + (tries == 1 ? " try: " : " tries: ") + why;
    }
  }
  return reply;
}

// For failures that belong to no single file: the session gets the message but no FileEnd.
Outcome Stm32Download::Fail(const std::string& text) {
  Say(text);
  return Outcome::kFailed;
}

Outcome Stm32Download::FailFile(uint32_t index, int32_t result, const std::string& text) {
  Say(text);
  session_.FileEnd(index, result);
  return Outcome::kFailed;
}

// Expects a reply from Retried other than kOk. A stop ends without message or FileEnd; anything
// else is charged to the file with the text in failure_.
Outcome Stm32Download::FromReply(Stm32Reply reply, uint32_t index, int32_t result) {
  if (reply == Stm32Reply::kStopped) return Outcome::kStopped;
  return FailFile(index, result, failure_);
}

Outcome Stm32Download::Run() {
  Outcome outcome = Connect();
  if (outcome != Outcome::kSucceeded) return outcome;
  if ((outcome = WaitForPart()) != Outcome::kSucceeded) return outcome;
  if ((outcome = Identify()) != Outcome::kSucceeded) return outcome;
  std::vector<PagePlan> erase;
  if ((outcome = CheckFiles(erase)) != Outcome::kSucceeded) return outcome;
  if ((outcome = Erase(erase)) != Outcome::kSucceeded) return outcome;
  // The base of the first file that has an image, in download order and not by lowest address. It
  // stays empty when the download only erases, and then Go is not sent.
  std::optional<uint32_t> firstImage;
  const uint32_t count = static_cast<uint32_t>(download_.files.size());
  for (uint32_t index = 0; index < count; ++index) {
    if (session_.Cancelled()) return Outcome::kStopped;
    const DeviceFile& file = download_.files[index];
    if (file.image == nullptr) {
      // Its pages went with the erase that came first.
      session_.FileEnd(index, SABLE_S_OK);
      continue;
    }
    if (!firstImage) firstImage = file.baseAddress;
    if ((outcome = WriteImage(index)) != Outcome::kSucceeded) return outcome;
    // An image is verified before the next one is written, so FileEnd reports success just for
    // files whose content was confirmed.
    if ((outcome = VerifyImage(index)) != Outcome::kSucceeded) return outcome;
    session_.FileEnd(index, SABLE_S_OK);
  }
  if (settings_.serial.go && firstImage) {
    // Sent once and not through Retried, so the message takes the client's Detail and Stage
    // directly. The files have had their successful FileEnd by now: a failed Go fails the download
    // but changes no file's result.
    const Stm32Reply reply = client_.Go(*firstImage);
    if (reply == Stm32Reply::kStopped) return Outcome::kStopped;
    if (reply != Stm32Reply::kOk) {
      return Fail("Go at " + Hex8(*firstImage) + " failed: " + client_.Detail() + " " + client_.Stage());
    }
    Say("the part runs from " + Hex8(*firstImage));
  }
  return Outcome::kSucceeded;
}

Outcome Stm32Download::Connect() {
  const uint32_t port = download_.port;
  std::string problem;
  // Only kOpened leaves the switch; the other cases return, so the line is open when its speed and
  // parity are set.
  switch (line_.Open(&problem)) {
    case SerialOpen::kOpened: break;
    case SerialOpen::kInUse: return Fail("port " + std::to_string(port) + " is in use");
    case SerialOpen::kNotFound:
      return Fail("port " + std::to_string(port) + ": there is no serial line " + lineName_ + " (" + problem + ")");
    case SerialOpen::kFailed:
      return Fail("port " + std::to_string(port) + ": the serial line " + lineName_ + " does not open: " + problem);
  }
  std::string warning;
  const SerialParity parity = settings_.serial.evenParity ? SerialParity::kEven : SerialParity::kNone;
  if (!line_.SetLine(settings_.serial.baud, parity, &warning, &problem)) {
    return Fail("port " + std::to_string(port) + ": the serial line " + lineName_ + " refuses " +
                std::to_string(settings_.serial.baud) + " baud, 8 data bits, " +
                (settings_.serial.evenParity ? "even" : "no") + " parity: " + problem);
  }
  // A warning does not stop the download: it goes on with the line as it is.
  if (!warning.empty()) Say("warning: " + lineName_ + ": " + warning);
  return Outcome::kSucceeded;
}

Outcome Stm32Download::WaitForPart() {
  // The setting is in seconds and may have a fraction: 1.5 becomes 1500 ms. The cast is needed
  // because a floating-point duration does not convert by itself to a clock that counts in whole
  // ticks.
  const DeviceClock::time_point until =
      DeviceClock::now() +
      std::chrono::duration_cast<DeviceClock::duration>(std::chrono::duration<double>(settings_.partWaitSeconds));
  bool waiting = false;
  for (;;) {
    // The deadline is tested after a Sync, so a wait of 0 still gives the part one chance, and a
    // Sync begun just before the deadline may end after it.
    const Stm32Reply reply = client_.Sync(kSyncWait);
    if (reply == Stm32Reply::kOk) break;
    if (reply == Stm32Reply::kStopped) return Outcome::kStopped;
    if (reply == Stm32Reply::kLineFailed) return Fail("the serial line " + lineName_ + " failed: " + client_.Detail());
    if (DeviceClock::now() >= until) {
      return Fail("no part answers on " + lineName_ +
                  ": is it powered, held in its bootloader (BOOT0 high at reset) and wired TX to RX?");
    }
    // The session hears of the waiting once, after the first Sync without an answer; a part that
    // answers at once causes no such call.
    if (!waiting) {
      waiting = true;
      session_.Waiting(true);
    }
  }
  if (waiting) session_.Waiting(false);
  return Outcome::kSucceeded;
}

Outcome Stm32Download::Identify() {
  Stm32Reply reply = Retried("Get", [&] { return client_.Get(version_, commands_); });
  if (reply == Stm32Reply::kStopped) return Outcome::kStopped;
  if (reply != Stm32Reply::kOk) return Fail(failure_);
  uint8_t fullVersion = 0;
  reply = Retried("Get Version", [&] { return client_.GetVersion(fullVersion); });
  if (reply == Stm32Reply::kStopped) return Outcome::kStopped;
  if (reply != Stm32Reply::kOk) return Fail(failure_);
  reply = Retried("Get ID", [&] { return client_.GetId(id_); });
  if (reply == Stm32Reply::kStopped) return Outcome::kStopped;
  if (reply != Stm32Reply::kOk) return Fail(failure_);

  const auto has = [&](uint8_t code) { return std::find(commands_.begin(), commands_.end(), code) != commands_.end(); };
  // A part offers one of the two erase commands, never both.
  eraseCommand_ = has(stm32::kExtendedErase) ? stm32::kExtendedErase : has(stm32::kErase) ? stm32::kErase : 0;
  hasChecksum_ = has(stm32::kGetChecksum);
  // The page and flash size settings go in with the ID, which is how a part outside the table can
  // still get a layout.
  const std::optional<Stm32FlashLayout> layout =
      Stm32LayoutOf(id_, settings_.serial.pageSize, settings_.serial.flashSize);
  if (!layout) {
    return Fail("the part's device ID " + HexId(id_) +
                " is not in the table of families: set [Serial] PageSize and FlashSize (ROOK_PAGE_SIZE, "
                "ROOK_FLASH_SIZE) for it");
  }
  layout_ = *layout;

  // What the part tells of itself: its unique ID, and its flash size, which it knows better than
  // the family's largest (a setting knows best). Without either, the flash's first word.
  struct Piece {
    uint32_t address;
    uint32_t size;
    // Points into uid or kib below, so the pieces must not outlive those arrays.
    unsigned char* into;
    bool needed;  // a flash size that does not read leaves the family's
  };
  // The three words are listed by offset because they need not be adjacent.
  const bool hasUid = layout_.uniqueIdAddress != 0 && layout_.uniqueIdWords.size() == 3;
  unsigned char uid[12] = {};
  unsigned char kib[2] = {};
  std::vector<Piece> pieces;
  // Each word lands at 4 * word, so uid holds 12 bytes in a row even when the part keeps them
  // apart; word 2 fills uid[8] to uid[11].
  for (size_t word = 0; hasUid && word < 3; ++word) {
    pieces.push_back({layout_.uniqueIdAddress + layout_.uniqueIdWords[word], 4, uid + 4 * word, true});
  }
  // A flash size from the settings wins, so the part is not asked for its own.
  if (layout_.flashSizeAddress != 0 && settings_.serial.flashSize == 0) {
    pieces.push_back({layout_.flashSizeAddress, 2, kib, false});
  }
  // There must be at least one piece: the code below takes pieces[0], and the read is also what
  // reveals read protection. With hasUid false, this word in uid is not shown as an ID.
  if (pieces.empty()) pieces.push_back({kStm32FlashBase, 4, uid, true});
  // The smallest range holding every piece, its end exclusive. Say the ID words are at offsets
  // 0x100, 0x104 and 0x108 and the size at 0x122: low is 0x100, high is 0x124, and one read of 36
  // bytes covers them.
  uint32_t low = pieces[0].address, high = pieces[0].address + pieces[0].size;
  for (const Piece& piece : pieces) {
    low = std::min(low, piece.address);
    high = std::max(high, piece.address + piece.size);
  }

  // One Read Memory takes them all where they lie close (as in every family of the table). It
  // also shows read protection, under which only Get, Get Version and Get ID answer.
  const bool together = high - low <= stm32::kLargestBlock;
  const uint32_t firstAddress = together ? low : pieces[0].address;
  const uint32_t firstSize = together ? high - low : pieces[0].size;
  unsigned char first[stm32::kLargestBlock];
  // Called directly and not through Retried, because the stage of a refusal matters here: a blind
  // repeat would hide whether the command itself was refused.
  reply = client_.ReadMemory(firstAddress, first, firstSize);
  if (reply == Stm32Reply::kStopped) return Outcome::kStopped;
  // Looks at the current reply and at the client's latest stage, so it has to be asked before
  // another client call changes the stage.
  const auto commandRefused = [&] { return reply == Stm32Reply::kNack && std::string(client_.Stage()) == "after the command"; };
  bool refusedTwice = false;
  if (commandRefused()) {
    // A protected part refuses every Read Memory; one refusal may be a command byte that the line
    // garbled, and taking it for protection could send Readout Unprotect, which erases the whole
    // flash. So the part is resynchronised and asked once more.
    const Stm32Reply recovered = client_.Recover(reply);
    if (recovered == Stm32Reply::kStopped) return Outcome::kStopped;
    // If the part cannot be resynchronised, refusedTwice stays false: one refusal alone does not
    // lead to Unprotect.
    if (recovered == Stm32Reply::kOk) {
      reply = client_.ReadMemory(firstAddress, first, firstSize);
      if (reply == Stm32Reply::kStopped) return Outcome::kStopped;
      refusedTwice = commandRefused();
    }
  }
  if (refusedTwice) {
    // Success leaves reply at the old refusal, so the branch for a failed read below recovers the
    // part and the data is read again, now without protection.
    const Outcome unprotected = Unprotect();
    if (unprotected != Outcome::kSucceeded) return unprotected;
  }
  // A part whose system memory has holes may refuse the range as one: each piece is read alone.
  const bool refused = together && reply == Stm32Reply::kNack &&
                       (std::string(client_.Stage()) == "after the address" || std::string(client_.Stage()) == "after the length");
  if (reply != Stm32Reply::kOk) {
    if (client_.Recover(reply) == Stm32Reply::kStopped) return Outcome::kStopped;
    // For a refused range, first stays unfilled and the loop below reads piece by piece. Other
    // failures get the usual retries of the same read.
    if (!refused) {
      reply = Retried(At("Read Memory", firstAddress), [&] { return client_.ReadMemory(firstAddress, first, firstSize); });
      if (reply == Stm32Reply::kStopped) return Outcome::kStopped;
      if (reply != Stm32Reply::kOk) return Fail(failure_);
    }
  }
  for (size_t i = 0; i < pieces.size(); ++i) {
    const Piece& piece = pieces[i];
    // The bytes are already in first for all pieces of a joint read, or for piece 0 when the
    // pieces lie too far apart. The rest need a read of their own.
    if (!refused && (together || i == 0)) {
      std::copy(first + (piece.address - firstAddress), first + (piece.address - firstAddress) + piece.size, piece.into);
      continue;
    }
    if (!piece.needed) {
      reply = client_.ReadMemory(piece.address, piece.into, piece.size);
      if (reply == Stm32Reply::kStopped) return Outcome::kStopped;
      if (reply != Stm32Reply::kOk) {
        // A failed read may have left some bytes behind. Zeros make the size below 0, which keeps
        // the family's value.
        std::fill(piece.into, piece.into + piece.size, 0);
        if (client_.Recover(reply) == Stm32Reply::kStopped) return Outcome::kStopped;
      }
      continue;
    }
    reply = Retried(At("Read Memory", piece.address), [&] { return client_.ReadMemory(piece.address, piece.into, piece.size); });
    if (reply == Stm32Reply::kStopped) return Outcome::kStopped;
    if (reply != Stm32Reply::kOk) return Fail(failure_);
  }
  // Little-endian count of KiB: bytes 00 02 give 0x0200, which is 512 KiB or 524288 bytes.
  const uint32_t size = uint32_t{kib[0]} | uint32_t{kib[1]} << 8;
  // 0 means that no size was read, and 0xFFFF is what blank flash reads as. The product cannot
  // overflow: 65534 * 1024 is below 2^32. A size above the largest supported flash is ignored too.
  if (size != 0 && size != 0xFFFF && size * 1024u <= kStm32LargestFlash) layout_.flashSize = size * 1024;

  char version[16];
  // The high four bits are the major number and the low four the minor: 0x31 shows as 3.1.
  std::snprintf(version, sizeof(version), "%u.%u", static_cast<unsigned>(version_ >> 4),
                static_cast<unsigned>(version_ & 0xF));
  std::string identity = "identity: stm32 id=" + HexId(id_);
  if (hasUid) identity += " uid=" + HexBytes(uid, 12);
  Say(identity);
  Say(layout_.family + ", " + std::to_string(layout_.flashSize / 1024) + " KiB flash, bootloader " + version + ", " +
      (eraseCommand_ == stm32::kExtendedErase ? "Extended Erase" : eraseCommand_ == stm32::kErase ? "Erase" : "no erase") +
      (hasChecksum_ ? ", Get Checksum" : ""));
  return Outcome::kSucceeded;
}

// Reached after two refusals of Read Memory. It returns kSucceeded only once the part has been
// erased, has reset and answers Sync again, so Identify can go on with the next read.
Outcome Stm32Download::Unprotect() {
  if (!settings_.serial.allowUnprotect) {
    return Fail("the part is read-protected: it answers only Get, Get Version and Get ID; [Serial] "
                "AllowUnprotect=1 (ROOK_ALLOW_UNPROTECT) lets Readout Unprotect lift it, which erases all of its flash");
  }
  Say("the part is read-protected: Readout Unprotect, which erases all of its flash");
  // The last thing the part did was refuse a command, so it is brought back to a known state
  // before the next one.
  if (client_.Recover(Stm32Reply::kNack) == Stm32Reply::kStopped) return Outcome::kStopped;
  // Sent once, outside Retried, and so reported from the client's own Detail and Stage.
  const Stm32Reply reply = client_.ReadoutUnprotect();
  if (reply == Stm32Reply::kStopped) return Outcome::kStopped;
  if (reply != Stm32Reply::kOk) {
    return Fail("Readout Unprotect failed: " + client_.Detail() + " " + client_.Stage());
  }
  // The part resets after the erase and must be synced again.
  for (int attempt = 0; attempt < 10; ++attempt) {
    // Ten rounds of kSyncWait give about 5 s when each wait runs out. A failed line is also just
    // tried again here.
    const Stm32Reply sync = client_.Sync(kSyncWait);
    if (sync == Stm32Reply::kOk) return Outcome::kSucceeded;
    if (sync == Stm32Reply::kStopped) return Outcome::kStopped;
  }
  return Fail("the part does not answer after Readout Unprotect");
}

Outcome Stm32Download::CheckFiles(std::vector<PagePlan>& erase) {
  // Exclusive, and in 64 bits like end below, so the comparison cannot wrap.
  const uint64_t flashEnd = uint64_t{kStm32FlashBase} + layout_.flashSize;
  std::map<uint32_t, uint32_t> pages;  // page -> the first file that needs it
  const uint32_t count = static_cast<uint32_t>(download_.files.size());
  // Everything is checked before anything is written.
  for (uint32_t index = 0; index < count; ++index) {
    const DeviceFile& file = download_.files[index];
    const bool image = file.image != nullptr;
    const uint32_t size = image ? file.imageSize : file.regionSize;
    // In 32 bits a base of 0xFFFFFFF0 with 0x20 bytes would wrap to 0x10 and seem to fit; here it
    // is 0x100000010 and is refused.
    const uint64_t end = uint64_t{file.baseAddress} + size;
    // An image may end exactly at flashEnd. A size of 0 passes, whatever its base.
    if (size != 0 && (file.baseAddress < kStm32FlashBase || end > flashEnd)) {
      return FailFile(index, SABLE_ROOK_E_TOO_LARGE,
                      IdOf(index) + ": " + (image ? "the image of " : "the erase of ") + std::to_string(size) +
                          " bytes at " + Hex8(file.baseAddress) + " does not fit the part's flash [" +
                          Hex8(kStm32FlashBase) + ", " + Hex8(static_cast<uint32_t>(flashEnd)) + ")");
    }
    // Regions are exempt: they are erased by whole pages, so their base need not be aligned.
    if (image && (file.baseAddress & 3) != 0) {
      return FailFile(index, SABLE_ROOK_E_TOO_LARGE,
                      IdOf(index) + ": the image's base " + Hex8(file.baseAddress) + " is not 4-byte aligned");
    }
    // Flash bits only clear: a second image over the same bytes would corrupt the first.
    for (uint32_t earlier = 0; image && earlier < index; ++earlier) {
      const DeviceFile& other = download_.files[earlier];
      // An erase-only file may cover an image's bytes, since all erasing comes before all writing.
      if (other.image == nullptr) continue;
      // Both ranges exclude their end: 0x400 bytes at 0x08000000 and an image at 0x08000400 touch
      // but do not overlap.
      if (file.baseAddress < uint64_t{other.baseAddress} + other.imageSize && other.baseAddress < end) {
        return FailFile(index, SABLE_ROOK_E_TOO_LARGE,
                        IdOf(index) + ": the image at " + Hex8(file.baseAddress) + " overlaps " + IdOf(earlier) +
                            "'s at " + Hex8(other.baseAddress));
      }
    }
    uint32_t first = 0, pageCount = 0;
    layout_.PagesCovering(file.baseAddress, size, first, pageCount);
    // emplace keeps an existing entry, so a page shared by two files stays with the earlier one
    // and is erased once, before either is written.
    for (uint32_t page = first; page < first + pageCount; ++page) pages.emplace(page, index);
  }
  // A download that needs no page passes even without an erase command. The failure concerns the
  // part, so no file is charged.
  if (!pages.empty() && eraseCommand_ == 0) return Fail("the part offers no erase command");
  const uint32_t largestRun = eraseCommand_ == stm32::kErase ? 255 : 511;  // as much as parts accept
  for (const auto& [page, owner] : pages) {
    // Erase carries a page number in one byte, so its highest page is 255.
    if (eraseCommand_ == stm32::kErase && page > 255) {
      return FailFile(owner, SABLE_ROOK_E_TOO_LARGE,
                      IdOf(owner) + ": page " + std::to_string(page) + " cannot be named by Erase (0x43)");
    }
    // The map yields pages in ascending order, so a run grows while the next page follows on.
    // Pages 0, 1, 2 and 5 become {0, 3} and {5, 1}; 600 pages in a row under Extended Erase become
    // runs of 511 and 89.
    if (!erase.empty() && erase.back().first + erase.back().count == page && erase.back().count < largestRun) {
      ++erase.back().count;
    } else {
      erase.push_back({page, 1, owner});
    }
  }
  return Outcome::kSucceeded;
}

Outcome Stm32Download::Erase(const std::vector<PagePlan>& erase) {
  for (const PagePlan& run : erase) {
    if (session_.Cancelled()) return Outcome::kStopped;
    // For the messages: the command itself takes page numbers.
    const uint32_t address = layout_.PageAddress(run.first);
    Say(IdOf(run.owner) + ": erasing " + std::to_string(run.count) + (run.count == 1 ? " page" : " pages") + " from " +
        Hex8(address));
    const char* name = eraseCommand_ == stm32::kErase ? "Erase" : "Extended Erase";
    // A repeat may erase pages that are already blank, which costs only time: no image of this
    // download has been written yet.
    const Stm32Reply reply = Retried(At(name, address), [&] { return client_.ErasePages(eraseCommand_, run.first, run.count); });
    if (reply != Stm32Reply::kOk) return FromReply(reply, run.owner, SABLE_ROOK_E_COMMAND);
  }
  return Outcome::kSucceeded;
}

Outcome Stm32Download::WriteImage(uint32_t index) {
  const DeviceFile& file = download_.files[index];
  Say(IdOf(index) + ": writing " + std::to_string(file.imageSize) + " bytes at " + Hex8(file.baseAddress));
  ImageSource source(file);
  std::string problem;
  // The source is opened anew for writing and again for verifying; a failure here is reported as
  // changed input, not as a fault of the part.
  if (!source.Begin(&problem)) return FailFile(index, SABLE_ROOK_E_INPUT_CHANGED, problem);
  unsigned char block[stm32::kLargestBlock];
  for (uint32_t done = 0; done < file.imageSize;) {
    if (session_.Cancelled()) return Outcome::kStopped;
    // The last block may be short: with blocks of 256, an image of 1000 bytes goes out as 256,
    // 256, 256 and 232.
    const uint32_t n = std::min<uint32_t>(stm32::kLargestBlock, file.imageSize - done);
    if (!source.Read(done, block, n, &problem)) return FailFile(index, SABLE_ROOK_E_INPUT_CHANGED, problem);
    const uint32_t address = file.baseAddress + done;
    const Stm32Reply reply = Retried(At("Write Memory", address), [&] { return client_.WriteMemory(address, block, n); });
    if (reply != Stm32Reply::kOk) return FromReply(reply, index, SABLE_ROOK_E_COMMAND);
    // Moves on only after the part has accepted the block, so retries send the same bytes to the
    // same address and the progress counts nothing twice.
    done += n;
    session_.FileProgress(index, n, done, file.imageSize);
  }
  return Outcome::kSucceeded;
}

// True means that a match was not confirmed, for one of three reasons. A differing byte leaves
// reply at kOk and describes it in where; an unreadable source sets where and a reply other than
// kOk; a failed command leaves where empty and its text in failure_. VerifyImage tells them apart
// by these.
bool Stm32Download::FindDifference(uint32_t index, ImageSource& source, std::string& where, Stm32Reply& reply) {
  const DeviceFile& file = download_.files[index];
  unsigned char expected[stm32::kLargestBlock];
  unsigned char actual[stm32::kLargestBlock];
  std::string problem;
  for (uint32_t done = 0; done < file.imageSize;) {
    const uint32_t n = std::min<uint32_t>(stm32::kLargestBlock, file.imageSize - done);
    const uint32_t address = file.baseAddress + done;
    if (!source.Read(done, expected, n, &problem)) {
      where = problem;
      // Not an answer from the part: any value but kOk and kStopped would do, to mark that the
      // comparison could not be made.
      reply = Stm32Reply::kGarbage;
      return true;
    }
    reply = Retried(At("Read Memory", address), [&] { return client_.ReadMemory(address, actual, n); });
    if (reply != Stm32Reply::kOk) return true;
    for (uint32_t i = 0; i < n; ++i) {
      // Stops at the first difference, which is enough to name an address.
      if (expected[i] != actual[i]) {
        char text[96];
        std::snprintf(text, sizeof(text), "%s holds 0x%02X where the image has 0x%02X", Hex8(address + i).c_str(),
                      static_cast<unsigned>(actual[i]), static_cast<unsigned>(expected[i]));
        where = text;
        return true;
      }
    }
    done += n;
    // Reading back takes as long as writing: the repeated full count tells a host it goes on.
    session_.FileProgress(index, 0, file.imageSize, file.imageSize);
  }
  return false;
}

Outcome Stm32Download::VerifyImage(uint32_t index) {
  const DeviceFile& file = download_.files[index];
  ImageSource source(file);
  std::string problem;
  if (!source.Begin(&problem)) return FailFile(index, SABLE_ROOK_E_INPUT_CHANGED, problem);
  std::string where;
  Stm32Reply reply = Stm32Reply::kOk;
  if (hasChecksum_) {
    // The checksum covers the padding that the last block was written with.
    const uint32_t padded = (file.imageSize + 3) & ~3u;
    uint32_t expected = kStm32CrcInitial;
    unsigned char block[stm32::kLargestBlock];
    for (uint32_t done = 0; done < padded;) {
      const uint32_t n = std::min<uint32_t>(stm32::kLargestBlock, padded - done);
      // How much of the block comes from the image; the rest is filled with 0xFF. For 1001 bytes
      // padded is 1004, so with blocks of 256 the last one has n = 236 and real = 233, followed by
      // three 0xFF.
      const uint32_t real = std::min<uint32_t>(n, file.imageSize - done);
      if (!source.Read(done, block, real, &problem)) return FailFile(index, SABLE_ROOK_E_INPUT_CHANGED, problem);
      std::fill(block + real, block + n, 0xFF);
      // Each block continues from the previous value, so the result is one checksum over all
      // padded bytes.
      expected = Stm32Crc(expected, block, n);
      done += n;
    }
    uint32_t crc = 0;
    reply = Retried(At("Get Checksum", file.baseAddress), [&] { return client_.GetChecksum(file.baseAddress, padded, crc); });
    // A Get Checksum that fails after its retries fails the file; reading back is tried only when
    // the checksum arrives and differs.
    if (reply != Stm32Reply::kOk) return FromReply(reply, index, SABLE_ROOK_E_COMMAND);
    if (crc == expected) {
      Say(IdOf(index) + ": verified by Get Checksum");
      return Outcome::kSucceeded;
    }
    // The checksum cannot say where: reading back can.
    if (!FindDifference(index, source, where, reply)) where = "no byte differs on reading back";
  } else if (!FindDifference(index, source, where, reply)) {
    Say(IdOf(index) + ": verified by reading back");
    return Outcome::kSucceeded;
  }
  if (reply == Stm32Reply::kStopped) return Outcome::kStopped;
  // Text in where means that the source could not be read; otherwise the command failed and
  // failure_ has the reason.
  if (reply != Stm32Reply::kOk) {
    return where.empty() ? FromReply(reply, index, SABLE_ROOK_E_COMMAND)
                         : FailFile(index, SABLE_ROOK_E_INPUT_CHANGED, where);
  }
  // Here reply is kOk. A checksum that differed fails the file even when reading back found no
  // differing byte.
  return FailFile(index, SABLE_ROOK_E_VERIFY, IdOf(index) + ": verify failed: " + where);
}

}  // namespace

// An empty lines is allowed: Transfer and Probe then make a SerialByteLine themselves.
Stm32Backend::Stm32Backend(const RookSettings& settings, LineFactory lines, Stm32Timeouts timeouts)
    : settings_(settings), lines_(std::move(lines)), timeouts_(timeouts) {}

Outcome Stm32Backend::Transfer(const Download& download, DownloadSession& session) {
  const WString name = SerialLineOfPort(settings_, download.port);
  if (name.empty()) {
    const std::string port = std::to_string(download.port);
    session.Message(Wide("port " + port + " has no serial line: add " + port +
                         "=/dev/ttyUSB0 (or a /dev/serial/by-path/ name) to [Ports] in RookPlatform.ini, or set ROOK_PORT_" +
                         port));
    // No line exists yet, so there is nothing to close, and no file gets a FileEnd.
    return Outcome::kFailed;
  }
  std::unique_ptr<ByteLine> line = lines_ ? lines_(name) : std::make_unique<SerialByteLine>(name);
  // Declared after line and so destroyed before it, as the job and its client refer to it.
  Stm32Download job(settings_, download, session, *line, name, timeouts_);
  // Run returns early in many places, a failed Open among them; keeping its result lets one Close
  // serve them all.
  const Outcome outcome = job.Run();
  // The part stays in its bootloader (unless Go ran): only the line is let go.
  line->Close();
  return outcome;
}

// Answers 1 when a part syncs and 0 otherwise: no line name, a line that does not open or refuses
// its settings, and silence all look the same to the caller, and no message is sent.
int32_t Stm32Backend::Probe(uint32_t port, const std::function<bool()>& cancelled) {
  const WString name = SerialLineOfPort(settings_, port);
  if (name.empty()) return 0;
  std::unique_ptr<ByteLine> line = lines_ ? lines_(name) : std::make_unique<SerialByteLine>(name);
  std::string problem, warning;
  if (line->Open(&problem) != SerialOpen::kOpened) return 0;
  const SerialParity parity = settings_.serial.evenParity ? SerialParity::kEven : SerialParity::kNone;
  int32_t present = 0;
  if (line->SetLine(settings_.serial.baud, parity, &warning, &problem)) {
    Stm32Client client(*line, settings_.serial.baud, cancelled, timeouts_);
    // A single Sync with no retry, so a part that is slow to answer counts as absent.
    present = client.Sync(kProbeWait) == Stm32Reply::kOk ? 1 : 0;
  }
  line->Close();
  return present;
}

}  // namespace sable
