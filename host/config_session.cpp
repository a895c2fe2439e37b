// The host's view of the product configuration.
#include "host/config_session.h"

#include <system_error>

#include "host/commands.h"
#include "host/host_text.h"

namespace sable::host {

ConfigSession::~ConfigSession() {
  if (parser_ != nullptr) parser_->Release();
}

bool ConfigSession::Load(const fs::path& mainPath, const fs::path& pacPath, std::string& error) {
  // The library shows a message box for a file it cannot open; the host's own checks come
  // first so that the usual mistakes get a message that says what to do.
  std::error_code folderError;
  if (fs::is_directory(mainPath, folderError)) {
    error = "configuration " + Quoted(PathText(mainPath)) + " is a folder; give its main file, such as " +
            Quoted(PathText(mainPath / "SableConfig.xml")) + ", with --config";
    return false;
  }
  if (!IsRegularFile(mainPath)) {
    error = MissingFileMessage("configuration file", mainPath) +
            "; give one with --config PATH (without it, sable reads config/SableConfig.xml beside the library)";
    return false;
  }
  if (!pacPath.empty() && !IsRegularFile(pacPath)) {
    error = MissingFileMessage("PAC file", pacPath) + "; check the path given to --pac";
    return false;
  }
  if (parser_ == nullptr && (CreateXmlConfigParse(&parser_) == 0 || parser_ == nullptr)) {
    parser_ = nullptr;
    error = "the library could not create a configuration parser (out of memory)";
    return false;
  }
  const WString main = WidePath(mainPath);
  if (parser_->LoadConfig(main.c_str(), 0) == 0) {
    const std::string folder = PathText(mainPath.parent_path());
    const std::string first = FirstConfigError(mainPath, fs::path());
    error = "could not read the configuration in " + Quoted(folder) +
            (first.empty() ? ": one of its .xml files cannot be opened or parsed, or has no <ProductList>"
                           : ": " + first) +
            "; check every file with: sable check " + Quoted(folder);
    return false;
  }
  if (!pacPath.empty()) {
    const WString pac = WidePath(pacPath);
    if (parser_->LoadConfig(pac.c_str(), 1) == 0) {
      const std::string first = FirstConfigError(fs::path(), pacPath);
      error = "could not read the PAC file " + Quoted(PathText(pacPath)) +
              (first.empty() ? ": it cannot be opened or parsed, or has no <ProductList>" : ": " + first) +
              "; check it with: sable check " + Quoted(PathText(pacPath));
      return false;
    }
  }
  return true;
}

namespace {

// Groups the pieces of a name list cut at every ";" into names the parser knows, from piece
// `from` on: a name may hold ";" itself (written plainly or kept in an entity reference such as
// "&#65;"), so the pieces of one name are joined until the parser finds it. The shortest name
// that leaves a grouping of the rest wins; pieces that form no name at all are dropped.
bool GroupNames(const std::vector<std::string>& pieces, size_t from, const ConfigSession& session,
                std::vector<bool>& deadEnd, std::vector<std::string>& names) {
  if (from == pieces.size()) return true;
  if (deadEnd[from]) return false;
  std::string name;
  for (size_t to = from; to < pieces.size(); ++to) {
    if (to > from) name += ';';
    name += pieces[to];
    if (session.Find(name) == nullptr) continue;
    names.push_back(name);
    if (GroupNames(pieces, to + 1, session, deadEnd, names)) return true;
    names.pop_back();
  }
  deadEnd[from] = true;
  return false;
}

}  // namespace

std::vector<std::string> ConfigSession::ProductNames() const {
  std::vector<std::string> names;
  if (parser_ == nullptr) return names;
  const int32_t count = parser_->GetProductCount();
  if (count <= 0) return names;
  // The list is written only while the next name fits; a name holds at most 259 characters,
  // so a list that ends well before the capacity is whole.
  std::vector<std::string> pieces;
  for (uint32_t capacity = 8192; capacity <= (1u << 26); capacity *= 4) {
    std::vector<SableWChar> buffer(capacity, 0);
    uint32_t length = 0;
    parser_->GetProductNames(buffer.data(), capacity, &length);
    if (length >= capacity) length = capacity - 1;
    pieces.clear();
    size_t start = 0;
    for (size_t i = 0; i < length; ++i) {
      if (buffer[i] == u';') {
        pieces.push_back(FieldText(buffer.data() + start, i - start));
        start = i + 1;
      }
    }
    if (length + 262 < capacity) break;
  }
  std::vector<bool> deadEnd(pieces.size(), false);
  if (GroupNames(pieces, 0, *this, deadEnd, names)) return names;
  // No grouping uses every piece: keep the pieces that are names by themselves.
  names.clear();
  for (const std::string& piece : pieces) {
    if (Find(piece) != nullptr) names.push_back(piece);
  }
  return names;
}

const ProductInfo* ConfigSession::Find(const std::string& name) const {
  if (parser_ == nullptr) return nullptr;
  const WString wide = Widen(name);
  return parser_->FindProduct(wide.c_str());
}

std::string ConfigSession::SourceFile(const std::string& name) const {
  if (parser_ == nullptr) return std::string();
  const WString wide = Widen(name);
  return Narrow(parser_->GetProductSourceFile(wide.c_str()));
}

std::string ConfigSession::PacProductName() const {
  if (parser_ == nullptr) return std::string();
  return Narrow(parser_->GetPacProductName());
}

std::vector<const SchemeFile*> InputSchemeFiles(const ProductInfo& product) {
  std::vector<const SchemeFile*> files;
  for (int32_t i = 0; i < product.fileCount && product.files != nullptr; ++i) {
    if (product.files[i].Flag != 2) files.push_back(&product.files[i]);
  }
  return files;
}

std::string UnknownProductMessage(const ConfigSession& session, const std::string& name, const fs::path& mainPath) {
  if (!mainPath.empty()) {
    const std::string disabledAt = DisabledProductAt(mainPath, name);
    if (!disabledAt.empty()) {
      return "product " + Quoted(name) + " is disabled (enable=\"0\" at " + disabledAt +
             "): the library does not create it; set enable=\"1\" to use it";
    }
  }
  std::string message = "product " + Quoted(name) + " is not in the configuration";
  const std::vector<std::string> names = session.ProductNames();
  for (const std::string& known : names) {
    if (EqualsIgnoringCase(known, name)) {
      return message + "; names are case-sensitive: did you mean " + Quoted(known) + "?";
    }
    if (known == "PAC_" + name) {
      return message + "; products of a PAC file are named with \"PAC_\" in front: did you mean " + Quoted(known) +
             "?";
    }
  }
  if (name.rfind("PAC_", 0) == 0 && session.PacProductName().empty()) {
    return message + "; products named PAC_ come from a PAC file: give it with --pac FILE";
  }
  message += "; run 'sable products' to list the products";
  return message;
}

bool LoadConfigOptions(const ConfigOptions& options, ConfigSession& session, fs::path& config, fs::path& pac) {
  config = options.config.empty() ? DefaultConfigPath() : UserPath(options.config);
  pac = options.pac.empty() ? fs::path() : UserPath(options.pac);
  std::string error;
  if (session.Load(config, pac, error)) return true;
  PrintError(error);
  return false;
}

}  // namespace sable::host
