// Simulated parts: a small state machine per device, driven by the time, a control file or the
// end of a download.
#include "rook/simulator/simulated_parts.h"

#include <cstdio>

#include "platform/file_system.h"
#include "platform/text_codec.h"

namespace sable {
namespace {

constexpr std::chrono::milliseconds kControlGrace{500};

WString PortFolder(const WString& root, uint32_t port) {
  WString folder = root;
  if (!folder.empty() && folder.back() != kPathSeparator) folder.push_back(kPathSeparator);
  return folder + AsciiToWide("port_" + std::to_string(port));
}

std::string FirstWord(const std::string& text, size_t& at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) ++at;
  const size_t begin = at;
  while (at < text.size() && text[at] != ' ' && text[at] != '\t' && text[at] != '\r' && text[at] != '\n') ++at;
  return text.substr(begin, at - begin);
}

}  // namespace

SimulatedParts::SimulatedParts(const RookSettings& settings)
    : root_(settings.deviceRoot),
      arrival_(settings.partArrival),
      dwell_(settings.partDwell),
      faultRate_(settings.partFaultRate),
      seed_(settings.partSeed) {}

SimulatedParts::Control SimulatedParts::ReadControl(uint32_t port, std::string& serial) const {
  const WString path = PortFolder(root_, port) + kPathSeparator + SABLE_WIDE("presence");
  std::vector<char> bytes;
  if (!PathExists(path) || ReadWholeFile(path, bytes) != ReadFileStatus::kOk) return Control::kNone;
  const std::string text(bytes.begin(), bytes.end());
  size_t at = 0;
  const std::string word = FirstWord(text, at);
  if (word != "present") return Control::kAbsent;
  serial = FirstWord(text, at);
  // A serial from a file is printed in messages and stored: only plain characters.
  for (char& c : serial) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
                       c == '_' || c == '.';
    if (!plain) c = '_';
  }
  if (serial.size() > 64) serial.resize(64);
  return Control::kPresent;
}

double SimulatedParts::Draw(const RookSecondsRange& range) {
  if (!range.set || range.max <= range.min) return range.min;
  return std::uniform_real_distribution<double>(range.min, range.max)(random_);
}

void SimulatedParts::Arrive(uint32_t port, const std::string& serial) {
  ++arrivals_;
  present_ = true;
  programmed_ = false;
  part_ = SimulatedPart();
  part_.serial = serial.empty() ? "P" + std::to_string(port) + "-" + runTag_ + "-" + std::to_string(arrivals_) : serial;
  part_.faulty = faultRate_ > 0 && std::uniform_real_distribution<double>(0, 1)(random_) < faultRate_;
  part_.faultDraw = static_cast<uint32_t>(random_());
}

void SimulatedParts::Leave(DeviceClock::time_point now) {
  present_ = false;
  programmed_ = false;
  arriveAt_ = now + std::chrono::duration_cast<DeviceClock::duration>(std::chrono::duration<double>(Draw(arrival_)));
}

bool SimulatedParts::Present(uint32_t port, bool forDownload) {
  std::lock_guard<std::mutex> lock(mutex_);
  const DeviceClock::time_point now = DeviceClock::now();
  if (!seeded_) {
    // The seed makes one port's schedule repeat; serials still differ from run to run.
    std::random_device device;
    const uint64_t fresh = (static_cast<uint64_t>(device()) << 32) ^ device();
    random_.seed(seed_ ? *seed_ * 0x9E3779B97F4A7C15ull + port : fresh);
    char tag[16];
    std::snprintf(tag, sizeof(tag), "%08x", static_cast<unsigned>(fresh & 0xFFFFFFFFu));
    runTag_ = tag;
    seeded_ = true;
    if (arrival_.set) Leave(now);  // the first part, too, arrives after a gap
  }
  std::string serial;
  Control control = ReadControl(port, serial);
  if (control != Control::kNone) {
    lastControlAt_ = now;
  } else if (lastControlAt_ != DeviceClock::time_point() && now - lastControlAt_ < kControlGrace) {
    // A file replaced by renaming can be missing for a moment (Windows): no part, for now.
    control = Control::kAbsent;
  }
  switch (control) {
    case Control::kPresent:
      // A new serial in the file is a new part, even without an absence between.
      if (!present_ || (!serial.empty() && serial != controlSerial_)) {
        controlSerial_ = serial;
        Arrive(port, serial);
      }
      return true;
    case Control::kAbsent:
      present_ = false;
      controlSerial_.clear();
      return false;
    case Control::kNone:
      break;
  }
  if (arrival_.set || dwell_.set) {
    if (present_ && programmed_ && now >= leaveAt_) Leave(now);
    if (!present_ && now >= arriveAt_) Arrive(port, std::string());
    return present_;
  }
  // Neither schedule nor control: a part is there at once and leaves once its result is known.
  if (present_ && programmed_) {
    present_ = false;
    if (!forDownload) return false;
  }
  if (!present_) Arrive(port, std::string());
  return true;
}

SimulatedPart SimulatedParts::Current() {
  std::lock_guard<std::mutex> lock(mutex_);
  return part_;
}

void SimulatedParts::Programmed(uint32_t port, const char* result) {
  std::lock_guard<std::mutex> lock(mutex_);
  programmed_ = true;
  leaveAt_ = DeviceClock::now() +
             std::chrono::duration_cast<DeviceClock::duration>(std::chrono::duration<double>(Draw(dwell_)));
  const WString path = PortFolder(root_, port) + kPathSeparator + SABLE_WIDE("parts.txt");
  if (std::FILE* file = OpenSharedStream(path, "ab")) {
    const std::string line = part_.serial + "\t" + result + "\n";
    std::fwrite(line.data(), 1, line.size(), file);
    std::fclose(file);
  }
}

}  // namespace sable
