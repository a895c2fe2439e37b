// The simulator's device store and the check of it.
#include "host/store_verifier.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include "host/host_text.h"
#include "platform/environment.h"

namespace sable::host {
namespace {

// Finds the folder where the simulator stores received files and checks one port's part of it
// against the input files. The root comes from an ini file or the environment, with a fixed
// default. ExpectedImages::Measure streams each input plus its zero padding and keeps size and
// CRC-32 by file index. VerifyDeviceStore parses the port's manifest into a map, compares its
// entries with those figures, then streams the input again to compare it with the stored bytes.
// Measure must have succeeded for the same files first, because an index it has not seen reads as
// size 0.
std::string Trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t' || text[begin] == '\r')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r')) --end;
  return text.substr(begin, end - begin);
}

bool ReadBytes(const fs::path& file, std::string& bytes) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  bytes = buffer.str();
  return !in.bad();
}

// Text of an ini file as UTF-8, whatever of the simulator's encodings it uses.
std::string DecodeIni(const std::string& bytes) {
  // FF FE marks UTF-16 with the low byte first, so the bytes 41 00 after it become 0x0041, the
  // letter A. The loop starts behind the mark and drops an odd last byte, which cannot form a
  // unit.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
    WString wide;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
      wide.push_back(static_cast<SableWChar>(static_cast<unsigned char>(bytes[i]) |
                                             (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
    return Narrow(wide.c_str());
  }
  // The UTF-8 mark is cut off because it would otherwise stick to the first line and hide a
  // section header there.
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return bytes.substr(3);
  return bytes;
}

bool IsCleared(const std::string& value) { return value == "-1" || EqualsIgnoringCase(value, "none"); }

// Keeps empty fields, so later columns hold their positions: "a", two tabs and "b" give three
// fields. An empty line gives one empty field, which is why callers may read fields[0] unchecked.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return fields;
}

bool ParseUnsigned(const std::string& text, uint64_t& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  const unsigned long long parsed = std::strtoull(text.c_str(), &end, 10);
  // The whole text must be consumed, so "12x" is refused. A leading minus is refused because
  // strtoull would accept it and wrap the number around to a huge one. value is left untouched on
  // failure.
  if (end == nullptr || *end != '\0' || text[0] == '-') return false;
  value = parsed;
  return true;
}

// Streams an image's bytes: the input file, then padding zero bytes.
class ImageStream {
 public:
  ImageStream(const fs::path& input, uint64_t padding) : in_(input, std::ios::binary), padding_(padding) {}
  bool ok() const { return static_cast<bool>(in_) || in_.eof(); }

  // Fills up to size bytes; gives the number filled, 0 at the end.
  size_t Read(char* buffer, size_t size) {
    size_t filled = 0;
    if (!fileDone_) {
      in_.read(buffer, static_cast<std::streamsize>(size));
      filled = static_cast<size_t>(in_.gcount());
      // A short read marks the end of the file, and padding then follows in the same buffer. With
      // a 10-byte file, 6 bytes of padding and a buffer of 8, the calls give 8, then 2 + 6 = 8,
      // then 0.
      if (filled < size) fileDone_ = true;
    }
    while (filled < size && padding_ > 0) {
      buffer[filled++] = 0;
      --padding_;
    }
    return filled;
  }

 private:
  std::ifstream in_;
  uint64_t padding_;
  bool fileDone_ = false;
};

}  // namespace

fs::path SimulatorDeviceRoot() {
  const fs::path library = LibraryFolder();
  std::string root;
  std::string value;
  if (ReadIniText(library / "RookPlatform.ini", "Device", "DeviceRoot", value) && !value.empty()) {
    root = IsCleared(value) ? std::string() : value;
  }
  // Read as the simulator reads it, through the platform layer: on Windows the C runtime's copy
  // is ANSI and misses what the process set later.
  WString env;
  if (ReadEnvironmentText(SABLE_WIDE("ROOK_DEVICE_ROOT"), env) && !env.empty()) {
    const std::string text = Narrow(env.c_str());
    // A clearing word here discards the ini file's root as well, so the default below applies. An
    // unset or empty variable leaves the ini file's choice standing.
    root = IsCleared(text) ? std::string() : text;
  }
  if (root.empty()) root = "RookDevices";
  const fs::path path = PathFromUtf8(root);
  // The path is normalized as text alone, so the folder need not exist yet.
  return (path.is_absolute() ? path : library / path).lexically_normal();
}

bool ReadIniText(const fs::path& file, const std::string& section, const std::string& key, std::string& value) {
  std::string bytes;
  if (!ReadBytes(file, bytes)) return false;
  std::istringstream lines(DecodeIni(bytes));
  std::string line;
  bool inSection = false;
  while (std::getline(lines, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      // For "[Device]" the bracket is at 7, and substr(1, 6) gives "Device". A header without a
      // closing bracket matches no section, so the keys below it are skipped.
      inSection = close != std::string::npos && EqualsIgnoringCase(Trim(line.substr(1, close - 1)), section);
      continue;
    }
    const size_t equals = line.find('=');
    if (!inSection || equals == std::string::npos) continue;
    // The split is at the first equals sign, so a value may contain more of them. The first
    // matching key wins, even when its value is empty.
    if (EqualsIgnoringCase(Trim(line.substr(0, equals)), key)) {
      value = Trim(line.substr(equals + 1));
      return true;
    }
  }
  return false;
}

uint32_t Crc32(uint32_t crc, const unsigned char* bytes, size_t length) {
  // Built once, at the first call. Entry n is what eight single-bit steps make of the byte n,
  // which lets the loop below take a whole byte per step.
  static const auto table = [] {
    std::vector<uint32_t> t(256);
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  // Inverting on entry undoes the inversion of the previous result, so a CRC taken in pieces
  // equals the CRC of the joined bytes. Measure relies on this for images larger than its buffer.
  crc = ~crc;
  for (size_t i = 0; i < length; ++i) crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

bool ExpectedImages::Measure(const std::vector<ExpectedFile>& files, std::string& error) {
  std::vector<char> buffer(1 << 20);
  for (const ExpectedFile& file : files) {
    if (!file.hasImage) continue;
    // Cleared so that the message below cannot report an error left by an earlier call.
    errno = 0;
    ImageStream stream(file.input, file.padding);
    if (!stream.ok()) {
      error = "cannot read the input file " + Quoted(PathText(file.input)) + " to verify it: " + SystemErrorText(errno);
      return false;
    }
    uint64_t size = 0;
    uint32_t crc = 0;
    for (size_t n; (n = stream.Read(buffer.data(), buffer.size())) > 0;) {
      crc = Crc32(crc, reinterpret_cast<const unsigned char*>(buffer.data()), n);
      size += n;
    }
    // Files without an image get no entry. A repeated index would replace the earlier figures.
    images_[file.index] = {size, crc};
  }
  return true;
}

uint64_t ExpectedImages::Size(uint32_t index) const {
  // An index that was not measured gives 0, the same as an empty image.
  const auto found = images_.find(index);
  return found == images_.end() ? 0 : found->second.first;
}

uint32_t ExpectedImages::Crc(uint32_t index) const {
  const auto found = images_.find(index);
  return found == images_.end() ? 0 : found->second.second;
}

bool VerifyDeviceStore(const fs::path& root, uint32_t port, const std::string& product,
                       const std::vector<ExpectedFile>& files, const ExpectedImages& images, std::string& problem) {
  const fs::path folder = root / ("port_" + std::to_string(port));
  const fs::path manifestPath = folder / "manifest.txt";
  std::string manifest;
  errno = 0;
  if (!ReadBytes(manifestPath, manifest)) {
    problem = "no manifest at " + Quoted(PathText(manifestPath)) + ": " + SystemErrorText(errno);
    return false;
  }
  std::map<uint64_t, std::vector<std::string>> fileLines;
  std::string productLine;
  std::string resultLine;
  std::istringstream lines(manifest);
  std::string line;
  while (std::getline(lines, line)) {
    // The manifest is read in binary, so a CRLF line end leaves a carriage return that would spoil
    // the last field.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::vector<std::string> fields = SplitTabs(line);
    if (fields[0] == "product" && fields.size() >= 2) productLine = fields[1];
    if (fields[0] == "result" && fields.size() >= 2) resultLine = fields[1];
    if (fields[0] != "file") continue;
    uint64_t index = 0;
    // Ten fields are required here because the checks below read up to f[9] without testing the
    // count again.
    if (fields.size() < 10 || !ParseUnsigned(fields[1], index)) {
      problem = "the manifest holds a malformed file line: " + Quoted(line);
      return false;
    }
    // When an index is listed twice, the later line replaces the earlier one.
    fileLines[index] = fields;
  }
  if (productLine != product) {
    problem = "the manifest names the product " + Quoted(productLine) + ", not " + Quoted(product);
    return false;
  }
  // Without a result line the text stays empty and fails here too.
  if (resultLine != "succeeded") {
    problem = "the manifest's result is " + Quoted(resultLine) + ", not \"succeeded\"";
    return false;
  }
  std::vector<char> expectedBuffer(1 << 20);
  std::vector<char> storedBuffer(1 << 20);
  for (const ExpectedFile& file : files) {
    // Messages count files from 1, so index 0 is reported as "file 1".
    const std::string what = "file " + std::to_string(file.index + 1) + " (" + file.id + ")";
    const auto found = fileLines.find(file.index);
    if (found == fileLines.end()) {
      problem = what + " is not in the manifest";
      return false;
    }
    const std::vector<std::string>& f = found->second;
    // file, index, ID, type, block id, base, size, crc, stored, status
    uint64_t size = 0;
    ParseUnsigned(f[6], size);
    // An erased region has no received bytes to compare, so its status and size settle the matter.
    if (!file.hasImage) {
      if (f[9] != "erased" || size != file.regionSize) {
        problem = what + ": expected the region of " + std::to_string(file.regionSize) + " bytes erased, the manifest says " +
                  f[9] + " " + f[6];
        return false;
      }
      continue;
    }
    const uint64_t expectedSize = images.Size(file.index);
    if (f[9] != "received" || size != expectedSize) {
      problem = what + ": expected " + std::to_string(expectedSize) + " bytes received, the manifest says " + f[9] +
                " " + f[6];
      return false;
    }
    char crcText[16];
    // Eight digits with leading zeros, as the comparison is by text: 0x1a2b becomes "00001a2b".
    // Only the letter case may differ.
    std::snprintf(crcText, sizeof(crcText), "%08x", static_cast<unsigned>(images.Crc(file.index)));
    if (!EqualsIgnoringCase(f[7], crcText)) {
      problem = what + ": CRC-32 " + f[7] + " in the manifest, " + crcText + " expected";
      return false;
    }
    const fs::path storedPath = folder / PathFromUtf8(f[8]);
    std::ifstream stored(storedPath, std::ios::binary);
    if (!stored) {
      problem = what + ": the received file " + Quoted(PathText(storedPath)) + " is missing";
      return false;
    }
    ImageStream expected(file.input, file.padding);
    uint64_t offset = 0;
    for (;;) {
      const size_t n = expected.Read(expectedBuffer.data(), expectedBuffer.size());
      stored.read(storedBuffer.data(), static_cast<std::streamsize>(expectedBuffer.size()));
      const size_t m = static_cast<size_t>(stored.gcount());
      // Compares the part both sides have before looking at lengths, so a differing byte is
      // reported ahead of a missing end.
      for (size_t i = 0; i < n && i < m; ++i) {
        if (expectedBuffer[i] != storedBuffer[i]) {
          problem = what + ": the received bytes differ from the input file at offset " + std::to_string(offset + i);
          return false;
        }
      }
      // Both sides are read in equal steps, so unequal counts mean unequal lengths. If the
      // expected image ends exactly at a buffer's end, the next pass has n = 0 and any extra
      // stored byte shows up as m > 0.
      if (n != m) {
        problem = what + ": " + std::to_string(offset + m) + " bytes received, " +
                  std::to_string(expectedSize) + " expected";
        return false;
      }
      if (n == 0) break;
      offset += n;
    }
  }
  // The loop above finds files missing from the manifest; this one looks the other way, for
  // entries nobody expected.
  for (const auto& entry : fileLines) {
    bool known = false;
    for (const ExpectedFile& file : files) known = known || file.index == entry.first;
    if (!known) {
      problem = "the manifest lists a file " + std::to_string(entry.first + 1) + " that was not sent";
      return false;
    }
  }
  return true;
}

}  // namespace sable::host
