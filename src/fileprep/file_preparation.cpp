// File preparation: configuration, pairing of input files with the scheme, the observer's
// say in each file, and the loading of every image.
#include "fileprep/file_preparation.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "fileprep/image_mapping.h"
#include "platform/file_system.h"
#include "sableframe/xml_config_parse.h"

namespace sable {
namespace {

constexpr size_t kTextField = 260;

WStringView FieldText(const SableWChar* field, size_t capacity) {
  size_t n = 0;
  while (n < capacity && field[n] != 0) ++n;
  return WStringView(field, n);
}

bool IdIs(WStringView id, const char* name) { return EqualsIgnoringAsciiCase(id, AsciiToWide(name)); }

// The parser object is released on every way out of the configuration steps.
struct ParserReleaser {
  void operator()(XmlConfigParse* parser) const { parser->Release(); }
};
using ParserHandle = std::unique_ptr<XmlConfigParse, ParserReleaser>;

WString ConfigurationPath() {
  const WString folder = ModuleDirectory(Module::kThisLibrary);
  WString path = folder;
  path.push_back(kPathSeparator);
  path += SABLE_WIDE("config");
  path.push_back(kPathSeparator);
  path += SABLE_WIDE("SableConfig.xml");
  if (PathExists(path)) return path;
  path = folder;
  path.push_back(kPathSeparator);
  path += SABLE_WIDE("SableConfig.xml");
  return path;
}

// Appends the first count records of buffer as descriptors; false when the count cannot be true.
bool TakeProvided(const RookFileInfo* buffer, uint32_t count, DescriptorList& descriptors, uint32_t& n) {
  // The buffer holds 50 records: a larger count means the observer wrote past it or lies.
  if (count > SABLE_OBSERVER_BUFFER_RECORDS) return false;
  for (uint32_t k = 0; k < count; ++k) {
    descriptors.list.push_back(std::make_unique<RookFileInfo>(buffer[k]));
    descriptors.flags.push_back(buffer[k].loadRequest);
  }
  n += count;
  return true;
}

int32_t Fail(DescriptorList& descriptors, LogFile& log, WStringView line) {
  log.Write(line);
  ReleaseRookFileInfos(descriptors);
  return 0;
}

const SableWChar kObserverFailed[] = SABLE_WIDE("OnFilePrepare: Failed\n ");

int32_t PrepareLoadedFiles(const PreparationRequest& request, std::vector<SchemeFile>& schemeList,
                           DescriptorList& descriptors, LogFile& log) {
  const std::vector<WString>& inputs = *request.inputFileNames;
  if (inputs.empty()) return 1;

  int32_t chipSetting = 0;
  {
    XmlConfigParse* created = nullptr;
    if (CreateXmlConfigParse(&created) == 0 || created == nullptr) {
      log.Write(SABLE_WIDE("PrepareFiles: memory is not enough."));
      return 0;
    }
    ParserHandle parser(created);
    const WString configPath = ConfigurationPath();
    if (parser->LoadConfig(configPath.c_str(), 0) == 0) {
      log.Write(SABLE_WIDE("Read \"SableConfig.xml\" file failed!"));
      return 0;
    }
    if (!request.extraConfigPath.empty()) {
      const WString extra(request.extraConfigPath);
      if (parser->LoadConfig(extra.c_str(), 1) == 0) {
        log.Write(SABLE_WIDE("Read xml configure file failed!"));
        return 0;
      }
    }
    const WString productName(request.productName);
    const ProductInfo* product = parser->FindProduct(productName.c_str());
    if (product == nullptr) {
      log.Write(SABLE_WIDE("Not found product configure!"));
      return 0;
    }
    chipSetting = (product->chipsEnable != 0 && product->chipCount != 0) ? 1 : 0;
    schemeList.clear();
    for (int32_t j = 0; j < product->fileCount; ++j) {
      if (product->files[j].Flag != 2) schemeList.push_back(product->files[j]);
    }
    descriptors.count = static_cast<uint32_t>(schemeList.size());
  }  // the parser goes here: only the copies of the scheme records remain

  if (inputs.size() != descriptors.count) {
    log.Write(SABLE_WIDE("The number of input files not match the number of files in xml config minusing the omitting files "));
    return 0;
  }

  std::vector<RookFileInfo> buffer(SABLE_OBSERVER_BUFFER_RECORDS);
  const WString productName(request.productName);
  uint32_t n = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    std::memset(buffer.data(), 0, buffer.size() * sizeof(RookFileInfo));
    uint32_t count = 0;
    int32_t provided = 0;
    if (EqualsIgnoringAsciiCase(inputs[i], SABLE_WIDE("OMIT"))) continue;
    if (request.observer != nullptr) {
      const int32_t result = request.observer->OnFilePrepare(request.port, productName.c_str(), inputs[i].c_str(),
                                                             &schemeList[i], buffer.data(), &count, &provided);
      if (result < 0) return Fail(descriptors, log, kObserverFailed);
      if (provided != 0) {
        if (!TakeProvided(buffer.data(), count, descriptors, n)) return Fail(descriptors, log, kObserverFailed);
        continue;
      }
    }
    // A name that does not fit the descriptor's field would be opened cut short.
    if (inputs[i].size() >= kTextField) {
      return Fail(descriptors, log,
                  AsciiToWide("Input file name[" + std::to_string(i) + "] is too long, at most 259 characters"));
    }
    auto descriptor = std::make_unique<RookFileInfo>();
    FillRookFileInfo(descriptor.get(), schemeList[i], inputs[i], chipSetting);
    descriptors.flags.push_back(descriptor->loadRequest);
    descriptors.list.push_back(std::move(descriptor));
    n += 1;
  }

  bool finalFailed = false;
  if (request.observer != nullptr) {
    std::memset(buffer.data(), 0, buffer.size() * sizeof(RookFileInfo));
    uint32_t count = 0;
    int32_t provided = 0;
    const int32_t result = request.observer->OnFilePrepare(request.port, productName.c_str(), nullptr, nullptr,
                                                           buffer.data(), &count, &provided);
    if (result < 0) {
      log.Write(kObserverFailed);
      finalFailed = true;
    } else if (provided != 0 && !TakeProvided(buffer.data(), count, descriptors, n)) {
      log.Write(kObserverFailed);
      finalFailed = true;
    }
  }
  descriptors.count = n;
  if (finalFailed) {
    ReleaseRookFileInfos(descriptors);
    return 0;
  }

  for (auto& descriptor : descriptors.list) {
    if (descriptor->loadRequest == 0) continue;
    if (LoadRookFileInfo(descriptor.get(), request.bootAppend, log) == 0) {
      const WString id(FieldText(descriptor->id, kTextField));
      return Fail(descriptors, log, SABLE_WIDE("Load RookFile[") + id + SABLE_WIDE("] failed"));
    }
    descriptor->loadRequest = 0;
  }
  return 1;
}

}  // namespace

void FillRookFileInfo(RookFileInfo* d, const SchemeFile& scheme, WStringView inputFileName, int32_t chipSetting) {
  std::memset(d, 0, sizeof(*d));
  const BlockInfo& block = scheme.blocks[0];
  const WStringView id = FieldText(scheme.ID, kTextField);
  CopyToField(d->id, kTextField, id);
  CopyToField(d->type, kTextField, FieldText(scheme.Type, kTextField));
  CopyToField(d->filePath, kTextField, inputFileName);
  CopyToField(d->blockId, 36, FieldText(block.id, 36));
  d->baseAddress = block.Base;
  if (scheme.Flag == 0) {
    d->loadRequest = 0;
    d->regionSize = block.Size;
    return;
  }
  d->loadRequest = 1;
  d->imageSize = block.Size;
  const bool fdl = IdIs(id, "FDL") || IdIs(id, "FDL2");
  if ((!fdl && chipSetting == 1) || IdIs(id, "BootImg") || IdIs(id, "Boot") ||
      (id.size() >= 2 && EqualsIgnoringAsciiCase(id.substr(0, 2), SABLE_WIDE("NV")))) {
    d->privateCopy = 1;
  }
}

int32_t PrepareFiles(const PreparationRequest& request, std::vector<SchemeFile>& schemeList,
                     DescriptorList& descriptors, LogFile& log) noexcept {
  if (request.inputFileNames == nullptr) return 0;
  try {
    return PrepareLoadedFiles(request, schemeList, descriptors, log);
  } catch (...) {
    return Fail(descriptors, log, SABLE_WIDE("PrepareFiles: memory is not enough."));
  }
}

}  // namespace sable
