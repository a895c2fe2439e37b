// The recording RookPlatform: a journal of calls under one lock, answers from the script.
#include "doubles/rook_recorder.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <vector>

#include "sableframe/rook_file_info.h"

namespace {

// Answers the RookPlatform exports with objects that do no device work: calls become lines in a
// journal, and results come from fixed values or from a script the test sets. CreateRookObject
// numbers an object and enters it in the live set, and ReleaseRookObject takes it out and deletes
// it. The RookRecorder functions let a test set the script and read or clear what was gathered.
// All of them share one Recorder and its mutex, which is not recursive, so code already holding it
// appends to the journal directly and must not call Record or CurrentScript.
struct Recorder {
  std::mutex mutex;
  RookRecorderScript script{};
  std::string journal;
  // Counts creations since the last reset and is not lowered by a release, so a number is not used
  // twice within one journal.
  uint32_t created = 0;
  std::set<RookObject*> live;
  std::vector<RookFileInfo> lastStart;  // copy of the array the latest Start received
};

Recorder& TheRecorder() {
  static Recorder* recorder = new Recorder();  // never destroyed: objects may outlive statics
  return *recorder;
}

// Turns each unit outside ASCII into one '?', so the journal stays plain text. A null pointer
// gives "(null)" and can be told from an empty string.
std::string Narrow(const SableWChar* text) {
  if (text == nullptr) return "(null)";
  std::string narrow;
  for (; *text != 0; ++text) narrow.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
  return narrow;
}

// The text and its line end go in under one hold of the lock, so lines from several threads do not
// mix.
void Record(const std::string& line) {
  Recorder& recorder = TheRecorder();
  std::lock_guard<std::mutex> hold(recorder.mutex);
  recorder.journal += line;
  recorder.journal += '\n';
}

// Gives a copy, so the caller can go on using it after the lock is dropped, even if a test sets
// another script meanwhile.
RookRecorderScript CurrentScript() {
  Recorder& recorder = TheRecorder();
  std::lock_guard<std::mutex> hold(recorder.mutex);
  return recorder.script;
}

// Only a nonzero result is shown: 0 adds nothing to the Start line, while 5 adds " -> 5".
std::string StartSuffix() {
  const int32_t result = CurrentScript().startResult;
  return result == 0 ? std::string() : " -> " + std::to_string(result);
}

class RecordingObject final : public RookObject {
 public:
  explicit RecordingObject(uint32_t number) : name_("#" + std::to_string(number)) {}
  ~RecordingObject() = default;

  // Reads every byte of the images its latest Start pointed to, as a device still transferring
  // would: a framework that gave the images back before releasing the object faults here.
  void ReadImages() const {
    // volatile keeps the compiler from removing the reads, as nothing uses the sum.
    volatile unsigned sum = 0;
    for (const RookFileInfo& d : started_) {
      if (d.image == nullptr) continue;
      // A private copy is readable for its image size, and other images only as far as they are
      // mapped; reading further could fault without any mistake by the framework.
      const uint32_t readable = d.privateCopy != 0 ? d.imageSize : d.mappedSize;
      const auto* bytes = static_cast<const unsigned char*>(d.image);
      for (uint32_t i = 0; i < readable; ++i) sum = sum + bytes[i];
    }
  }

  void* DeletingDestructor(unsigned int flags) noexcept override {
    Record(name_ + " Slot0(" + std::to_string(flags) + ")");
    return this;  // only ReleaseRookObject ends an object here
  }
  int32_t ApplyProperty1(int32_t value) noexcept override { return Note("ApplyProperty1", value, 0); }
  int32_t ApplyProperty3(int32_t value) noexcept override { return Note("ApplyProperty3", value, 0); }
  int32_t ResolveProperty4(const SableWChar* text) noexcept override {
    Record(name_ + " ResolveProperty4(" + Narrow(text) + ") -> 8192");
    return 8192;
  }
  int32_t Reserved4(int32_t value) noexcept override { return Note("Reserved4", value, 0); }
  int32_t SetTextValue(int32_t group, const SableWChar* key, const SableWChar* text) noexcept override {
    Record(name_ + " SetTextValue(" + std::to_string(group) + ", " + Narrow(key) + ", " + Narrow(text) + ")");
    return 0;
  }
  int32_t Start(const RookFileInfo* files, uint32_t count, int32_t value1, int32_t value2, uint32_t port,
                int32_t value3, int32_t value4, int32_t value5) noexcept override {
    std::string ids;
    // Gives a list such as "First,Second". A null array leaves it empty, whatever count says.
    for (uint32_t i = 0; files != nullptr && i < count; ++i) ids += (i == 0 ? "" : ",") + Narrow(files[i].id);
    {
      Recorder& recorder = TheRecorder();
      std::lock_guard<std::mutex> hold(recorder.mutex);
      // A null array becomes an empty range, which avoids adding count to null. The records are
      // copied but their images are not: the pointers still lead to the caller's memory.
      recorder.lastStart.assign(files, files == nullptr ? files : files + count);
    }
    // Kept per object as well, because another object's Start overwrites lastStart, while
    // ReadImages needs this object's own array. It is filled even when the script makes Start
    // fail, so the images are still read at release.
    started_.assign(files, files == nullptr ? files : files + count);
    Record(name_ + " Start(" + std::to_string(count) + "; " + ids + "; " + std::to_string(value1) + " " +
           std::to_string(value2) + " " + std::to_string(port) + " " + std::to_string(value3) + " " +
           std::to_string(value4) + " " + std::to_string(value5) + ")" + StartSuffix());
    return CurrentScript().startResult;
  }
  int32_t Stop() noexcept override {
    Record(name_ + " Stop");
    return 0;
  }
  int32_t ApplyProperty0(int32_t value) noexcept override { return Note("ApplyProperty0", value, 0); }
  int32_t RequestA(int32_t value) noexcept override { return NoteResult("RequestA", value, 1000 + value); }
  int32_t RequestB(int32_t value) noexcept override { return NoteResult("RequestB", value, 2000 + value); }
  int32_t Subscribe(OperationObserver* observer, int32_t reserved, uint32_t* cookie) noexcept override {
    RookRecorderScript script;
    {
      Recorder& recorder = TheRecorder();
      std::lock_guard<std::mutex> hold(recorder.mutex);
      // Copied once, so that the cookie and the result come from the same script.
      script = recorder.script;
    }
    // Saved before the script may overwrite it, so the line shows both values: passing 21 with a
    // script that writes 7 gives "cookie=21" before the arrow and "cookie=7" after it.
    const std::string before = cookie == nullptr ? "(null)" : std::to_string(*cookie);
    if (cookie != nullptr && script.writeCookie != 0) *cookie = script.cookieValue;
    Record(name_ + " Subscribe(" + RookRecorderObserverName(observer) + ", " + std::to_string(reserved) +
           ", cookie=" + before + ") -> " + std::to_string(script.subscribeResult) +
           ", cookie=" + (cookie == nullptr ? "(null)" : std::to_string(*cookie)));
    return script.subscribeResult;
  }
  int32_t Unsubscribe(uint32_t cookie) noexcept override {
    Record(name_ + " Unsubscribe(" + std::to_string(cookie) + ")");
    return 0;
  }

  const std::string& Name() const { return name_; }

 private:
  // Leaves the result out of the line, unlike NoteResult, so journal texts expected by tests
  // differ between the two.
  int32_t Note(const char* what, int32_t value, int32_t result) {
    Record(name_ + " " + what + "(" + std::to_string(value) + ")");
    return result;
  }
  int32_t NoteResult(const char* what, int32_t value, int32_t result) {
    Record(name_ + " " + what + "(" + std::to_string(value) + ") -> " + std::to_string(result));
    return result;
  }

  std::string name_;
  std::vector<RookFileInfo> started_;  // the latest Start's array
};

}  // namespace

// Holds the lock throughout, so the number, the live set and the journal line agree. A scripted
// failure or a null argument is journaled, gives 0 and leaves the caller's pointer unwritten.
extern "C" SABLE_ROOK_API int32_t CreateRookObject(RookObject** object) {
  Recorder& recorder = TheRecorder();
  std::lock_guard<std::mutex> hold(recorder.mutex);
  if (recorder.script.createFails != 0 || object == nullptr) {
    recorder.journal += "CreateRookObject -> 0\n";
    return 0;
  }
  // The counter rises only after the allocation has succeeded, so a failed one uses up no number.
  RecordingObject* made = new (std::nothrow) RecordingObject(recorder.created + 1);
  if (made == nullptr) return 0;
  ++recorder.created;
  recorder.live.insert(made);
  recorder.journal += "CreateRookObject -> " + made->Name() + "\n";
  *object = made;
  return 1;
}

extern "C" SABLE_ROOK_API int32_t ReleaseRookObject(RookObject* object) {
  Recorder& recorder = TheRecorder();
  std::lock_guard<std::mutex> hold(recorder.mutex);
  // Looks the pointer up by value before touching it. Null, a stranger or an object already
  // released is therefore journaled and answered with 0, not dereferenced.
  if (recorder.live.erase(object) == 0) {
    recorder.journal += "ReleaseRookObject (unknown object)\n";
    return 0;
  }
  auto* recording = static_cast<RecordingObject*>(object);
  // Must come before the delete, which destroys the array it walks. It runs with the lock held and
  // so must not journal anything itself.
  recording->ReadImages();
  recorder.journal += "ReleaseRookObject " + recording->Name() + "\n";
  delete recording;
  return 1;
}

// Deletes the remaining objects without reading their images, which may be gone by now, and
// without journal lines. Pointers to those objects are dead afterwards, so their holder must have
// finished with them.
extern "C" ROOK_RECORDER_API void RookRecorderReset(const RookRecorderScript* script) {
  Recorder& recorder = TheRecorder();
  std::lock_guard<std::mutex> hold(recorder.mutex);
  for (RookObject* object : recorder.live) delete static_cast<RecordingObject*>(object);
  recorder.live.clear();
  recorder.journal.clear();
  recorder.created = 0;
  recorder.script = script == nullptr ? RookRecorderScript{} : *script;
}

// Drops the lines only: live objects, script and numbering stay, so the next object goes on from
// the last number.
extern "C" ROOK_RECORDER_API void RookRecorderClearJournal() {
  Recorder& recorder = TheRecorder();
  std::lock_guard<std::mutex> hold(recorder.mutex);
  recorder.journal.clear();
}

// Gives the full count even when fewer records fit, so a caller can ask with null first and then
// fetch. The copied records still point to the images of whoever called Start.
extern "C" ROOK_RECORDER_API uint32_t RookRecorderLastStart(RookFileInfo* records, uint32_t capacity) {
  Recorder& recorder = TheRecorder();
  std::lock_guard<std::mutex> hold(recorder.mutex);
  const uint32_t count = static_cast<uint32_t>(recorder.lastStart.size());
  for (uint32_t i = 0; records != nullptr && i < count && i < capacity; ++i) records[i] = recorder.lastStart[i];
  return count;
}

// Also changes the answers of objects that already exist, since they read the script at each call.
// Journal and live objects stay as they are.
extern "C" ROOK_RECORDER_API void RookRecorderSetScript(const RookRecorderScript* script) {
  Recorder& recorder = TheRecorder();
  std::lock_guard<std::mutex> hold(recorder.mutex);
  recorder.script = script == nullptr ? RookRecorderScript{} : *script;
}

// Gives the full length without the terminator, so a complete copy needs one byte more. A capacity
// of 4 for "abcdef" writes "abc" and a zero, and still gives 6.
extern "C" ROOK_RECORDER_API uint32_t RookRecorderJournal(char* buffer, uint32_t capacity) {
  Recorder& recorder = TheRecorder();
  std::lock_guard<std::mutex> hold(recorder.mutex);
  if (buffer != nullptr && capacity != 0) {
    // The check above rules out a capacity of 0, which would wrap here to a huge limit.
    const size_t n = std::min<size_t>(recorder.journal.size(), capacity - 1);
    std::memcpy(buffer, recorder.journal.data(), n);
    buffer[n] = '\0';
  }
  return static_cast<uint32_t>(recorder.journal.size());
}

// Counts objects created and neither released nor reset, so a test can tell whether its framework
// gave back all it made.
extern "C" ROOK_RECORDER_API uint32_t RookRecorderLiveObjects() {
  Recorder& recorder = TheRecorder();
  std::lock_guard<std::mutex> hold(recorder.mutex);
  return static_cast<uint32_t>(recorder.live.size());
}
