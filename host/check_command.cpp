// sable check: parses configuration files with the library's own parser, reports the first
// error of each as file:line:column: message, then what a careful reader would warn about.
#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <system_error>

#include "config/config_reading.h"
#include "host/commands.h"
#include "host/host_paths.h"
#include "host/host_text.h"
#include "platform/text_codec.h"

namespace sable::host {
namespace {

constexpr size_t kBlocksRead = 5;

struct Location {
  int line = 0;    // 1-based; 0 when unknown
  int column = 0;  // 1-based, in characters
};

std::string Where(const std::string& file, Location at) {
  if (at.line == 0) return file;
  return file + ":" + std::to_string(at.line) + ":" + std::to_string(at.column);
}

std::string Text(WStringView text) { return WideToUtf8(text); }

std::string Text(std::optional<WStringView> text) { return text ? WideToUtf8(*text) : std::string(); }

class FileChecker {
 public:
  FileChecker(std::string display, std::map<std::string, std::string>& definedIn)
      : display_(std::move(display)), definedIn_(definedIn) {}

  // Gives the number of errors (0 or 1) and counts warnings; prints both.
  int Check(const fs::path& path);
  int warnings() const { return warnings_; }

 private:
  Location LocationOf(size_t offset) const;
  Location LocationOf(const SableWChar* p) const;
  Location ElementLocation(const XmlNode& node) const;
  int Error(Location at, const std::string& message);
  void Warn(Location at, const std::string& message);
  void CheckHex(const XmlNode& owner, std::optional<WStringView> text, const std::string& what);
  void CheckHexAttribute(const XmlNode& node, WStringView name, const std::string& what);
  void CheckProducts(const XmlNode& root);
  void CheckSchemes(const XmlNode& root);
  void PrintWarnings();

  struct PendingWarning {
    Location at;
    std::string text;
  };

  std::string display_;
  std::map<std::string, std::string>& definedIn_;  // product name to where it was first defined
  WString original_;                               // the text before the parse edited its copy
  const SableWChar* base_ = nullptr;               // the parser's copy of it
  int warnings_ = 0;
  std::vector<PendingWarning> pending_;
};

Location FileChecker::LocationOf(size_t offset) const {
  Location at{1, 1};
  offset = std::min(offset, original_.size());
  size_t lineStart = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (original_[i] == u'\n') {
      ++at.line;
      lineStart = i + 1;
    }
  }
  for (size_t i = lineStart; i < offset; ++i) {
    const SableWChar c = original_[i];
    const bool lowSurrogate = c >= 0xDC00 && c <= 0xDFFF;
    if (!lowSurrogate && c != 0xFEFF && c != u'\r') ++at.column;
  }
  return at;
}

// The tree's strings are views into the parser's copy of the text, which has the text's
// layout: a position there is a position in the file.
Location FileChecker::LocationOf(const SableWChar* p) const {
  if (base_ == nullptr || p == nullptr || p < base_ || p > base_ + original_.size()) return Location{};
  return LocationOf(static_cast<size_t>(p - base_));
}

Location FileChecker::ElementLocation(const XmlNode& node) const {
  const Location at = LocationOf(node.Name().data());
  if (at.line == 0 || at.column <= 1) return at;
  return Location{at.line, at.column - 1};  // at its "<"
}

int FileChecker::Error(Location at, const std::string& message) {
  std::cout << Where(display_, at) << ": " << message << "\n";
  return 1;
}

void FileChecker::Warn(Location at, const std::string& message) {
  pending_.push_back({at, Where(display_, at) + ": warning: " + message});
  ++warnings_;
}

void FileChecker::PrintWarnings() {
  // In the order of the file, whatever order the checks ran in.
  std::stable_sort(pending_.begin(), pending_.end(), [](const PendingWarning& a, const PendingWarning& b) {
    return a.at.line != b.at.line ? a.at.line < b.at.line : a.at.column < b.at.column;
  });
  for (const PendingWarning& warning : pending_) std::cout << warning.text << "\n";
  pending_.clear();
}

bool IsHexDigit(SableWChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

void FileChecker::CheckHex(const XmlNode& owner, std::optional<WStringView> text, const std::string& what) {
  const WStringView value = TextOrEmpty(text);
  if (value.size() >= 3 && value[0] == u'0' && value[1] == u'x' && IsHexDigit(value[2])) return;
  const Location at = text ? LocationOf(value.data()) : ElementLocation(owner);
  if (!text) {
    Warn(at, what + " is missing and reads as 0");
  } else if (value.empty()) {
    Warn(at, what + " is empty and reads as 0");
  } else if (value.size() >= 2 && value[0] == u'0' && value[1] == u'X') {
    Warn(at, what + " " + Quoted(Text(value)) + " has a capital X: only a lower-case \"0x\" prefix reads, so it is 0");
  } else if (IsHexDigit(value[0])) {
    Warn(at, what + " " + Quoted(Text(value)) + " has no \"0x\" prefix and reads as 0");
  } else if (IsConfigSpace(value[0])) {
    Warn(at, what + " " + Quoted(Text(value)) + " has white space before its \"0x\" and reads as 0");
  } else {
    Warn(at, what + " " + Quoted(Text(value)) + " is not a number with the \"0x\" prefix and reads as 0");
  }
}

void FileChecker::CheckHexAttribute(const XmlNode& node, WStringView name, const std::string& what) {
  CheckHex(node, node.AttributeValue(name), what);
}

void FileChecker::CheckProducts(const XmlNode& root) {
  const XmlNode* productList = root.FindChild(SABLE_WIDE("ProductList"));
  const XmlNode* schemeList = root.FindChild(SABLE_WIDE("SchemeList"));
  std::vector<const XmlNode*> schemes;
  if (schemeList != nullptr) schemes = schemeList->FindChildren(SABLE_WIDE("Scheme"));
  std::map<std::string, Location> here;
  for (const XmlNode* product : productList->FindChildren(SABLE_WIDE("Product"))) {
    const Location at = ElementLocation(*product);
    const std::string name = Text(product->AttributeValue(SABLE_WIDE("name")));
    if (name.empty()) {
      Warn(at, "a <Product> without a name is ignored");
      continue;
    }
    const std::string label = "product " + Quoted(name);
    if (const auto first = here.find(name); first != here.end()) {
      Warn(at, label + " is defined twice in this file (first at line " + std::to_string(first->second.line) +
                   "): the first definition is used and this one ignored");
      continue;
    }
    here[name] = at;
    if (const auto other = definedIn_.find(name); other != definedIn_.end()) {
      Warn(at, label + " is also defined in " + other->second +
                   ": of the two, the library uses the one it reads first (the further files of a folder newest "
                   "first, SableConfig.xml last)");
    } else {
      definedIn_[name] = Where(display_, at);
    }
    const int32_t enable = DecimalValue(TextOrEmpty(product->AttributeValue(SABLE_WIDE("enable"))), 1);
    if (enable == 0) {
      Warn(at, label + " is disabled (enable=\"0\"): it is not created, and no later file of the same load can "
                       "define it");
      continue;
    }
    const WStringView schemeName = TextOrEmpty(product->ChildText(SABLE_WIDE("SchemeName")));
    const bool found = std::any_of(schemes.begin(), schemes.end(), [&](const XmlNode* scheme) {
      return TextOrEmpty(scheme->AttributeValue(SABLE_WIDE("name"))) == schemeName;
    });
    if (!found) {
      const XmlNode* schemeNode = product->FindChild(SABLE_WIDE("SchemeName"));
      Warn(schemeNode != nullptr ? LocationOf(schemeName.data()) : at,
           label + ": no <Scheme name=" + Quoted(Text(schemeName)) +
               "> in this file's <SchemeList> matches its SchemeName (names are case-sensitive): the product gets "
               "no files");
    }
    if (const XmlNode* nv = product->FindChild(SABLE_WIDE("NVBackup"));
        nv != nullptr && DecimalValue(TextOrEmpty(nv->AttributeValue(SABLE_WIDE("backup"))), 0) != 0) {
      for (const XmlNode* item : nv->FindChildren(SABLE_WIDE("NVItem"))) {
        CheckHex(*item, item->ChildText(SABLE_WIDE("ID")),
                 label + ", NV item " + Quoted(Text(item->AttributeValue(SABLE_WIDE("name")))) + ": ID");
      }
    }
    if (const XmlNode* chips = product->FindChild(SABLE_WIDE("Chips"));
        chips != nullptr && DecimalValue(TextOrEmpty(chips->AttributeValue(SABLE_WIDE("enable"))), 0) != 0) {
      for (const XmlNode* chip : chips->FindChildren(SABLE_WIDE("ChipItem"))) {
        CheckHexAttribute(*chip, SABLE_WIDE("id"),
                          label + ", chip " + Quoted(Text(chip->AttributeValue(SABLE_WIDE("name")))) + ": id");
      }
    }
  }
}

void FileChecker::CheckSchemes(const XmlNode& root) {
  const XmlNode* schemeList = root.FindChild(SABLE_WIDE("SchemeList"));
  if (schemeList == nullptr) {
    Warn(ElementLocation(root), "no <SchemeList>: the products of this file get no files");
    return;
  }
  for (const XmlNode* scheme : schemeList->FindChildren(SABLE_WIDE("Scheme"))) {
    const std::string schemeLabel = "scheme " + Quoted(Text(scheme->AttributeValue(SABLE_WIDE("name"))));
    const std::vector<const XmlNode*> files = scheme->FindChildren(SABLE_WIDE("File"));
    for (size_t j = 0; j < files.size(); ++j) {
      const XmlNode& file = *files[j];
      const std::string label =
          schemeLabel + ", file " + std::to_string(j + 1) + " (" + Text(file.ChildText(SABLE_WIDE("ID"))) + ")";
      const std::optional<WStringView> flagText = file.ChildText(SABLE_WIDE("Flag"));
      const int32_t flag = PlainDecimalValue(TextOrEmpty(flagText));
      const Location flagAt = flagText ? LocationOf(flagText->data()) : ElementLocation(file);
      if (!flagText) {
        Warn(flagAt, label + " has no <Flag>: it reads as 0, a region that is erased");
      } else if (DecimalValue(*flagText, 1) != DecimalValue(*flagText, 2)) {
        Warn(flagAt, label + ": Flag " + Quoted(Text(*flagText)) + " is not a number and reads as 0, a region that is erased");
      } else if (flag != 0 && flag != 1 && flag != 2) {
        Warn(flagAt, label + ": Flag " + std::to_string(flag) +
                         " is none of 0 (erase), 1 (image) and 2 (no input file); the library sends it as an image");
      }
      const std::vector<const XmlNode*> blocks = file.FindChildren(SABLE_WIDE("Block"));
      if (blocks.empty()) {
        Warn(ElementLocation(file), label + " has no <Block>: its base address and size are 0");
      } else if (blocks.size() > kBlocksRead) {
        Warn(ElementLocation(*blocks[kBlocksRead]),
             label + " has " + std::to_string(blocks.size()) + " blocks: only the first 5 are read");
      }
      for (size_t b = 0; b < blocks.size() && b < kBlocksRead; ++b) {
        const std::string blockLabel =
            label + ", block " + Quoted(Text(blocks[b]->AttributeValue(SABLE_WIDE("id"))));
        CheckHex(*blocks[b], blocks[b]->ChildText(SABLE_WIDE("Base")), blockLabel + ": Base");
        CheckHex(*blocks[b], blocks[b]->ChildText(SABLE_WIDE("Size")), blockLabel + ": Size");
      }
    }
  }
}

int FileChecker::Check(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error(Location{}, "cannot be opened: check the path and that it is a file you may read");
  std::ostringstream buffer;
  buffer << in.rdbuf();
  const std::string bytes = buffer.str();
  original_ = DecodeConfigText(bytes.data(), bytes.size());

  // The library's verdict, from its own reading of the same bytes.
  XmlNode libraryRoot;
  const bool libraryReads = ParseConfigBytes(bytes.data(), bytes.size(), libraryRoot) == 1;

  // A parse of its own, with a context of its own: the process-wide one keeps only the first
  // error of the process.
  XmlParseContext context;
  XmlNode root;
  auto text = std::make_unique<SableWChar[]>(original_.size() + 1);
  std::copy(original_.begin(), original_.end(), text.get());
  text[original_.size()] = 0;
  base_ = text.get();
  const SableWChar* end = root.ParseOwnedText(std::move(text), original_.size(), context);
  if (context.errorSet) {
    std::string message = Text(WStringView(context.errorText));
    while (!message.empty() && message.back() == ' ') message.pop_back();
    return Error(LocationOf(context.errorPosition), message);
  }
  if (original_.find(u'<') == WString::npos) return Error(LocationOf(size_t{0}), "no element: the file holds no \"<\"");
  if (end == nullptr) {
    const size_t lastTag = original_.rfind(u'<');
    return Error(LocationOf(lastTag),
                 "the text ends inside this tag: a start tag, its attributes or a quoted value is not closed");
  }
  if (!libraryReads) {
    return Error(LocationOf(original_.size()), "the text ends before the root element <" + Text(root.Name()) +
                                                   "> is closed");
  }
  if (root.FindChild(SABLE_WIDE("ProductList")) == nullptr) {
    Location at = ElementLocation(root);
    if (at.line == 0) at = LocationOf(original_.find(u'<'));
    return Error(at, "no <ProductList> in the root element <" + Text(root.Name()) + ">: the library refuses the file");
  }
  CheckProducts(root);
  CheckSchemes(root);
  PrintWarnings();
  return 0;
}

bool EndsWithXml(const std::string& name) {
  return name.size() >= 4 && EqualsIgnoringCase(name.substr(name.size() - 4), ".xml");
}

// The files of a folder in the order the library reads them: the further files newest first,
// the main file last; the schema file never.
std::vector<fs::path> FolderFiles(const fs::path& folder) {
  std::vector<std::pair<fs::file_time_type, fs::path>> further;
  fs::path main;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    const std::string name = PathText(entry.path().filename());
    if (!EndsWithXml(name) || EqualsIgnoringCase(name, "SableConfigSchema.xml")) continue;
    if (EqualsIgnoringCase(name, "SableConfig.xml")) {
      main = entry.path();
      continue;
    }
    std::error_code timeError;
    further.emplace_back(entry.last_write_time(timeError), entry.path());
  }
  std::sort(further.begin(), further.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  std::vector<fs::path> files;
  for (const auto& file : further) files.push_back(file.second);
  if (!main.empty()) files.push_back(main);
  return files;
}

// The files of one load: a folder's, or one file given alone.
struct CheckGroup {
  std::vector<std::pair<fs::path, std::string>> files;  // path, as shown
};

}  // namespace

int RunCheck(const std::vector<std::string>& paths) {
  std::vector<CheckGroup> groups;
  size_t checked = 0;
  std::vector<std::string> arguments = paths;
  if (arguments.empty()) arguments.push_back(PathText(DefaultConfigPath().parent_path()));
  for (const std::string& argument : arguments) {
    const fs::path path = UserPath(argument);
    std::error_code error;
    if (fs::is_directory(path, error)) {
      const std::vector<fs::path> inFolder = FolderFiles(path);
      if (inFolder.empty()) {
        PrintError("the folder " + Quoted(argument) + " holds no .xml configuration file");
        return kExitFailed;
      }
      CheckGroup group;
      for (const fs::path& file : inFolder) group.files.emplace_back(file, PathText(PathFromUtf8(argument) / file.filename()));
      groups.push_back(std::move(group));
    } else {
      groups.push_back(CheckGroup{{{path, argument}}});
    }
  }
  int errors = 0;
  int warnings = 0;
  for (const CheckGroup& group : groups) {
    // Products meet only within one load: the files of one folder. A file given alone may be a
    // PAC file, whose products get names of their own.
    std::map<std::string, std::string> definedIn;
    for (const auto& file : group.files) {
      FileChecker checker(file.second, definedIn);
      errors += checker.Check(file.first);
      warnings += checker.warnings();
      ++checked;
    }
  }
  std::cout << checked << (checked == 1 ? " file" : " files") << " checked: " << errors
            << (errors == 1 ? " error, " : " errors, ") << warnings << (warnings == 1 ? " warning" : " warnings")
            << "\n";
  return errors > 0 ? kExitFailed : kExitOk;
}

}  // namespace sable::host
