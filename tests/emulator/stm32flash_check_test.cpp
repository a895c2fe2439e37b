// The emulator against stm32flash, a client that nobody here wrote: what it writes, verifies and
// reads back through a pty must match byte for byte, with real flash semantics and faults.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bootloader_part.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Size of the flash files prepared before a start and of a full read-back.
constexpr uint32_t kFlashSize = 128 * 1024;

// The generator is seeded, so a seed gives the same bytes in each run and a failure can be
// repeated.
Bytes RandomBytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  Bytes bytes(size);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(generator());
  return bytes;
}

// Reads the raw bytes, white space included. A file that cannot be opened gives an empty result,
// which then shows up as a difference in length.
Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return Bytes(text.begin(), text.end());
}

// The first offset where two byte strings differ, for a failure message.
std::string FirstDifference(const Bytes& actual, const Bytes& expected) {
  size_t i = 0;
  while (i < actual.size() && i < expected.size() && actual[i] == expected[i]) ++i;
  // Equal means that both end at the same offset. If one is a prefix of the other, the message
  // gives -1 for the side that has run out, as in "at 3 of 3/4: -1, expected 7".
  if (i == actual.size() && i == expected.size()) return "none";
  char text[96];
  std::snprintf(text, sizeof text, "at %zu of %zu/%zu: %d, expected %d", i, actual.size(), expected.size(),
                i < actual.size() ? actual[i] : -1, i < expected.size() ? expected[i] : -1);
  return text;
}

// Replaces the whole file. Empty bytes still create it, which is how a control file is made. The
// stream closes on return, so another process sees the full content afterwards.
void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct Outcome {
  // It also stays -1 when the pipe could not be made or a signal ended the program. 127 means that
  // the program could not be executed.
  int status = -1;  // exit status; -1 when it did not exit in time
  std::string output;
};

// Runs a program with its output collected, for at most `seconds`.
Outcome RunProgram(const std::vector<std::string>& args, int seconds = 60) {
  // Both ends close themselves on exec. The copies that dup2 puts on 1 and 2 do not inherit that
  // flag, so the program keeps just those two.
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipeFds[1], 1);
    ::dup2(pipeFds[1], 2);
    // The pointers borrow the strings of args, which live until execv replaces the process; the
    // list must end with a null.
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  // The parent has given up its write end by now; if it kept it, read would never report the end
  // of the output.
  Outcome outcome;
  // One deadline for the whole run, so a program that keeps printing cannot extend its time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    struct pollfd fd = {pipeFds[0], POLLIN, 0};
    // The remaining time is tested first because poll takes a negative timeout as "wait forever".
    if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
      ::kill(child, SIGKILL);
      break;
    }
    const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
    // Zero means that the program has closed its output, normally by exiting.
    if (got <= 0) break;
    outcome.output.append(buffer, static_cast<size_t>(got));
  }
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A program killed at the deadline did not exit by itself, so its status remains -1 while the
  // output so far is kept.
  if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
  return outcome;
}

// An emulator process over a folder of its own, stopped with SIGTERM at the end.
class EmulatorFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_STRNE(STM32FLASH_PATH, "") << "stm32flash not found: scripts/setup.sh installs it";
    // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
    // literal.
    char pattern[] = "/tmp/stm32emu-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }

  void TearDown() override {
    if (emulator_ > 0) {
      ::kill(emulator_, SIGTERM);
      // Waiting comes before the checks: the links can be judged only once the process has ended.
      int status = 0;
      ::waitpid(emulator_, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the emulator did not stop cleanly";
      // symlink_status looks at the link itself. Following it would report a leftover link as gone
      // as soon as its pty had closed.
      EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "tty1"))) << "the tty links are left behind";
    }
    fs::remove_all(dir_);
  }

  // Starts the emulator and waits (bounded) for its "ready" line.
  void Start(std::vector<std::string> args) {
    // The program path has to come first, since it is both the file to execute and argv[0].
    args.insert(args.begin(), {STM32_EMULATOR_PATH, "--dir", dir_.string()});
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    emulator_ = ::fork();
    if (emulator_ == 0) {
      ::dup2(pipeFds[1], 1);
      std::vector<char*> argv;
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(pipeFds[1]);
    // Collects all output up to the awaited line, so anything printed ahead of "ready" fails the
    // start. The 10 seconds apply to each byte, not to the whole wait. An emulator that exits
    // early ends the loop with whatever it printed.
    std::string line;
    char byte = 0;
    struct pollfd fd = {pipeFds[0], POLLIN, 0};
    while (line != "ready\n" && ::poll(&fd, 1, 10000) > 0 && ::read(pipeFds[0], &byte, 1) == 1) line += byte;
    ::close(pipeFds[0]);
    // This leaves Start alone; the test that called it runs on.
    ASSERT_EQ(line, "ready\n");
  }

  Outcome Flash(std::vector<std::string> args, int part) {
    // 8n1 replaces the client's default of even parity. The tty goes last, after the options.
    args.insert(args.begin(), {STM32FLASH_PATH, "-m", "8n1", "-b", "115200"});
    args.push_back(Path("tty", part).string());
    return RunProgram(args);
  }

  // Builds the names shared with the emulator: "flash", 1, ".bin" gives flash1.bin, and "tty", 2
  // gives tty2.
  fs::path Path(const std::string& stem, int part, const std::string& extension = "") const {
    return dir_ / (stem + std::to_string(part) + extension);
  }

  fs::path dir_;
  // Stays -1 until Start has forked, which tells TearDown whether there is a process to stop.
  pid_t emulator_ = -1;
};

uint32_t CrcOf(Bytes bytes) {
  // The CRC takes whole words, so the tail is filled with 0xFF: 50001 bytes become 50004. The
  // parameter is a copy, so the caller's image keeps its length.
  bytes.resize((bytes.size() + 3) / 4 * 4, 0xFF);
  return stm32emu::Stm32Crc(bytes.data(), bytes.size());
}

// Part 1 offers Erase (F1 medium density); part 2 Extended Erase and Get Checksum (G0).
const std::vector<std::string> kTwoFamilies = {"--parts", "2", "--part", "2:id=0x460,checksum=1"};

TEST_F(EmulatorFixture, Stm32flashWritesVerifiesAndReadsBackByteForByte) {
  // Flash that starts programmed to 0 shows which pages the write erased first.
  for (int part : {1, 2}) WriteFile(Path("flash", part, ".bin"), Bytes(kFlashSize, 0x00));
  Start(kTwoFamilies);
  const Bytes image = RandomBytes(50001, 11);  // not whole words, so the last block is padded
  WriteFile(dir_ / "image.bin", image);
  char crcLine[64];
  std::snprintf(crcLine, sizeof crcLine, "= 0x%08x", CrcOf(image));

  struct Row {
    int part;
    size_t erasedEnd;  // the image's pages: 1 KiB on part 1, 2 KiB on part 2
  };
  // 50001 bytes touch 49 pages of 1 KiB, ending at 50176, or 25 pages of 2 KiB, ending at 51200.
  for (const Row& row : {Row{1, 50176}, Row{2, 51200}}) {
    SCOPED_TRACE("part " + std::to_string(row.part));
    const Outcome write = Flash({"-w", (dir_ / "image.bin").string(), "-v", "-S", "0x08000000"}, row.part);
    ASSERT_EQ(write.status, 0) << write.output;
    // The end address is the base plus 50001, which is 0xC351.
    EXPECT_NE(write.output.find("Wrote and verified address 0x0800c351 (100.00%) Done."), std::string::npos)
        << write.output.substr(write.output.size() > 300 ? write.output.size() - 300 : 0);

    const fs::path out = Path("out", row.part, ".bin");
    const Outcome read = Flash({"-r", out.string(), "-S", "0x08000000"}, row.part);
    ASSERT_EQ(read.status, 0) << read.output;
    Bytes expected = image;
    // The order matters: first 0xFF up to the end of the erased pages, then the untouched zeros up
    // to the end of the flash.
    expected.resize(row.erasedEnd, 0xFF);
    expected.resize(kFlashSize, 0x00);
    EXPECT_EQ(FirstDifference(ReadFile(out), expected), "none") << "read back differs from the image";
    // Compares the emulator's own file as well, so a fault that writing and reading share would
    // not go unseen.
    EXPECT_EQ(FirstDifference(ReadFile(Path("flash", row.part, ".bin")), expected), "none") << "the flash file differs";

    // Part 2 answers Get Checksum itself; for part 1 stm32flash reads the flash and computes it:
    // both must give the CRC unit's value of the image.
    const Outcome crc = Flash({"-C", "-S", "0x08000000:50004"}, row.part);
    ASSERT_EQ(crc.status, 0) << crc.output;
    EXPECT_NE(crc.output.find(crcLine), std::string::npos) << crc.output;
  }
}

TEST_F(EmulatorFixture, Stm32flashMassErasesWithEitherEraseCommand) {
  for (int part : {1, 2}) WriteFile(Path("flash", part, ".bin"), Bytes(kFlashSize, 0x00));
  Start(kTwoFamilies);
  for (int part : {1, 2}) {
    // The client picks the erase command from what the part lists: 0x43 on part 1 and 0x44 on part
    // 2.
    const Outcome erase = Flash({"-o"}, part);
    ASSERT_EQ(erase.status, 0) << erase.output;
    EXPECT_EQ(FirstDifference(ReadFile(Path("flash", part, ".bin")), Bytes(kFlashSize, 0xFF)), "none") << part;
  }
}

TEST_F(EmulatorFixture, WriteOverUnerasedFlashCorruptsAndStm32flashSeesIt) {
  // Both seeds are fixed, so the first byte that fails verification is the same in each run.
  const Bytes old = RandomBytes(kFlashSize, 21);
  WriteFile(Path("flash", 1, ".bin"), old);
  Start({"--parts", "1"});
  const Bytes image = RandomBytes(4096, 22);
  WriteFile(dir_ / "image.bin", image);
  Bytes expected = old;
  for (size_t i = 0; i < image.size(); ++i) expected[i] = old[i] & image[i];

  // -e 0: no erase.
  const Outcome write = Flash({"-w", (dir_ / "image.bin").string(), "-e", "0", "-S", "0x08000000"}, 1);
  // Without -v the client does not read back, so it reports success over corrupted flash.
  ASSERT_EQ(write.status, 0) << write.output;
  EXPECT_EQ(FirstDifference(ReadFile(Path("flash", 1, ".bin")), expected), "none")
      << "flash does not hold the AND of old and new";

  // Writing the image again cannot set the bits back to 1: verification fails.
  const Outcome verified = Flash({"-w", (dir_ / "image.bin").string(), "-e", "0", "-v", "-S", "0x08000000"}, 1);
  EXPECT_NE(verified.status, 0) << verified.output;
  EXPECT_NE(verified.output.find("Failed to verify at address 0x08000000"), std::string::npos) << verified.output;
  // Unchanged by the second write: ANDing the same image in again clears no further bits.
  EXPECT_EQ(FirstDifference(ReadFile(Path("flash", 1, ".bin")), expected), "none");
}

TEST_F(EmulatorFixture, ProtectedPartRefusesReadsUntilUnprotectMassErasesIt) {
  // 0x5A is neither erased nor all zero, so both a stray erase and a stray write would show.
  WriteFile(Path("flash", 1, ".bin"), Bytes(kFlashSize, 0x5A));
  Start({"--parts", "1", "--all", "protect=1"});

  const Outcome refused = Flash({"-r", (dir_ / "out.bin").string(), "-S", "0x08000000:1024"}, 1);
  EXPECT_NE(refused.status, 0) << refused.output;
  EXPECT_NE(refused.output.find("Failed to read memory at address 0x08000000"), std::string::npos) << refused.output;
  EXPECT_NE(refused.output.find("Device ID    : 0x0410"), std::string::npos) << "Get ID answers under protection";
  EXPECT_TRUE(ReadFile(Path("flash", 1, ".bin")) == Bytes(kFlashSize, 0x5A));

  const Outcome unprotect = Flash({"-k"}, 1);
  ASSERT_EQ(unprotect.status, 0) << unprotect.output;
  // A new run of the client syncs again, which the part needs after the reset that comes with
  // unprotecting.
  const Outcome read = Flash({"-r", (dir_ / "out.bin").string(), "-S", "0x08000000:1024"}, 1);
  ASSERT_EQ(read.status, 0) << read.output;
  EXPECT_TRUE(ReadFile(dir_ / "out.bin") == Bytes(1024, 0xFF));
  EXPECT_TRUE(ReadFile(Path("flash", 1, ".bin")) == Bytes(kFlashSize, 0xFF)) << "unprotect mass-erases";
}

TEST_F(EmulatorFixture, AbsentControlSilencesAPartWhileTheOthersAnswer) {
  Start({"--parts", "2", "--part", "2:absent=1"});
  // A silent part makes the client fail its sync and exit with an error, which counts here as "no
  // answer".
  const auto answers = [&](int part) {
    const Outcome outcome = Flash({}, part);  // no action: sync and identify only
    return outcome.status == 0 && outcome.output.find("Device ID    : 0x0410") != std::string::npos;
  };
  // The emulator looks at the control files every 20 ms; on a loaded machine give it a few tries.
  const auto eventually = [](const std::function<bool()>& check) {
    // Sleeps before each check, so even the first one leaves the emulator time for several looks
    // at the files.
    for (int attempt = 0; attempt < 10; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (check()) return true;
    }
    return false;
  };

  // No retries here: both states were set before the emulator reported ready.
  EXPECT_TRUE(answers(1));
  EXPECT_TRUE(fs::exists(Path("absent", 2))) << "absent=1 starts with the control file";
  EXPECT_FALSE(answers(2));

  // The file's presence is what counts, so it is left empty. Swapping both files at once shows
  // that the parts are switched independently.
  WriteFile(Path("absent", 1), {});
  fs::remove(Path("absent", 2));
  EXPECT_TRUE(eventually([&] { return !answers(1); })) << "part 1 is still answering";
  EXPECT_TRUE(eventually([&] { return answers(2); })) << "part 2 stays silent";

  fs::remove(Path("absent", 1));
  EXPECT_TRUE(eventually([&] { return answers(1); }));
  // Part 2 was already seen answering and its control file has not changed since, so one try is
  // enough.
  EXPECT_TRUE(answers(2));
}

}  // namespace
