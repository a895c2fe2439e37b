// stm32_emulator: serves the device side of the serial bootloader for many parts at once, each on
// a pseudo-terminal of its own, from one poll loop, so that no part waits for another.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "part_options.h"
#include "part_socket.h"

namespace {

using stm32emu::Nanoseconds;

// Nanoseconds, like all times in the loop.
constexpr Nanoseconds kMillisecond = 1000000;
// The loop wakes at most this often for paced bytes, taking every byte then due; the byte clocks
// stay exact, only the moment a batch is handed over moves.
constexpr Nanoseconds kMinWakeGap = kMillisecond / 4;
// A closed line is not in the poll set, so a host that opens it is noticed only by this periodic
// probe, about 20 ms later at worst when the loop keeps up.
constexpr Nanoseconds kPresencePeriod = 20 * kMillisecond;  // the control file and closed lines

struct CommandLine {
  std::string dir;
  int parts = 0;
  unsigned baud = 0;
  std::string all;
  std::vector<std::string> partLists;
};

// Applies the --all list first and then the part's own lists in command-line order, so the later
// value wins while nack rules add up. The setup of part K ends up at index K - 1.
bool BuildSetups(const CommandLine& line, std::vector<stm32emu::PartSetup>& setups, std::string& error) {
  stm32emu::PartOptions defaults;
  if (!stm32emu::ApplyPartOptions(line.all, defaults, error)) return false;
  std::map<int, std::vector<std::string>> perPart;
  for (const std::string& list : line.partLists) {
    const size_t colon = list.find(':');
    // 0 stands for an unusable index: a missing colon, or a prefix that std::stoi rejects or
    // cannot fit in an int. The range check below then refuses it.
    int index = 0;
    try {
      index = colon == std::string::npos ? 0 : std::stoi(list.substr(0, colon));
    } catch (const std::exception&) {
      index = 0;
    }
    if (index < 1 || index > line.parts) {
      error = "--part " + list + ": expected K:key=value,... with K from 1 to " + std::to_string(line.parts);
      return false;
    }
    perPart[index].push_back(list.substr(colon + 1));
  }
  for (int index = 1; index <= line.parts; ++index) {
    stm32emu::PartOptions options = defaults;
    // A part without a list of its own gets an empty entry here and keeps the defaults.
    for (const std::string& list : perPart[index]) {
      if (!stm32emu::ApplyPartOptions(list, options, error)) {
        error = "part " + std::to_string(index) + ": " + error;
        return false;
      }
    }
    stm32emu::PartSetup setup;
    if (!stm32emu::ResolvePart(options, setup, error)) {
      error = "part " + std::to_string(index) + ": " + error;
      return false;
    }
    setups.push_back(setup);
  }
  return true;
}

// Each pass moves the due bytes, works out the next moment anything is due, and sleeps until then
// or until a descriptor is ready. Returns 0 on a stop signal and 1 when polling fails.
int Serve(std::vector<std::unique_ptr<stm32emu::PartSocket>>& sockets, int signals) {
  std::printf("ready\n");
  // stdout is fully buffered when it is a pipe, so without the flush a waiting parent process
  // would not see the line.
  std::fflush(stdout);
  Nanoseconds lastWake = 0;
  Nanoseconds nextPresence = 0;
  std::vector<struct pollfd> fds;
  std::vector<stm32emu::PartSocket*> polled;
  for (;;) {
    const Nanoseconds now = stm32emu::MonotonicNow();
    if (now >= nextPresence) {
      for (auto& socket : sockets) {
        socket->CheckPresence();
        socket->ProbeLine();
      }
      nextPresence = now + kPresencePeriod;
    }
    // Starting from the presence check bounds the sleep even when every socket answers INT64_MAX.
    Nanoseconds due = nextPresence;
    // fds and polled run in parallel, with slot 0 kept for the signal descriptor, so index i means
    // the same socket in both.
    fds.assign(1, {signals, POLLIN, 0});
    polled.assign(1, nullptr);
    for (auto& socket : sockets) {
      // Must come before NextDue and PollFd, because sending can drop the line or leave it
      // blocked, which changes both answers.
      socket->Advance(now);
      due = std::min(due, socket->NextDue());
      if (socket->PollFd() < 0) continue;
      // POLLOUT is asked for only while a write is blocked; a line with room is always writable
      // and would wake the loop at once.
      fds.push_back({socket->PollFd(), static_cast<short>(POLLIN | (socket->WantsWrite() ? POLLOUT : 0)), 0});
      polled.push_back(socket.get());
    }
    // Puts off an early byte to keep the minimum gap, but never past the presence check. With the
    // last wake at 10000000 and a byte due at 10086805, the loop sleeps until 10250000 and then
    // takes whatever is due by that time.
    due = std::max(due, std::min(lastWake + kMinWakeGap, nextPresence));
    const Nanoseconds wait = std::max<Nanoseconds>(0, due - now);
    const struct timespec timeout = {static_cast<time_t>(wait / 1000000000), static_cast<long>(wait % 1000000000)};
    // After an interrupted wait the revents are still the zeros set above, so the pass below does
    // nothing and the loop starts over.
    if (::ppoll(fds.data(), fds.size(), &timeout, nullptr) < 0 && errno != EINTR) {
      std::perror("stm32_emulator: poll");
      return 1;
    }
    // Taken again after the sleep, because it serves as the arrival time of the bytes read below.
    lastWake = stm32emu::MonotonicNow();
    if (fds[0].revents & POLLIN) return 0;  // SIGTERM or SIGINT
    for (size_t i = 1; i < fds.size(); ++i) {
      // Reading comes before the hang-up, since both can be reported together and bytes left in
      // the master would otherwise reach the next host's session.
      if (fds[i].revents & POLLIN) polled[i]->OnReadable(lastWake);
      if (fds[i].revents & (POLLHUP | POLLERR)) polled[i]->OnHangUp();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  CommandLine line;
  CLI::App app("Serves the device side of the serial bootloader for N parts, each on a pseudo-terminal "
               "DIR/ttyK with its flash in DIR/flashK.bin; DIR/absentK makes part K silent while it exists.",
               "stm32_emulator");
  app.add_option("--dir", line.dir, "Folder for the ttyK links, flashK.bin files and absentK controls")
      ->required()
      ->check(CLI::ExistingDirectory);
  app.add_option("--parts", line.parts, "Number of parts")->required()->check(CLI::Range(1, 256));
  app.add_option("--baud", line.baud, "Pace bytes to this baud rate (8N1); default: no pacing")
      ->check(CLI::Range(50u, 10000000u));
  app.add_option("--all", line.all,
                 "Options for every part: id=HEX, flash=SIZE, page=SIZE, erase=std|ext, checksum=0|1, "
                 "protect=0|1, nack=ADDR[*COUNT], drop=N, absent=0|1");
  app.add_option("--part", line.partLists, "K:key=value,... options for part K (1-based); may repeat");
  CLI11_PARSE(app, argc, argv);

  std::string error;
  std::vector<stm32emu::PartSetup> setups;
  // Bad part options exit with 2, failures of the system or of a socket with 1.
  if (!BuildSetups(line, setups, error)) {
    std::fprintf(stderr, "stm32_emulator: %s\n", error.c_str());
    return 2;
  }

  // The loop takes the stop signals as a readable descriptor, so a signal never lands mid-answer.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  // signalfd needs the signals blocked, or their default action would end the process before the
  // sockets are cleaned up. A signal that arrives while the sockets are being opened stays pending
  // until the first poll.
  sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
  const int signals = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
  if (signals < 0) {
    std::perror("stm32_emulator: signalfd");
    return 1;
  }

  // The long long constant keeps 10 * 1000000000 from overflowing an int. 9600 baud gives 1041666
  // ns a byte, rounded down; 0 means no pacing.
  const Nanoseconds byteTime = line.baud ? 10 * 1000000000LL / line.baud : 0;  // start, 8 data, stop
  std::vector<std::unique_ptr<stm32emu::PartSocket>> sockets;
  for (int index = 1; index <= line.parts; ++index) {
    auto socket = stm32emu::PartSocket::Open(line.dir, index, setups[index - 1], byteTime, error);
    if (!socket) {
      std::fprintf(stderr, "stm32_emulator: part %d: %s\n", index, error.c_str());
      // Returning destroys the sockets opened so far, which removes their links and writes their
      // flash back.
      return 1;
    }
    sockets.push_back(std::move(socket));
  }
  return Serve(sockets, signals);
}
