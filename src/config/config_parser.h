// The configuration parser object behind XmlConfigParse: product tables and the loads that fill them.
#ifndef SABLE_CONFIG_CONFIG_PARSER_H
#define SABLE_CONFIG_CONFIG_PARSER_H

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "config/product_records.h"
#include "platform/file_system.h"
#include "platform/wide_text.h"
#include "sableframe/xml_config_parse.h"
#include "xml/xml_node.h"

namespace sable {

// The further configuration files of a folder in reading order, from the entries that the
// folder search found: the schema file, the main file and names not ending in ".xml" left out
// (all ignoring the case of A-Z), newest first by whole-second write time, and of two with the
// same time the one found later first.
std::vector<DirectoryEntry> OrderFurtherConfigFiles(std::vector<DirectoryEntry> found, WStringView mainName);

// Created empty by CreateXmlConfigParse or by file preparation; one caller at a time. Names
// are compared exactly and case-sensitively everywhere. Records and texts handed out belong
// to the object and stay valid until the tables are cleared (a folder load, Release) or, for
// one product, until a PAC read replaces it.
//
// A load parses each file and settles names, order, source files and the accept rules, but a
// product's record is read from the file's tree only when FindProduct first asks for it: a
// preparation uses one product of thousands. The tree of a file stays until its last product
// has been read (or the tables are cleared), so reading later gives the same bytes as reading
// at load.
class ConfigParser final : public XmlConfigParse {
 public:
  ConfigParser() = default;
  ~ConfigParser();
  ConfigParser(const ConfigParser&) = delete;
  ConfigParser& operator=(const ConfigParser&) = delete;

  SABLE_IMPLEMENT_SLOT0(ConfigParser)

  int32_t LoadConfig(const SableWChar* fileName, int32_t pacMode) noexcept override;
  int32_t GetProductCount() noexcept override;
  const SableWChar* GetPacProductName() noexcept override;
  void GetProductNames(SableWChar* buffer, uint32_t capacity, uint32_t* length) noexcept override;
  const ProductInfo* FindProduct(const SableWChar* name) noexcept override;
  const SableWChar* GetProductSourceFile(const SableWChar* name) noexcept override;
  void Release() noexcept override;

  // Releases every product once and empties the tables; pacProductName and configFileName keep
  // their values.
  void ClearProducts() noexcept;

  // Reads the further ".xml" files of folder (newest first, the schema and main file left
  // out), then configFileName. Gives 1, or 0 at the first file that fails; products read
  // before it stay. An empty folder is the root of the current drive ("/" on Linux).
  int32_t LoadConfigFolder(const WString& folder) noexcept;

  // Reads one configuration file into the tables: in configuration mode a product read or
  // disabled earlier in the load is not created again; in PAC mode (pacMode non-zero) products
  // are named "PAC_" + name and replace one of that name. Gives 1, also when nothing was
  // accepted; 0 when the file cannot be read or parsed, has no "ProductList", or memory ran
  // out (products stored before that stay).
  int32_t ReadProductFile(const WString& path, int32_t pacMode) noexcept;

 private:
  class SchemeIndex;
  struct ParsedFile;
  // Out of line, so that the tree's type stays inside the reader.
  struct ParsedFileDeleter {
    void operator()(ParsedFile* parsed) const noexcept;
  };

  // A file read by a load: its path for GetProductSourceFile, and its tree while products of it
  // are still to be read.
  struct LoadedFile {
    WString path;
    std::unique_ptr<ParsedFile, ParsedFileDeleter> parsed;
  };

  // What the tables know of one name. A name seen only as disabled, or left by a failed store,
  // has stored false.
  struct NameRecord {
    int32_t enable = 1;                // the "enable" seen last for the name, in configuration mode
    bool stored = false;               // a product of this name is loaded
    uint32_t sourceFile = 0;           // its file in files
    const XmlNode* element = nullptr;  // its element in that file's tree, until read
    ProductHandle record;              // its record once read
  };

  void AcceptProduct(const XmlNode& productNode, uint32_t fileIndex, bool pacMode);
  void StoreProduct(const WString& name, NameRecord& slot, const XmlNode& element, uint32_t fileIndex);
  // Lets go of an unread element; the file's tree goes with the last one.
  void DropElement(NameRecord& slot) noexcept;
  // Reads the record of a stored product not read yet; throws std::bad_alloc, leaving it unread.
  void ReadRecord(const WString& name, NameRecord& slot);

  WString pacProductName;
  std::unordered_map<WString, NameRecord> nameTable;
  std::vector<const WString*> productNameList;  // keys of nameTable, in load order
  std::vector<LoadedFile> files;
  WString configFileName;
};

}  // namespace sable

#endif  // SABLE_CONFIG_CONFIG_PARSER_H
