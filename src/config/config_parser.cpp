// The parser object's loads and queries, and the CreateXmlConfigParse export.
#include "config/config_parser.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <unordered_set>

#include "platform/alert.h"
#include "platform/file_system.h"

namespace sable {

namespace {

// The texts that GetProductSourceFile hands out, one per file name, shared by every parser object
// of the process. They stay until the library is unloaded, so a text stays valid whichever
// thread asks next; a process reads few configuration files.
struct SourceFileTexts {
  std::mutex lock;
  std::unordered_set<WString> texts;
};

const SableWChar* SharedSourceFileText(const WString& path) {
  static SourceFileTexts shared;
  std::lock_guard<std::mutex> guard(shared.lock);
  return shared.texts.insert(path).first->c_str();  // nodes stay put when the set grows
}

constexpr WStringView kSchemaFileName = SABLE_WIDE("SableConfigSchema.xml");
constexpr WStringView kXmlSuffix = SABLE_WIDE(".xml");

size_t LastSeparator(WStringView path) {
  for (size_t i = path.size(); i > 0; --i) {
    if (IsPathSeparator(path[i - 1])) return i - 1;
  }
  return WStringView::npos;
}

// folder, one separator and name; a drive root such as "C:\\" brings its separator along.
WString JoinPath(const WString& folder, WStringView name) {
  WString path = folder;
  if (path.empty() || !IsPathSeparator(path.back())) path += kPathSeparator;
  path += name;
  return path;
}

bool EndsWithIgnoringAsciiCase(WStringView text, WStringView suffix) {
  return text.size() >= suffix.size() &&
         EqualsIgnoringAsciiCase(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace

std::vector<DirectoryEntry> OrderFurtherConfigFiles(std::vector<DirectoryEntry> found, WStringView mainName) {
  found.erase(std::remove_if(found.begin(), found.end(),
                             [&](const DirectoryEntry& entry) {
                               return EqualsIgnoringAsciiCase(entry.name, kSchemaFileName) ||
                                      EqualsIgnoringAsciiCase(entry.name, mainName) ||
                                      !EndsWithIgnoringAsciiCase(entry.name, kXmlSuffix);
                             }),
              found.end());
  // Each entry goes before the first listed one that is not newer, so of two with the same
  // time the one found later comes first: a stable sort of the reversed search order.
  std::reverse(found.begin(), found.end());
  std::stable_sort(found.begin(), found.end(), [](const DirectoryEntry& a, const DirectoryEntry& b) {
    return a.lastWriteSeconds > b.lastWriteSeconds;
  });
  return found;
}

ConfigParser::~ConfigParser() { ClearProducts(); }

int32_t ConfigParser::LoadConfig(const SableWChar* fileName, int32_t pacMode) noexcept {
  if (!fileName) {
    ShowAlert(SABLE_WIDE("The file name must not be empty!"));
    return 0;
  }
  try {
    configFileName = fileName;
    if (pacMode != 0) return ReadProductFile(configFileName, 1);
    ClearProducts();
    const size_t separator = LastSeparator(configFileName);
    // A bare file name lies in the current directory, where it is opened too; searching the
    // drive's root for its further files would read files from another folder.
    const WString folder =
        separator == WStringView::npos ? CurrentDirectory() : configFileName.substr(0, separator);
    return LoadConfigFolder(folder);
  } catch (...) {
    return 0;
  }
}

int32_t ConfigParser::LoadConfigFolder(const WString& folder) noexcept {
  try {
    const WString absoluteFolder = folder.empty() ? folder : AbsolutePath(folder);
    const size_t separator = LastSeparator(configFileName);
    const WStringView mainName = separator == WStringView::npos
                                     ? WStringView(configFileName)
                                     : WStringView(configFileName).substr(separator + 1);

    const std::vector<DirectoryEntry> entries =
        OrderFurtherConfigFiles(SearchDirectory(JoinPath(absoluteFolder, SABLE_WIDE("*.xml"))), mainName);
    std::vector<WString> paths;
    paths.reserve(entries.size() + 1);
    for (const DirectoryEntry& entry : entries) paths.push_back(JoinPath(absoluteFolder, entry.name));
    paths.push_back(configFileName);

    for (const WString& path : paths) {
      if (ReadProductFile(path, 0) == 0) return 0;
    }
    return 1;
  } catch (...) {
    return 0;
  }
}

int32_t ConfigParser::GetProductCount() noexcept { return static_cast<int32_t>(productNameList.size()); }

const SableWChar* ConfigParser::GetPacProductName() noexcept { return pacProductName.c_str(); }

void ConfigParser::GetProductNames(SableWChar* buffer, uint32_t capacity, uint32_t* length) noexcept {
  if (!buffer || !length || capacity == 0) return;
  *length = 0;
  std::fill(buffer, buffer + capacity, SableWChar(0));
  size_t written = 0;
  for (const WString* name : productNameList) {
    // The name, its ";" and the terminator behind it must all fit.
    if (name->size() + 2 > capacity - written) break;
    std::copy(name->begin(), name->end(), buffer + written);
    written += name->size();
    buffer[written++] = u';';
  }
  *length = static_cast<uint32_t>(written);
}

const ProductInfo* ConfigParser::FindProduct(const SableWChar* name) noexcept {
  if (!name) return nullptr;
  try {
    const auto found = nameTable.find(WString(name));
    if (found == nameTable.end() || !found->second.stored) return nullptr;
    if (!found->second.record) ReadRecord(found->first, found->second);
    return found->second.record.get();
  } catch (...) {
    return nullptr;
  }
}

const SableWChar* ConfigParser::GetProductSourceFile(const SableWChar* name) noexcept {
  if (!name) return nullptr;
  try {
    const auto found = nameTable.find(WString(name));
    if (found == nameTable.end() || !found->second.stored) return nullptr;
    return SharedSourceFileText(files[found->second.sourceFile].path);
  } catch (...) {
    return nullptr;
  }
}

void ConfigParser::ClearProducts() noexcept {
  // Records are released in load order.
  for (const WString* name : productNameList) nameTable.find(*name)->second.record.reset();
  productNameList.clear();
  nameTable.clear();
  files.clear();
}

void ConfigParser::Release() noexcept {
  ClearProducts();
  delete this;
}

}  // namespace sable

extern "C" SABLE_API int32_t CreateXmlConfigParse(XmlConfigParse** out) {
  if (!out) return 0;
  XmlConfigParse* parser = nullptr;
  try {
    parser = new (std::nothrow) sable::ConfigParser();
  } catch (...) {
    parser = nullptr;
  }
  *out = parser;
  return parser ? 1 : 0;
}
