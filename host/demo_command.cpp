// sable demo: sample images for the sample configuration's demo product, downloaded to
// simulated ports with verification.
#include <cerrno>
#include <fstream>
#include <system_error>

#include "host/commands.h"
#include "host/config_session.h"
#include "host/download_session.h"
#include "host/host_text.h"
#include "host/store_verifier.h"
#include "platform/environment.h"

namespace sable::host {
namespace {

constexpr char kDemoProduct[] = "SableDemo";
// 8388608 bytes (8 MiB). WriteSampleImage builds the whole image in memory, so this also bounds
// the buffer.
constexpr uint32_t kLargestDemoImage = 8u << 20;
// Slow enough for the progress to be seen, quick enough for a demo: about a second.
constexpr char kDemoLinkSpeed[] = "4M";

// The demo's link speed, unless the simulator's settings give one. The simulator reads its
// settings when a device is created, later in this process.
std::string ChooseLinkSpeed() {
  // The environment comes first, then the .ini file, then the default; a setting that is present
  // but empty counts as not given.
  WString value;
  if (ReadEnvironmentText(SABLE_WIDE("ROOK_LINK_SPEED"), value) && !value.empty()) return Narrow(value.c_str());
  std::string fromIni;
  if (ReadIniText(LibraryFolder() / "RookPlatform.ini", "Device", "LinkSpeed", fromIni) && !fromIni.empty()) {
    return fromIni;
  }
  const WString speed = Widen(kDemoLinkSpeed);
  // The return value only feeds the message RunDemo prints; the default takes effect through this
  // write to the process's environment.
  WriteEnvironmentText(SABLE_WIDE("ROOK_LINK_SPEED"), &speed);
  return kDemoLinkSpeed;
}

// Bytes that look like an image and differ from file to file, the same on every run.
bool WriteSampleImage(const fs::path& path, const std::string& id, uint32_t size, uint32_t seed, std::string& why) {
  // Cleared so that a failure which sets no errno is not reported with an older call's error.
  errno = 0;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    why = SystemErrorText(errno);
    return false;
  }
  std::string header = "SableFrame demo image " + id + "\n";
  std::vector<char> bytes(size);
  // The multiplier is odd, so different seeds give different start states modulo 2^32; seed 1
  // starts at 0x1BDCB3D2.
  uint32_t state = 0x9E3779B9u ^ (seed * 0x85EBCA6Bu);
  for (uint32_t i = 0; i < size; ++i) {
    // The state advances for header bytes too, so the byte at a given offset past the header does
    // not depend on the header's length.
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // An image shorter than the header holds just its start: 16 bytes give "SableFrame demo ".
    bytes[i] = i < header.size() ? header[i] : static_cast<char>(state & 0xFF);
  }
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushed before the check, because an error in writing buffered data would otherwise surface
  // only in the destructor, where nobody sees it.
  out.flush();
  if (!out) why = SystemErrorText(errno);
  return static_cast<bool>(out);
}

// Works byte by byte: "a/b.c" becomes "a_b_c", so no separator or dot reaches the file name.
// Different ids can give the same result; the number RunDemo puts in front keeps the files apart.
std::string SafeName(const std::string& id) {
  std::string name;
  for (char c : id) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    name += plain ? c : '_';
  }
  return name;
}

}  // namespace

// Fills the plan itself instead of calling BuildDownloadPlan, since it makes its own inputs. A bad
// port list is a usage error, found before anything is written; later setup failures give
// kExitFailed and leave images already written in place.
int RunDemo(const DemoOptions& options) {
  DownloadPlan plan;
  std::string error;
  if (!ParsePortList(options.ports, plan.ports, error)) {
    PrintError(error);
    return kExitUsage;
  }
  const fs::path config = DefaultConfigPath();
  ConfigSession session;
  if (!session.Load(config, fs::path(), error)) {
    PrintError(error + "; the demo needs the sample configuration the build puts in bin/config");
    return kExitFailed;
  }
  const ProductInfo* product = session.Find(kDemoProduct);
  if (product == nullptr) {
    PrintError("the configuration " + Quoted(PathText(config)) + " has no product " + Quoted(kDemoProduct) +
               "; the demo needs the sample configuration (examples/config/SableConfig.xml) the build copies there");
    return kExitFailed;
  }
  const fs::path folder = options.images.empty() ? LibraryFolder() / "demo-images" : UserPath(options.images);
  std::error_code made;
  fs::create_directories(folder, made);
  // The error code is tested, not the return value, which is false for a folder that already
  // exists.
  if (made) {
    PrintError("cannot create the folder " + Quoted(PathText(folder)) + " for the sample images: " + made.message());
    return kExitFailed;
  }

  plan.product = kDemoProduct;
  plan.verify = true;
  plan.json = options.json;
  uint32_t index = 0;
  uint64_t total = 0;
  for (const SchemeFile* file : InputSchemeFiles(*product)) {
    ExpectedFile expected;
    // Erased regions take a number too, so index stays the position in both plan.inputs and
    // plan.expected.
    expected.index = index++;
    expected.id = FieldText(file->ID);
    expected.hasImage = file->Flag != 0;
    expected.regionSize = file->blocks[0].Size;
    if (!expected.hasImage) {
      plan.inputs.push_back("ERASE");
      plan.expected.push_back(expected);
      continue;
    }
    uint32_t size = file->blocks[0].Size;
    // A block of 0 bytes gets a 4096-byte image and one of 10 MiB gets 8 MiB; any other size fills
    // its block exactly.
    if (size == 0 || size > kLargestDemoImage) size = size == 0 ? 4096 : kLargestDemoImage;
    expected.input = folder / (std::to_string(expected.index + 1) + "_" + SafeName(expected.id) + ".img");
    std::string why;
    if (!WriteSampleImage(expected.input, expected.id, size, expected.index + 1, why)) {
      PrintError("cannot write the sample image " + Quoted(PathText(expected.input)) + ": " + why);
      return kExitFailed;
    }
    // The same boot image rule as in BuildDownloadPlan; total leaves this padding out.
    if (EqualsIgnoringCase(expected.id, "BootImg") || EqualsIgnoringCase(expected.id, "Boot")) expected.padding = 4096;
    total += size;
    plan.inputs.push_back(PathText(expected.input));
    plan.expected.push_back(expected);
  }
  std::fprintf(stderr, "demo: product %s, %zu files (%s of sample images in %s), to %zu simulated %s\n",
               kDemoProduct, plan.expected.size(), FormatBytes(total).c_str(), PathText(folder).c_str(),
               plan.ports.size(), plan.ports.size() == 1 ? "port" : "ports");
  // Has to come before RunDownloadPlan, which would otherwise start without the default speed.
  const std::string speed = ChooseLinkSpeed();
  std::fprintf(stderr, "demo: each device keeps what it receives in %s\n", PathText(SimulatorDeviceRoot()).c_str());
  std::fprintf(stderr, "demo: link speed %s bytes per second per device (set ROOK_LINK_SPEED to change it, 0: no limit)\n",
               speed.c_str());
  return RunDownloadPlan(plan);
}

}  // namespace sable::host
