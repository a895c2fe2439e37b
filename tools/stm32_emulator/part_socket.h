// One socket of the emulated jig: a part's flash file, the pseudo-terminal it answers on, its
// presence control file, and the pacing of bytes to a baud rate in both directions.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "bootloader_part.h"

namespace stm32emu {

using Nanoseconds = int64_t;

Nanoseconds MonotonicNow();

class PartSocket {
 public:
  // Sets up part `index` (1-based) in `dir`: "flashK.bin" (created erased if missing),
  // "ttyK" (a symlink to the pty's slave), and "absentK" when the part starts absent.
  // `byteTime` is the time one byte takes on the line; 0 sends and takes bytes at once.
  // On failure returns null and sets `error` to a line naming the file and the reason.
  static std::unique_ptr<PartSocket> Open(const std::string& dir, int index, const PartSetup& setup,
                                          Nanoseconds byteTime, std::string& error);
  ~PartSocket();
  PartSocket(const PartSocket&) = delete;
  PartSocket& operator=(const PartSocket&) = delete;

  // The pty master to poll while a host has the line open; -1 when none does.
  int PollFd() const { return lineUp_ ? master_ : -1; }
  bool WantsWrite() const { return writeBlocked_; }

  // Reads what the host sent; marks the line down when the host has closed it.
  void OnReadable(Nanoseconds now);
  void OnHangUp();
  // Checks whether a host opened the line since it went down.
  void ProbeLine();
  // Rereads the presence control file.
  void CheckPresence();
  // Passes due bytes to the part and due answers to the line.
  void Advance(Nanoseconds now);
  // The earliest time something is due, or INT64_MAX.
  Nanoseconds NextDue() const;

 private:
  struct TimedByte {
    uint8_t byte;
    Nanoseconds due;  // the byte has crossed the line by then
  };

  PartSocket(const PartSetup& setup, Nanoseconds byteTime);
  void DropLine();
  void Flush(Nanoseconds now);
  void ReportGo();

  PartSetup setup_;
  Nanoseconds byteTime_;
  std::string linkPath_, absentPath_, goPath_;
  uint8_t* flash_ = nullptr;
  int master_ = -1;
  std::unique_ptr<BootloaderPart> part_;

  bool lineUp_ = false;
  bool present_ = true;
  bool goReported_ = false;
  bool writeBlocked_ = false;
  std::deque<TimedByte> received_;  // from the host, not yet taken by the part
  std::deque<TimedByte> answers_;   // from the part, not yet on the line
  Nanoseconds receiveClock_ = 0;    // when the last received byte has fully arrived
  Nanoseconds sendClock_ = 0;       // when the last answer byte has fully left
};

}  // namespace stm32emu
