// One whole start through the built library's exports: an observer made of raw vtable slots,
// and the descriptors that reach the drop-in RookPlatform read at their documented offsets.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_files.h"
#include "support/interface_slots.h"
#include "support/vtable_call.h"
#include "platform/text_codec.h"
#include "doubles/rook_recorder.h"
#include "sableframe/rook_file_info.h"
#include "sableframe/sable_framework.h"

namespace {

namespace fs = std::filesystem;
using sable::testing::CallSlot;
namespace framework_slot = sable::testing::framework_slot;
using sable::testing::ToWide;


// An observer as a host compiled by another compiler lays it out: a pointer to a table of seven
// member functions. Only slot 6 is called by the library.
struct RawObserver {
  // Has to stay the first member: the caller finds the table through the pointer at the start of
  // the object.
  void* const* table;
  int prepareCalls;
  int otherCalls;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
// These stubs only count calls. Their parameters and calling convention still have to fit their
// slots, or a stray call would upset the stack instead of raising otherCalls.
void* SABLE_THISCALL RawDestroy(RawObserver* self, unsigned) { ++self->otherCalls; return self; }
int32_t SABLE_THISCALL RawBegin(RawObserver* self, uint32_t, uint32_t, uint64_t) { ++self->otherCalls; return 0; }
int32_t SABLE_THISCALL RawProgress(RawObserver* self, uint32_t, uint32_t, uint32_t, uint32_t) { ++self->otherCalls; return 0; }
int32_t SABLE_THISCALL RawFileEnd(RawObserver* self, uint32_t, uint32_t, int32_t) { ++self->otherCalls; return 0; }
int32_t SABLE_THISCALL RawEnd(RawObserver* self, uint32_t, int32_t) { ++self->otherCalls; return 0; }
int32_t SABLE_THISCALL RawMessage(RawObserver* self, uint32_t, const SableWChar*) { ++self->otherCalls; return 0; }
// Provides the descriptor of the erase file itself, with a reserved value of its own.
int32_t SABLE_THISCALL RawPrepare(RawObserver* self, uint32_t port, const SableWChar*, const SableWChar* fileName,
                                  const void* scheme, unsigned char* buffer, uint32_t* count, int32_t* provided) {
  ++self->prepareCalls;
  // The test subscribes this observer for port 9 only, so any other port is answered with an
  // error.
  if (port != 9) return -1;
  // A call without a file name or scheme is counted but provides nothing.
  if (fileName == nullptr || scheme == nullptr) return 0;
  // Six units take in the terminating zero, so only the whole name matches: "erase2" would not.
  if (std::char_traits<SableWChar>::compare(fileName, SABLE_WIDE("erase"), 6) != 0) return 0;
  const uint32_t regionSize = 0x400;
  const uint32_t reserved = 0x5A5A5A5A;
  // On 32-bit builds the offset is a literal, so the layout itself is tested and not just the
  // struct's agreement with itself. Copying with memcpy asks no alignment of buffer.
  std::memcpy(buffer + (sizeof(void*) == 4 ? 12 : offsetof(RookFileInfo, regionSize)), &regionSize, 4);
  std::memcpy(buffer + (sizeof(void*) == 4 ? 1060 : offsetof(RookFileInfo, reserved)), &reserved, 4);
  *count = 1;
  *provided = 1;
  return 0;
}
#pragma GCC diagnostic pop

// The position in the table is the slot number, so the order must not change: RawPrepare has to be
// entry 6.
void* const kRawTable[] = {
    reinterpret_cast<void*>(&RawDestroy), reinterpret_cast<void*>(&RawBegin),  reinterpret_cast<void*>(&RawProgress),
    reinterpret_cast<void*>(&RawFileEnd), reinterpret_cast<void*>(&RawEnd),    reinterpret_cast<void*>(&RawMessage),
    reinterpret_cast<void*>(&RawPrepare)};

// The product and the scheme have different names, and the test starts "Board", so the scheme S is
// reached through SchemeName. The erase block's size equals the one RawPrepare writes, which
// leaves the reserved value to tell whose descriptor arrived.
const char kConfiguration[] =
    "<Config><ProductList><Product name=\"Board\"><SchemeName>S</SchemeName></Product></ProductList>\n"
    "<SchemeList><Scheme name=\"S\">\n"
    "<File><ID>FDL</ID><Type>FDL1</Type><Flag>1</Flag><Block id=\"fdl\"><Base>0x5000</Base><Size>0x800</Size></Block></File>\n"
    "<File><ID>BootImg</ID><Type>CODE</Type><Flag>1</Flag><Block id=\"bootimg\"><Base>0x80000</Base><Size>0x1</Size></Block></File>\n"
    "<File><ID>Erase</ID><Type>EraseFlash</Type><Flag>0</Flag><Block id=\"cache\"><Base>0x90000</Base><Size>0x400</Size></Block></File>\n"
    "</Scheme></SchemeList></Config>\n";

// Reads a field of record k of a contiguous array at its 32-bit offset (natural alignment on
// 64-bit builds, whose pointers are wider).
template <typename T>
T FieldAt(const std::vector<unsigned char>& bytes, size_t k, size_t offset32, size_t offsetNative) {
  T value;
  // On a 32-bit build, regionSize of record 2 lies at 2 * 1672 + 12 = 3356. The byte array
  // promises no alignment for T, hence the copy.
  std::memcpy(&value, bytes.data() + k * sizeof(RookFileInfo) + (sizeof(void*) == 4 ? offset32 : offsetNative),
              sizeof(T));
  return value;
}

std::string TextAt(const std::vector<unsigned char>& bytes, size_t k, size_t offset32, size_t offsetNative) {
  std::string text;
  // Steps two bytes for each 16-bit unit and stops only at a zero unit, so the field must hold a
  // terminated text.
  for (size_t i = 0;; i += 2) {
    const auto unit = FieldAt<uint16_t>(bytes, k, offset32 + i, offsetNative + i);
    if (unit == 0) return text;
    // Keeps the low byte only, so this suits ASCII texts.
    text.push_back(static_cast<char>(unit));
  }
}

TEST(FlowContractTest, WholeStartThroughRawSlots) {
  const fs::path config = sable::testing::ModuleFolder() / "config" / "SableConfig.xml";
  sable::testing::WriteFile(config, kConfiguration);
  sable::testing::TempDir inputs;
  sable::testing::WriteFile(inputs / "fdl.bin", std::string(1000, 'f'));
  sable::testing::WriteFile(inputs / "boot.bin", std::string(10, 'b'));
  const std::vector<sable::WString> files{ToWide(inputs / "fdl.bin"), ToWide(inputs / "boot.bin"), SABLE_WIDE("erase")};
  // Borrowed from files, which stays unchanged until the test ends.
  const SableWChar* names[] = {files[0].c_str(), files[1].c_str(), files[2].c_str()};
  RookRecorderReset(nullptr);

  SableFramework* framework = nullptr;
  ASSERT_EQ(CreateSableFramework(&framework), 1);
  void* object = framework;
  // Lives on the stack of the test, and so outlasts the framework, which is released before the
  // test returns.
  RawObserver observer{kRawTable, 0, 0};
  // The extra parentheses keep the macro from splitting its arguments at the commas of the
  // template list.
  ASSERT_EQ((CallSlot<int32_t, uint32_t, void*, int32_t>(object, framework_slot::kSubscribeOperationObserver, 9u, &observer, 0)), 0);
  const int32_t result =
      CallSlot<int32_t, const SableWChar*, const SableWChar* const*, uint32_t, int32_t, int32_t, uint32_t, int32_t,
               int32_t, int32_t>(object, framework_slot::kStartOperation, SABLE_WIDE("Board"), names, 3u, 1, 2, 9u, 3, 4, 5);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(observer.prepareCalls, 4);  // three files and the final call
  EXPECT_EQ(observer.otherCalls, 0);

  // Plain bytes, so that each field is read at its offset and not through the struct's members.
  std::vector<unsigned char> bytes(3 * sizeof(RookFileInfo));
  ASSERT_EQ(RookRecorderLastStart(reinterpret_cast<RookFileInfo*>(bytes.data()), 3), 3u);
  // Tests the size on 32-bit builds only; with wider pointers the left side is true by itself.
  EXPECT_EQ(sizeof(void*) != 4 || sizeof(RookFileInfo) == 1672, true);
// Pairs the fixed 32-bit offset with the member's own; FieldAt picks one by pointer size.
#define FIELD(T, k, off, member) FieldAt<T>(bytes, k, off, offsetof(RookFileInfo, member))
#define TEXT(k, off, member) TextAt(bytes, k, off, offsetof(RookFileInfo, member))
  // The mapped loader.
  EXPECT_EQ(FIELD(uint32_t, 0, 0, imageSize), 1000u);
  EXPECT_EQ(FIELD(uint32_t, 0, 4, baseAddress), 0x5000u);
  const void* fdlImage = FIELD(const void*, 0, 8, image);
  ASSERT_NE(fdlImage, nullptr);
  // Reads through the pointer the platform was given, so this has to come before EndOperations.
  EXPECT_EQ(std::memcmp(fdlImage, std::string(1000, 'f').data(), 1000), 0);
  // The block's Size of 0x800 is not expected here: for this file the length travels in imageSize.
  EXPECT_EQ(FIELD(uint32_t, 0, 12, regionSize), 0u);
  EXPECT_EQ(TEXT(0, 16, type), "FDL1");
  EXPECT_EQ(TEXT(0, 536, filePath), sable::WideToUtf8(files[0]));
  EXPECT_EQ(FIELD(int32_t, 0, 1056, loadRequest), 0);
  EXPECT_NE(FIELD(void*, 0, 1064, fileHandle), nullptr);
  EXPECT_NE(FIELD(void*, 0, 1068, mappingHandle), nullptr);
  EXPECT_EQ(FIELD(int32_t, 0, 1072, privateCopy), 0);
  EXPECT_EQ(TEXT(0, 1076, id), "FDL");
  // The mapping covers the file exactly, with none of the extra room that the boot image gets.
  EXPECT_EQ(FIELD(uint32_t, 0, 1596, mappedSize), 1000u);
  EXPECT_EQ(TEXT(0, 1600, blockId), "fdl");
  // The boot image, copied with room behind it.
  EXPECT_EQ(FIELD(uint32_t, 1, 0, imageSize), 10u + 4096u);
  // A private copy is ordinary memory, so no file handle comes with it; its size is 10 + 4096 =
  // 4106.
  EXPECT_EQ(FIELD(int32_t, 1, 1072, privateCopy), 1);
  EXPECT_EQ(FIELD(void*, 1, 1064, fileHandle), nullptr);
  EXPECT_EQ(TEXT(1, 1600, blockId), "bootimg");
  // The observer's own descriptor, with its reserved field passed on.
  EXPECT_EQ(FIELD(uint32_t, 2, 12, regionSize), 0x400u);
  EXPECT_EQ(FIELD(uint32_t, 2, 1060, reserved), 0x5A5A5A5Au);
  EXPECT_EQ(FIELD(const void*, 2, 8, image), nullptr);
#undef FIELD
#undef TEXT

  EXPECT_EQ((CallSlot<int32_t>(object, framework_slot::kEndOperations)), 0);
  // Counted before the release, so ending the operations must by itself have freed the platform's
  // objects.
  EXPECT_EQ(RookRecorderLiveObjects(), 0u);
  EXPECT_EQ((CallSlot<int32_t>(object, framework_slot::kRelease)), 0);
  RookRecorderReset(nullptr);
  fs::remove_all(config.parent_path());
}

}  // namespace
