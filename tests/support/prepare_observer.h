// An observer whose OnFilePrepare answers from a script, for file preparation tests.
#ifndef SABLE_TESTS_SUPPORT_PREPARE_OBSERVER_H
#define SABLE_TESTS_SUPPORT_PREPARE_OBSERVER_H

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/text_codec.h"
#include "sableframe/operation_observer.h"
#include "sableframe/rook_file_info.h"

namespace sable::testing {

// What one OnFilePrepare call does: its result, and whether it provides count descriptors of
// its own (named "<idPrefix>0", "<idPrefix>1", ...; load request 0, reserved field 0xA5A5).
struct PrepareAnswer {
  int32_t result = 0;
  int32_t provided = 0;
  uint32_t count = 0;
  std::string idPrefix = "OBS";
};

class PrepareObserver final : public OperationObserver {
 public:
  SABLE_IMPLEMENT_SLOT0(PrepareObserver)

  // Answers for calls by input file name; "(final)" names the final call.
  std::map<std::string, PrepareAnswer> answers;
  // Every call in order: the input file name, or "(final)".
  std::vector<std::string> calls;
  // The scheme IDs that the per-file calls received.
  std::vector<std::string> schemeIds;

  int32_t OnDownloadBegin(uint32_t, uint32_t, uint64_t) noexcept override { return 0; }
  int32_t OnFileProgress(uint32_t, uint32_t, uint32_t, uint32_t) noexcept override { return 0; }
  int32_t OnFileEnd(uint32_t, uint32_t, int32_t) noexcept override { return 0; }
  int32_t OnDownloadEnd(uint32_t, int32_t) noexcept override { return 0; }
  int32_t OnMessage(uint32_t, const SableWChar*) noexcept override { return 0; }

  int32_t OnFilePrepare(uint32_t, const SableWChar*, const SableWChar* fileName, const SchemeFile* scheme,
                        RookFileInfo* buffer, uint32_t* count, int32_t* provided) noexcept override {
    const std::string name = fileName ? WideToUtf8(fileName) : "(final)";
    calls.push_back(name);
    if (scheme != nullptr) schemeIds.push_back(WideToUtf8(reinterpret_cast<const SableWChar*>(scheme)));
    // The buffer arrives cleared and the out values zero.
    for (size_t i = 0; i < 50 * sizeof(RookFileInfo); ++i) {
      if (reinterpret_cast<const unsigned char*>(buffer)[i] != 0) return -1000;
    }
    if (*count != 0 || *provided != 0) return -1001;
    const auto answer = answers.find(name);
    if (answer == answers.end()) return 0;
    const PrepareAnswer& a = answer->second;
    for (uint32_t k = 0; k < a.count && k < 50; ++k) {
      const std::string id = a.idPrefix + std::to_string(k);
      for (size_t c = 0; c < id.size(); ++c) buffer[k].id[c] = static_cast<SableWChar>(id[c]);
      buffer[k].reserved = 0xA5A5;
    }
    *count = a.count;
    *provided = a.provided;
    return a.result;
  }
};

}  // namespace sable::testing

#endif  // SABLE_TESTS_SUPPORT_PREPARE_OBSERVER_H
