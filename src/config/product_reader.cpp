// The product reader: one configuration file into the parser's product tables.
#include <iterator>
#include <unordered_map>

#include "config/config_parser.h"
#include "config/parse_config_file.h"
#include "config/section_readers.h"
#include "config/value_rules.h"

namespace sable {

namespace {

constexpr size_t kMaxBlocks = sizeof(SchemeFile::blocks) / sizeof(BlockInfo);
// The name field holds 259 characters; the table key is the stored name, so that every name
// handed out finds its product again.
constexpr size_t kMaxNameLength = sizeof(ProductInfo::name) / sizeof(SableWChar) - 1;
// Comment and description fields are two units wider than the 260 characters they keep.
constexpr size_t kCommentCapacity = 261;
// IDAlias is a 520-unit area of which 259 characters and the terminator are used.
constexpr size_t kIdAliasCapacity = 260;

WStringView ChildTextOrEmpty(const XmlNode& node, WStringView child) {
  return TextOrEmpty(node.ChildText(child));
}

WStringView AttributeOrEmpty(const XmlNode& node, WStringView attribute) {
  return TextOrEmpty(node.AttributeValue(attribute));
}

void ReadBlock(const XmlNode& blockNode, BlockInfo& block) {
  block.Base = PrefixedHexValue(ChildTextOrEmpty(blockNode, SABLE_WIDE("Base")));
  block.Size = PrefixedHexValue(ChildTextOrEmpty(blockNode, SABLE_WIDE("Size")));
  CopyToField(block.id, std::size(block.id), AttributeOrEmpty(blockNode, SABLE_WIDE("id")));
}

void ReadSchemeFile(const XmlNode& fileNode, SchemeFile& file) {
  file.backup = static_cast<uint8_t>(DecimalValue(AttributeOrEmpty(fileNode, SABLE_WIDE("backup")), 255));
  file.selbyflash = static_cast<uint8_t>(DecimalValue(AttributeOrEmpty(fileNode, SABLE_WIDE("selbyflash")), 0));
  const WStringView id = ChildTextOrEmpty(fileNode, SABLE_WIDE("ID"));
  CopyToField(file.ID, std::size(file.ID), id);
  WStringView alias = ChildTextOrEmpty(fileNode, SABLE_WIDE("IDAlias"));
  if (alias.empty()) alias = id;
  CopyToField(file.IDAlias, kIdAliasCapacity, alias);
  CopyToField(file.Filter, std::size(file.Filter), ChildTextOrEmpty(fileNode, SABLE_WIDE("Filter")));
  CopyToField(file.Type, std::size(file.Type), ChildTextOrEmpty(fileNode, SABLE_WIDE("Type")));
  file.Flag = PlainDecimalValue(ChildTextOrEmpty(fileNode, SABLE_WIDE("Flag")));
  file.CheckFlag = PlainDecimalValue(ChildTextOrEmpty(fileNode, SABLE_WIDE("CheckFlag")));
  CopyToField(file.Description, kCommentCapacity, ChildTextOrEmpty(fileNode, SABLE_WIDE("Description")));
  const std::vector<const XmlNode*> blocks = fileNode.FindChildren(SABLE_WIDE("Block"));
  const size_t count = blocks.size() < kMaxBlocks ? blocks.size() : kMaxBlocks;
  for (size_t i = 0; i < count; ++i) ReadBlock(*blocks[i], file.blocks[i]);
  file.blockCount = static_cast<int32_t>(count);
}

void ReadSchemeFiles(const XmlNode& scheme, ProductInfo& product) {
  const std::vector<const XmlNode*> files = scheme.FindChildren(SABLE_WIDE("File"));
  if (files.empty()) return;
  product.files = NewRecords<SchemeFile>(files.size());
  product.fileCount = static_cast<int32_t>(files.size());
  for (size_t i = 0; i < files.size(); ++i) ReadSchemeFile(*files[i], product.files[i]);
}

}  // namespace

// The schemes of one file by name, built on first use: a product picks its scheme by a hash
// look-up instead of a walk over the scheme list. The first scheme of a name is the one kept.
class ConfigParser::SchemeIndex {
 public:
  explicit SchemeIndex(const XmlNode& root) : root_(root) {}

  const XmlNode* Find(WStringView name) {
    if (!built_) Build();
    const auto found = byName_.find(name);
    return found == byName_.end() ? nullptr : found->second;
  }

 private:
  void Build() {
    built_ = true;
    const XmlNode* list = root_.FindChild(SABLE_WIDE("SchemeList"));
    if (!list) return;
    const std::vector<const XmlNode*> schemes = list->FindChildren(SABLE_WIDE("Scheme"));
    byName_.reserve(schemes.size());
    for (const XmlNode* scheme : schemes) byName_.emplace(AttributeOrEmpty(*scheme, SABLE_WIDE("name")), scheme);
  }

  const XmlNode& root_;
  bool built_ = false;
  std::unordered_map<WStringView, const XmlNode*> byName_;
};

int32_t ConfigParser::ReadProductFile(const WString& path, int32_t pacMode) noexcept {
  try {
    if (ParseConfigFile(path, rootNode) == 0) return 0;
    const XmlNode* productList = rootNode.FindChild(SABLE_WIDE("ProductList"));
    if (!productList) return 0;
    SchemeIndex schemes(rootNode);
    for (const XmlNode* productNode : productList->FindChildren(SABLE_WIDE("Product"))) {
      ReadProduct(*productNode, path, pacMode != 0, schemes);
    }
    rootNode.Clear();
    return 1;
  } catch (...) {
    rootNode.Clear();
    return 0;
  }
}

void ConfigParser::ReadProduct(const XmlNode& productNode, const WString& path, bool pacMode,
                               SchemeIndex& schemes) {
  const WStringView givenName = AttributeOrEmpty(productNode, SABLE_WIDE("name"));
  if (givenName.empty()) return;
  WString name;
  if (pacMode) {
    size_t start = 0;
    while (start < givenName.size() && IsConfigSpace(givenName[start])) ++start;
    name = SABLE_WIDE("PAC_");
    name.append(givenName.substr(start));
  } else {
    name.assign(givenName);
  }
  if (name.size() > kMaxNameLength) name.resize(kMaxNameLength);
  if (pacMode) pacProductName = name;

  const int32_t enable = DecimalValue(AttributeOrEmpty(productNode, SABLE_WIDE("enable")), 1);
  if (!pacMode) {
    if (productTable.count(name) != 0) return;
    const auto known = enableTable.find(name);
    if (known != enableTable.end() && known->second == 0) return;
    enableTable[name] = enable;
    if (enable == 0) return;
  } else {
    enableTable[name] = 1;
  }

  ProductHandle product = NewProductInfo();
  ProductInfo& info = *product;
  CopyToField(info.name, std::size(info.name), name);
  const WStringView schemeName = ChildTextOrEmpty(productNode, SABLE_WIDE("SchemeName"));
  info.FlashTypeID = DecimalValue(ChildTextOrEmpty(productNode, SABLE_WIDE("FlashTypeID")), 0);
  info.Mode = DecimalValue(ChildTextOrEmpty(productNode, SABLE_WIDE("Mode")), 0);
  CopyToField(info.ProductComment, kCommentCapacity, ChildTextOrEmpty(productNode, SABLE_WIDE("ProductComment")));
  info.NvBaseAddrChangeFlag = DecimalValue(ChildTextOrEmpty(productNode, SABLE_WIDE("NvBaseAddrChangeFlag")), 0);
  info.NvNewBasePosition = DecimalValue(ChildTextOrEmpty(productNode, SABLE_WIDE("NvNewBasePosition")), 0);
  info.NVOrgFlag = DecimalValue(ChildTextOrEmpty(productNode, SABLE_WIDE("NVOrgFlag")), 0);
  info.NVOrgBasePosition = DecimalValue(ChildTextOrEmpty(productNode, SABLE_WIDE("NVOrgBasePosition")), 0);
  info.OmaDMFlag = DecimalValue(ChildTextOrEmpty(productNode, SABLE_WIDE("OmaDMFlag")), 0);
  info.RebootByAT = static_cast<uint8_t>(DecimalValue(ChildTextOrEmpty(productNode, SABLE_WIDE("RebootByAT")), 0));
  ReadNvBackup(productNode, info);
  ReadChips(productNode, info);
  ReadSpecialStrings(productNode, info);
  ReadPartitions(productNode, info);
  if (const XmlNode* scheme = schemes.Find(schemeName)) ReadSchemeFiles(*scheme, info);

  StoreProduct(name, path, std::move(product));
}

void ConfigParser::StoreProduct(const WString& name, const WString& path, ProductHandle product) {
  const auto existing = productTable.find(name);
  if (existing != productTable.end()) {
    // A PAC replacement: the name stays once in productNameList, so the count counts products.
    sourceFileTable[name] = path;
    existing->second = std::move(product);
    return;
  }
  productNameList.push_back(name);
  try {
    sourceFileTable[name] = path;
    productTable.emplace(name, std::move(product));
  } catch (...) {
    productNameList.pop_back();
    sourceFileTable.erase(name);
    throw;
  }
}

}  // namespace sable
