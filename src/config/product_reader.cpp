// The product reader: one configuration file into the parser's product tables.
#include <array>
#include <iterator>
#include <memory>
#include <unordered_map>

#include "config/config_parser.h"
#include "config/child_queries.h"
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
  CopyToZeroedField(block.id, std::size(block.id), AttributeOrEmpty(blockNode, SABLE_WIDE("id")));
}

enum FileChild : size_t { kFileId, kFileIdAlias, kFileFilter, kFileType, kFileFlag, kFileCheckFlag, kFileDescription };
constexpr std::array<WStringView, 7> kFileChildNames = {
    SABLE_WIDE("ID"),   SABLE_WIDE("IDAlias"),   SABLE_WIDE("Filter"),     SABLE_WIDE("Type"),
    SABLE_WIDE("Flag"), SABLE_WIDE("CheckFlag"), SABLE_WIDE("Description")};
constexpr WStringView kBlockName = SABLE_WIDE("Block");
constexpr WStringView kFileName = SABLE_WIDE("File");

void ReadSchemeFile(const XmlNode& fileNode, SchemeFile& file) {
  file.backup = static_cast<uint8_t>(DecimalValue(AttributeOrEmpty(fileNode, SABLE_WIDE("backup")), 255));
  file.selbyflash = static_cast<uint8_t>(DecimalValue(AttributeOrEmpty(fileNode, SABLE_WIDE("selbyflash")), 0));
  const FirstChildren<7> children(fileNode, kFileChildNames);
  const WStringView id = children.Text(kFileId);
  CopyToZeroedField(file.ID, std::size(file.ID), id);
  WStringView alias = children.Text(kFileIdAlias);
  if (alias.empty()) alias = id;
  CopyToZeroedField(file.IDAlias, kIdAliasCapacity, alias);
  CopyToZeroedField(file.Filter, std::size(file.Filter), children.Text(kFileFilter));
  CopyToZeroedField(file.Type, std::size(file.Type), children.Text(kFileType));
  file.Flag = PlainDecimalValue(children.Text(kFileFlag));
  file.CheckFlag = PlainDecimalValue(children.Text(kFileCheckFlag));
  CopyToZeroedField(file.Description, kCommentCapacity, children.Text(kFileDescription));
  ForEachChild(fileNode, kBlockName, kMaxBlocks, [&](const XmlNode& blockNode, size_t i) {
    ReadBlock(blockNode, file.blocks[i]);
    file.blockCount = static_cast<int32_t>(i + 1);
  });
}

void ReadSchemeFiles(const XmlNode& scheme, ProductInfo& product) {
  const size_t count = CountChildren(scheme, kFileName);
  if (count == 0) return;
  product.files = NewRecords<SchemeFile>(count);
  product.fileCount = static_cast<int32_t>(count);
  ForEachChild(scheme, kFileName, count,
               [&](const XmlNode& fileNode, size_t i) { ReadSchemeFile(fileNode, product.files[i]); });
}

enum ProductChild : size_t {
  kProductSchemeName,
  kProductFlashTypeId,
  kProductMode,
  kProductComment,
  kProductNvBaseAddrChangeFlag,
  kProductNvNewBasePosition,
  kProductNvOrgFlag,
  kProductNvOrgBasePosition,
  kProductOmaDmFlag,
  kProductRebootByAt
};
constexpr std::array<WStringView, 10> kProductChildNames = {
    SABLE_WIDE("SchemeName"),        SABLE_WIDE("FlashTypeID"),       SABLE_WIDE("Mode"),
    SABLE_WIDE("ProductComment"),    SABLE_WIDE("NvBaseAddrChangeFlag"), SABLE_WIDE("NvNewBasePosition"),
    SABLE_WIDE("NVOrgFlag"),         SABLE_WIDE("NVOrgBasePosition"), SABLE_WIDE("OmaDMFlag"),
    SABLE_WIDE("RebootByAT")};

}  // namespace

// The schemes of one file by name: the first look-up walks the scheme list, as one product read
// of a preparation needs nothing more; a second builds a hash index, so that products read one
// after another do not walk the list each. The first scheme of a name is the one found.
class ConfigParser::SchemeIndex {
 public:
  explicit SchemeIndex(const XmlNode& root) : root_(root) {}

  // Throws std::bad_alloc, leaving the index to be built again by the next call.
  const XmlNode* Find(WStringView name) {
    if (!built_ && !walked_) {
      walked_ = true;
      return Walk(name);
    }
    if (!built_) Build();
    const auto found = byName_.find(name);
    return found == byName_.end() ? nullptr : found->second;
  }

 private:
  const XmlNode* Walk(WStringView name) const {
    const XmlNode* list = root_.FindChild(SABLE_WIDE("SchemeList"));
    if (!list) return nullptr;
    for (size_t c = 0; c < list->ChildCount(); ++c) {
      const XmlNode& child = list->ChildAt(c);
      if (child.Name() == SABLE_WIDE("Scheme") && AttributeOrEmpty(child, SABLE_WIDE("name")) == name) return &child;
    }
    return nullptr;
  }

  void Build() {
    std::unordered_map<WStringView, const XmlNode*> byName;
    if (const XmlNode* list = root_.FindChild(SABLE_WIDE("SchemeList"))) {
      const std::vector<const XmlNode*> schemes = list->FindChildren(SABLE_WIDE("Scheme"));
      byName.reserve(schemes.size());
      for (const XmlNode* scheme : schemes) byName.emplace(AttributeOrEmpty(*scheme, SABLE_WIDE("name")), scheme);
    }
    byName_.swap(byName);
    built_ = true;
  }

  const XmlNode& root_;
  bool walked_ = false;
  bool built_ = false;
  std::unordered_map<WStringView, const XmlNode*> byName_;
};

// A parsed configuration file, kept while products of it are still to be read.
struct ConfigParser::ParsedFile {
  XmlNode root;
  SchemeIndex schemes{root};
  size_t unread = 0;
};

void ConfigParser::ParsedFileDeleter::operator()(ParsedFile* parsed) const noexcept { delete parsed; }

int32_t ConfigParser::ReadProductFile(const WString& path, int32_t pacMode) noexcept {
  try {
    std::unique_ptr<ParsedFile, ParsedFileDeleter> parsed(new ParsedFile());
    if (ParseConfigFile(path, parsed->root) == 0) return 0;
    const XmlNode* productList = parsed->root.FindChild(SABLE_WIDE("ProductList"));
    if (!productList) return 0;
    // Room for every child of the list up front: the tables then never rehash during a read.
    nameTable.reserve(nameTable.size() + productList->ChildCount());
    productNameList.reserve(productNameList.size() + productList->ChildCount());
    files.push_back(LoadedFile{path, std::move(parsed)});
    const auto fileIndex = static_cast<uint32_t>(files.size() - 1);
    // One walk: each product is accepted while its node is fresh in the cache.
    ForEachChild(*productList, SABLE_WIDE("Product"), productList->ChildCount(),
                 [&](const XmlNode& productNode, size_t) { AcceptProduct(productNode, fileIndex, pacMode != 0); });
    // A file none of whose products was accepted needs its tree no longer.
    if (files[fileIndex].parsed->unread == 0) files[fileIndex].parsed.reset();
    return 1;
  } catch (...) {
    if (!files.empty() && files.back().parsed && files.back().parsed->unread == 0) files.back().parsed.reset();
    return 0;
  }
}

void ConfigParser::AcceptProduct(const XmlNode& productNode, uint32_t fileIndex, bool pacMode) {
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
  // A record made here and left unstored reads as a name never seen: enable 1, not stored.
  const auto [found, added] = nameTable.try_emplace(std::move(name));
  NameRecord& slot = found->second;
  if (!pacMode) {
    // The first product of a name wins; a name disabled earlier in the load stays out.
    if (slot.stored) return;
    if (!added && slot.enable == 0) return;
    slot.enable = enable;
    if (enable == 0) return;
  } else {
    slot.enable = 1;
  }
  StoreProduct(found->first, slot, productNode, fileIndex);
}

void ConfigParser::StoreProduct(const WString& name, NameRecord& slot, const XmlNode& element, uint32_t fileIndex) {
  if (!slot.stored) {
    // Listed before it counts as stored, so that a failed append leaves nothing half-stored.
    productNameList.push_back(&name);
    slot.stored = true;
  }
  // Counted first: a PAC file that replaces its own product keeps its tree.
  ++files[fileIndex].parsed->unread;
  // A PAC replacement: the name stays once in productNameList, so the count counts products.
  DropElement(slot);
  slot.record.reset();
  slot.sourceFile = fileIndex;
  slot.element = &element;
}

void ConfigParser::DropElement(NameRecord& slot) noexcept {
  if (slot.element == nullptr) return;
  slot.element = nullptr;
  auto& parsed = files[slot.sourceFile].parsed;
  if (--parsed->unread == 0) parsed.reset();
}

void ConfigParser::ReadRecord(const WString& name, NameRecord& slot) {
  ProductHandle product = NewProductInfo();
  ProductInfo& info = *product;
  const XmlNode& productNode = *slot.element;
  CopyToZeroedField(info.name, std::size(info.name), name);
  const FirstChildren<10> children(productNode, kProductChildNames);
  info.FlashTypeID = DecimalValue(children.Text(kProductFlashTypeId), 0);
  info.Mode = DecimalValue(children.Text(kProductMode), 0);
  CopyToZeroedField(info.ProductComment, kCommentCapacity, children.Text(kProductComment));
  info.NvBaseAddrChangeFlag = DecimalValue(children.Text(kProductNvBaseAddrChangeFlag), 0);
  info.NvNewBasePosition = DecimalValue(children.Text(kProductNvNewBasePosition), 0);
  info.NVOrgFlag = DecimalValue(children.Text(kProductNvOrgFlag), 0);
  info.NVOrgBasePosition = DecimalValue(children.Text(kProductNvOrgBasePosition), 0);
  info.OmaDMFlag = DecimalValue(children.Text(kProductOmaDmFlag), 0);
  info.RebootByAT = static_cast<uint8_t>(DecimalValue(children.Text(kProductRebootByAt), 0));
  ReadNvBackup(productNode, info);
  ReadChips(productNode, info);
  ReadSpecialStrings(productNode, info);
  ReadPartitions(productNode, info);
  if (const XmlNode* scheme = files[slot.sourceFile].parsed->schemes.Find(children.Text(kProductSchemeName))) {
    ReadSchemeFiles(*scheme, info);
  }
  // Complete: only now does the product take the record and let go of the tree.
  slot.record = std::move(product);
  DropElement(slot);
}

}  // namespace sable
