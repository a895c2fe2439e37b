// The device store on disk: plain files a host or a test can read back and compare.
#include "rook/simulator/device_store.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/file_system.h"
#include "platform/text_codec.h"

namespace sable {
namespace {

namespace fs = std::filesystem;

// Keeps what one simulated download leaves on disk, as a folder per port with one file per image
// and a tab-separated manifest. Open clears an earlier download's files and starts the manifest;
// then each image goes through BeginImage, WriteImage and EndImage before AddFile records it, and
// Close ends with the result line. Image and manifest are two separate streams, so manifest lines
// can be added whether or not an image is open. Failures go through Fail, which stores the reason
// and returns false to be passed on.
fs::path PathOf(const WString& text) { return fs::path(std::u16string(text.begin(), text.end())); }

std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    // One step per bit, lowest bit first. For n = 128 seven plain shifts bring c to 1, and the
    // eighth makes the entry 0xEDB88320.
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

// Only names this store writes are removed, so a root given by mistake loses nothing else.
bool IsStoreFileName(const std::u16string& name) {
  if (name == u"manifest.txt") return true;
  size_t digits = 0;
  while (digits < name.size() && name[digits] >= u'0' && name[digits] <= u'9') ++digits;
  // Two digits at least, because StoredImageName pads: "00_boot.bin" matches, "7_boot.bin" does
  // not. The "presence" and "parts.txt" files that SimulatedParts uses in the same folder fail
  // this test and so outlive a new download.
  return digits >= 2 && digits < name.size() && name[digits] == u'_' && name.size() > 4 &&
         name.compare(name.size() - 4, 4, u".bin") == 0;
}

// A tab or line break inside a text would break the line's fields.
std::string Field(WStringView text) {
  std::string field = WideToUtf8(text);
  for (char& c : field) {
    // Comparing bytes is enough: in UTF-8 the bytes of a multi-byte character are all 0x80 or
    // above.
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return field;
}

std::string Hex8(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%08X", static_cast<unsigned>(value));
  return text;
}

}  // namespace

// The inversion on entry undoes the one on exit, so a result can be passed back in to continue
// over the next block. Start with 0; a size of 0 returns crc unchanged.
uint32_t UpdateCrc32(uint32_t crc, const unsigned char* bytes, size_t size) {
  static const std::array<uint32_t, 256> table = MakeCrcTable();
  uint32_t c = crc ^ 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) c = table[(c ^ bytes[i]) & 0xFFu] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Index 3 with ID "boot/app v2" gives "03_boot_app_v2.bin". Replacing separators keeps the file
// inside the folder, and the index keeps names apart when two IDs become equal after replacement
// or the cut at 64 characters.
WString StoredImageName(uint32_t index, WStringView id) {
  std::string number = std::to_string(index);
  if (number.size() < 2) number.insert(0, 1, '0');
  WString name = AsciiToWide(number);
  name.push_back(u'_');
  for (SableWChar c : id.substr(0, 64)) {
    const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                       c == u'-' || c == u'_' || c == u'.';
    name.push_back(plain ? c : static_cast<SableWChar>(u'_'));
  }
  if (id.empty()) name += SABLE_WIDE("file");
  name += SABLE_WIDE(".bin");
  return name;
}

// Closes what an early return left open; a manifest closed here gets no result line.
DeviceStore::~DeviceStore() {
  if (image_ != nullptr) std::fclose(image_);
  if (manifest_ != nullptr) std::fclose(manifest_);
}

bool DeviceStore::Fail(const char* what, const WString& path, int error) {
  // The system's own words, so that "Too many open files" or "No space left" is not guessed at.
  if (error == 0) error = errno;
  problem_ = AsciiToWide(what);
  problem_ += SABLE_WIDE(" ");
  problem_ += path;
  if (error != 0) problem_ += Utf8ToWide(std::string(": ") + std::strerror(error));
  return false;
}

bool DeviceStore::Open(const WString& rootFolder, uint32_t port, WStringView product) {
  folder_ = rootFolder;
  if (!folder_.empty() && folder_.back() != kPathSeparator) folder_.push_back(kPathSeparator);
  folder_ += AsciiToWide("port_" + std::to_string(port));
  std::error_code error;
  const fs::path folder = PathOf(folder_);
  // The error_code overloads are used throughout, so file system errors come back as values
  // instead of exceptions.
  fs::create_directories(folder, error);
  if (error || !fs::is_directory(folder, error)) {
    return Fail("cannot create the store folder", folder_, error ? error.value() : ENOTDIR);
  }
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    std::error_code ignored;
    if (IsStoreFileName(entry->path().filename().u16string()) && !entry->is_directory(ignored)) {
      // A file that cannot be removed does not fail the download.
      fs::remove(entry->path(), ignored);
    }
  }
  if (error) return Fail("cannot list the store folder", folder_, error.value());
  const WString manifestPath = folder_ + kPathSeparator + SABLE_WIDE("manifest.txt");
  // Cleared first, so that Fail does not report an error left by some earlier call.
  errno = 0;
  manifest_ = OpenSharedStream(manifestPath, "wb");
  if (manifest_ == nullptr) return Fail("cannot create", manifestPath);
  return WriteLine("product\t" + Field(product)) && WriteLine("port\t" + std::to_string(port));
}

bool DeviceStore::BeginImage(uint32_t index, WStringView id) {
  // Set before the file is opened and kept after EndImage, because error texts and the manifest
  // entry still need the name.
  storedName_ = StoredImageName(index, id);
  const WString path = folder_ + kPathSeparator + storedName_;
  errno = 0;
  image_ = OpenSharedStream(path, "wb");
  if (image_ == nullptr) return Fail("cannot create", path);
  return true;
}

bool DeviceStore::WriteImage(const unsigned char* bytes, size_t size) {
  errno = 0;
  // The stream buffers, so a full disk may only show when EndImage closes it.
  if (image_ != nullptr && std::fwrite(bytes, 1, size, image_) == size) return true;
  return Fail("cannot write", folder_ + kPathSeparator + storedName_);
}

bool DeviceStore::EndImage() {
  // No open image counts as success, so callers may end an image without knowing whether one was
  // begun.
  if (image_ == nullptr) return true;
  errno = 0;
  const bool closed = std::fclose(image_) == 0;
  // fclose gives up the stream even when it fails; clearing the pointer keeps the destructor from
  // closing it again.
  image_ = nullptr;
  return closed || Fail("cannot write", folder_ + kPathSeparator + storedName_);
}

bool DeviceStore::AddFile(const ManifestFile& file) {
  // An erase writes "-" for checksum and stored name, so the columns stay in place for a reader
  // splitting at tabs.
  std::string line = "file\t" + std::to_string(file.index) + "\t" + Field(file.id) + "\t" + Field(file.type) +
                     "\t" + Field(file.blockId) + "\t0x" + Hex8(file.baseAddress) + "\t" +
                     std::to_string(file.size) + "\t" + (file.erase ? std::string("-") : Hex8(file.crc)) + "\t" +
                     (file.erase ? std::string("-") : Field(file.stored)) + "\t" + file.status;
  return WriteLine(line);
}

bool DeviceStore::Close(const char* result) {
  const bool written = WriteLine(std::string("result\t") + result);
  errno = 0;
  // Closed even if the result line failed; in that case the line's own problem is the one kept.
  const bool closed = manifest_ != nullptr && std::fclose(manifest_) == 0;
  manifest_ = nullptr;
  return written && (closed || Fail("cannot write", folder_ + kPathSeparator + SABLE_WIDE("manifest.txt")));
}

bool DeviceStore::WriteLine(const std::string& line) {
  // Flushed line by line so that a host may read the manifest while the download runs.
  errno = 0;
  if (manifest_ != nullptr && std::fputs(line.c_str(), manifest_) >= 0 && std::fputc('\n', manifest_) != EOF &&
      std::fflush(manifest_) == 0) {
    return true;
  }
  return Fail("cannot write", folder_ + kPathSeparator + SABLE_WIDE("manifest.txt"));
}

}  // namespace sable
