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

// Callers may match these lines, so they stay as they have always been written, the
// "minusing" and the trailing spaces too.
constexpr char kCountMismatch[] =
    "The number of input files not match the number of files in xml config minusing the omitting files ";
constexpr char kObserverFailed[] = "OnFilePrepare: Failed\n ";

// Step 1: reads the configuration and keeps the product's scheme files that take an input file
// (Flag other than 2) in schemeList; *chipSetting is 1 when its chips are enabled and present.
// The parser object goes at the end: only the copies of the scheme records remain.
bool ReadScheme(const PreparationRequest& request, std::vector<SchemeFile>& schemeList, int32_t* chipSetting,
                LogFile& log) {
  XmlConfigParse* created = nullptr;
  if (CreateXmlConfigParse(&created) == 0 || created == nullptr) {
    log.Write("PrepareFiles: memory is not enough.");
    return false;
  }
  ParserHandle parser(created);
  const WString configPath = ConfigurationPath();
  if (parser->LoadConfig(configPath.c_str(), 0) == 0) {
    log.Write("Read \"SableConfig.xml\" file failed!");
    return false;
  }
  if (!request.extraConfigPath.empty()) {
    const WString extra(request.extraConfigPath);
    if (parser->LoadConfig(extra.c_str(), 1) == 0) {
      log.Write("Read xml configure file failed!");
      return false;
    }
  }
  const WString productName(request.productName);
  const ProductInfo* product = parser->FindProduct(productName.c_str());
  if (product == nullptr) {
    log.Write("Not found product configure!");
    return false;
  }
  *chipSetting = (product->chipsEnable != 0 && product->chipCount != 0) ? 1 : 0;
  schemeList.clear();
  for (int32_t j = 0; j < product->fileCount; ++j) {
    if (product->files[j].Flag != 2) schemeList.push_back(product->files[j]);
  }
  return true;
}

// The observer's answer for one file, or for the final call (fileName and scheme null): false
// when it fails; *provided tells whether it handed over descriptors of its own.
bool AskObserver(const PreparationRequest& request, const SableWChar* fileName, const SchemeFile* scheme,
                 std::vector<RookFileInfo>& buffer, DescriptorList& descriptors, bool* provided, LogFile& log) {
  std::memset(buffer.data(), 0, buffer.size() * sizeof(RookFileInfo));
  uint32_t count = 0;
  int32_t providedFlag = 0;
  const WString productName(request.productName);
  const int32_t result = request.observer->OnFilePrepare(request.port, productName.c_str(), fileName, scheme,
                                                         buffer.data(), &count, &providedFlag);
  *provided = providedFlag != 0;
  // The buffer holds 50 records: a larger count means the observer wrote past it or lies.
  if (result < 0 || (*provided && count > SABLE_OBSERVER_BUFFER_RECORDS)) {
    log.Write(kObserverFailed);
    return false;
  }
  if (!*provided) return true;
  for (uint32_t k = 0; k < count; ++k) {
    descriptors.list.push_back(std::make_unique<RookFileInfo>(buffer[k]));
    descriptors.flags.push_back(buffer[k].loadRequest);
  }
  return true;
}

// Step 2: pairs each input file with the kept scheme file at its position: the observer's
// descriptors for it, or the framework's own. "OMIT" takes no descriptor.
bool PairInputs(const PreparationRequest& request, const std::vector<SchemeFile>& schemeList, int32_t chipSetting,
                std::vector<RookFileInfo>& buffer, DescriptorList& descriptors, LogFile& log) {
  const std::vector<WString>& inputs = *request.inputFileNames;
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (EqualsIgnoringAsciiCase(inputs[i], SABLE_WIDE("OMIT"))) continue;
    if (request.observer != nullptr) {
      bool provided = false;
      if (!AskObserver(request, inputs[i].c_str(), &schemeList[i], buffer, descriptors, &provided, log)) return false;
      if (provided) continue;
    }
    // A name that does not fit the descriptor's field would be opened cut short.
    if (inputs[i].size() >= SABLE_TEXT_FIELD) {
      log.Write("Input file name[%d] is too long, at most 259 characters", static_cast<uint32_t>(i));
      return false;
    }
    auto descriptor = std::make_unique<RookFileInfo>();
    FillRookFileInfo(descriptor.get(), schemeList[i], inputs[i], chipSetting);
    descriptors.flags.push_back(descriptor->loadRequest);
    descriptors.list.push_back(std::move(descriptor));
  }
  return true;
}

// Step 3: the final observer call, which may add descriptors.
bool CallObserverLast(const PreparationRequest& request, std::vector<RookFileInfo>& buffer,
                      DescriptorList& descriptors, LogFile& log) {
  if (request.observer == nullptr) return true;
  bool provided = false;
  return AskObserver(request, nullptr, nullptr, buffer, descriptors, &provided, log);
}

// Step 4: loads every image that is asked for.
bool LoadImages(const PreparationRequest& request, DescriptorList& descriptors, LogFile& log) {
  for (auto& descriptor : descriptors.list) {
    if (descriptor->loadRequest == 0) continue;
    if (LoadRookFileInfo(descriptor.get(), request.bootAppend, log) == 0) {
      log.Write("Load RookFile[%s] failed", FieldText(descriptor->id));
      return false;
    }
    descriptor->loadRequest = 0;
  }
  return true;
}

int32_t PrepareLoadedFiles(const PreparationRequest& request, std::vector<SchemeFile>& schemeList,
                           DescriptorList& descriptors, LogFile& log) {
  const std::vector<WString>& inputs = *request.inputFileNames;
  if (inputs.empty()) return 1;
  int32_t chipSetting = 0;
  if (!ReadScheme(request, schemeList, &chipSetting, log)) return 0;
  if (inputs.size() != schemeList.size()) {
    log.Write(kCountMismatch);
    return 0;
  }
  std::vector<RookFileInfo> buffer(SABLE_OBSERVER_BUFFER_RECORDS);  // what the observer fills
  if (!PairInputs(request, schemeList, chipSetting, buffer, descriptors, log) ||
      !CallObserverLast(request, buffer, descriptors, log) || !LoadImages(request, descriptors, log)) {
    ReleaseRookFileInfos(descriptors);
    return 0;
  }
  return 1;
}

}  // namespace

void FillRookFileInfo(RookFileInfo* d, const SchemeFile& scheme, WStringView inputFileName, int32_t chipSetting) {
  std::memset(d, 0, sizeof(*d));
  const BlockInfo& block = scheme.blocks[0];
  const WStringView id = FieldText(scheme.ID);
  CopyToField(d->id, id);
  CopyToField(d->type, FieldText(scheme.Type));
  CopyToField(d->filePath, inputFileName);
  CopyToField(d->blockId, FieldText(block.id));
  d->baseAddress = block.Base;
  if (scheme.Flag == 0) {
    d->loadRequest = 0;
    d->regionSize = block.Size;
    return;
  }
  d->loadRequest = 1;
  d->imageSize = block.Size;
  const bool fdl = IdIs(id, "FDL") || IdIs(id, "FDL2");
  if ((!fdl && chipSetting == 1) || IsBootImageId(id) ||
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
    log.Write("PrepareFiles: memory is not enough.");
    ReleaseRookFileInfos(descriptors);
    return 0;
  }
}

}  // namespace sable
