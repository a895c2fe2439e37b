// A RookPlatform built for the MSVC ABI, as a boot-mode library from another compiler would be.
// Each object writes every call it receives, with its arguments, into a trace of its own that
// the test host reads through RookDoubleTrace; Start reads every descriptor it is given and
// reports a whole download to the subscribed observer before it returns.
#include "msvc_runtime.h"
#include "sableframe/operation_observer.h"
#include "sableframe/rook_file_info.h"
#include "sableframe/rook_object.h"

// Hands out numbered RookObject instances whose overrides append a line per accepted call to a
// static text row and return values a host can predict from the arguments. CreateRookObject picks
// the serial, which selects the row for the object's whole life. Subscribe must come before Start
// if Start is to report, because Start calls the stored observer directly on the caller's thread.
// ReleaseRookObject deletes the object but leaves its row readable.
extern "C" __declspec(dllexport) const char* RookDoubleTrace(uint32_t serial);

namespace {

// Serials run from 1 to 16, so the trace table has 17 rows and row 0 stays unused.
constexpr uint32_t kMaxObjects = 16;
constexpr uint32_t kTraceBytes = 4096;
constexpr int32_t kInvalidFiles = static_cast<int32_t>(0x80070057u);

// Traces outlive their objects, so the host can read a released object's trace too.
char traces[kMaxObjects + 1][kTraceBytes];
// Only ever goes up: releasing an object does not free its serial, so the limit counts creations,
// not live objects.
uint32_t objectsCreated;

// Appends to a buffer it does not own. The end is found by scanning for the terminator, so the
// buffer must start out zeroed, as static storage does.
class Trace {
 public:
  explicit Trace(char* text) : text_(text) {}
  Trace& operator<<(const char* part) {
    // Text that does not fit is cut: at most 4095 characters are kept, and the last byte is left
    // for the terminator.
    size_t at = 0;
    while (text_[at] != '\0') ++at;
    while (*part != '\0' && at + 1 < kTraceBytes) text_[at++] = *part++;
    text_[at] = '\0';
    return *this;
  }
  Trace& operator<<(const wchar_t* part) {
    // Takes at most 299 characters; anything outside ASCII becomes '?', so é (0xE9) is traced as
    // '?'.
    char narrow[300];
    size_t n = 0;
    for (; part != nullptr && part[n] != 0 && n + 1 < sizeof narrow; ++n) {
      narrow[n] = part[n] < 128 ? static_cast<char>(part[n]) : '?';
    }
    narrow[n] = '\0';
    return *this << (part == nullptr ? "(null)" : narrow);
  }
  Trace& operator<<(uint32_t value) {
    // Filled from the right: 105 puts '5', '0', '1' at indexes 10, 9, 8. The longest value,
    // 4294967295, needs ten digits, and the do loop makes 0 print as "0".
    char digits[12];
    int at = 11;
    digits[at] = '\0';
    do {
      digits[--at] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    return *this << (digits + at);
  }
  Trace& operator<<(int32_t value) {
    // Widened before negating, since -2147483648 has no positive counterpart in 32 bits.
    if (value < 0) return *this << "-" << static_cast<uint32_t>(-static_cast<int64_t>(value));
    return *this << static_cast<uint32_t>(value);
  }
  Trace& Hex(uint32_t value) {
    char digits[11] = "0x00000000";
    // Replaces the eight zeros after "0x" from the lowest nibble up, so 0x5500 gives 0x00005500.
    for (int i = 9; i >= 2; --i, value >>= 4) digits[i] = "0123456789abcdef"[value & 15];
    return *this << digits;
  }

 private:
  char* text_;
};

// Accepts both separators; a path that ends in one gives an empty string. The path must not be
// null.
const wchar_t* LastComponent(const wchar_t* path) {
  const wchar_t* last = path;
  for (const wchar_t* p = path; *p != 0; ++p) {
    if (*p == L'\\' || *p == L'/') last = p + 1;
  }
  return last;
}

class DoubleRook : public RookObject {
 public:
  explicit DoubleRook(uint32_t serial) : trace_(traces[serial]) { trace_ << "Create\n"; }
  ~DoubleRook() override { trace_ << "Destroy\n"; }

  int32_t ApplyProperty1(int32_t value) noexcept override { return Note("ApplyProperty1", value); }
  int32_t ApplyProperty3(int32_t value) noexcept override { return Note("ApplyProperty3", value); }
  int32_t ResolveProperty4(const SableWChar* text) noexcept override {
    trace_ << "ResolveProperty4 " << text << "\n";
    return 0x1234;
  }
  int32_t Reserved4(int32_t value) noexcept override { return Note("Reserved4", value); }
  int32_t SetTextValue(int32_t group, const SableWChar* key, const SableWChar* text) noexcept override {
    trace_ << "SetTextValue " << group << " " << key << " " << text << "\n";
    return 0;
  }
  int32_t Start(const RookFileInfo* files, uint32_t count, int32_t value1, int32_t value2, uint32_t port,
                int32_t value3, int32_t value4, int32_t value5) noexcept override {
    trace_ << "Start " << count << " " << value1 << " " << value2 << " port " << port << " " << value3 << " "
           << value4 << " " << value5 << "\n";
    uint64_t totalBytes = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const RookFileInfo& file = files[i];
      // A sum over the image shows that the bytes behind the pointer are the host's file.
      uint32_t sum = 0;
      const unsigned char* image = static_cast<const unsigned char*>(file.image);
      for (uint32_t k = 0; image != nullptr && k < file.imageSize; ++k) sum += image[k];
      trace_ << "  file " << file.id << " " << file.type << " " << file.blockId << " ";
      trace_.Hex(file.baseAddress) << " size " << file.imageSize << " region " << file.regionSize << " sum " << sum
                                   << " from " << LastComponent(file.filePath) << "\n";
      // Entries without an image add nothing to the total and get no progress report below, but
      // still get a message and an end.
      if (image != nullptr) totalBytes += file.imageSize;
    }
    // The refusal comes after the descriptors are traced and before the observer hears anything.
    if (port == 3) {
      trace_ << "  refused\n";
      return kInvalidFiles;
    }
    if (observer_ != nullptr) {
      observer_->OnDownloadBegin(port, count, totalBytes);
      for (uint32_t i = 0; i < count; ++i) {
        observer_->OnMessage(port, L"double: file");
        if (files[i].image != nullptr) observer_->OnFileProgress(port, i, files[i].imageSize, files[i].imageSize);
        observer_->OnFileEnd(port, i, 0);
      }
      observer_->OnDownloadEnd(port, 0);
    }
    return static_cast<int32_t>(port * 10);
  }
  int32_t Stop() noexcept override {
    trace_ << "Stop\n";
    return 0;
  }
  int32_t ApplyProperty0(int32_t value) noexcept override { return Note("ApplyProperty0", value); }
  int32_t RequestA(int32_t value) noexcept override {
    Note("RequestA", value);
    // An argument of 5 gives 6 here and 10 from RequestB.
    return value + 1;
  }
  int32_t RequestB(int32_t value) noexcept override {
    Note("RequestB", value);
    return value * 2;
  }
  int32_t Subscribe(OperationObserver* observer, int32_t reserved, uint32_t* cookie) noexcept override {
    // Refused before tracing, so such a call leaves no line.
    if (observer == nullptr || cookie == nullptr) return static_cast<int32_t>(0x80004003u);
    trace_ << "Subscribe " << reserved << " port " << *cookie << "\n";
    observer_ = observer;
    // The cookie goes both ways: it brings the port in and takes the subscription's number out, so
    // port 4 comes back as 1004.
    cookie_ = 1000 + *cookie;
    *cookie = cookie_;
    return 0;
  }
  int32_t Unsubscribe(uint32_t cookie) noexcept override {
    Note("Unsubscribe", static_cast<int32_t>(cookie));
    // A cookie that does not match leaves the observer subscribed.
    if (cookie != cookie_) return 1;
    observer_ = nullptr;
    return 0;
  }

 private:
  int32_t Note(const char* name, int32_t value) {
    trace_ << name << " " << value << "\n";
    return 0;
  }

  Trace trace_;
  // Borrowed, never deleted here: it must stay alive until Unsubscribe or the object's release.
  OperationObserver* observer_ = nullptr;
  uint32_t cookie_ = 0;
};

}  // namespace

extern "C" {

int32_t CreateRookObject(RookObject** object) {
  // Both failures return 0 and leave *object untouched.
  if (object == nullptr || objectsCreated == kMaxObjects) return 0;
  *object = new DoubleRook(++objectsCreated);
  return 1;
}

int32_t ReleaseRookObject(RookObject* object) {
  if (object == nullptr) return 0;
  delete object;  // slot 0: the deleting destructor
  return 1;
}

// The calls the serial-th object (1 for the first created) received, one per line.
const char* RookDoubleTrace(uint32_t serial) { return serial >= 1 && serial <= kMaxObjects ? traces[serial] : ""; }

int __stdcall RookDoubleEntry(void*, unsigned long, void*) { return 1; }
}
