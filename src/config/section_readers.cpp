// The product section readers. Lists count an item only once it is stored, so a product
// released after a failed allocation frees exactly what was made.
#include "config/section_readers.h"

#include <iterator>

#include "config/product_records.h"
#include "config/value_rules.h"

namespace sable {

namespace {

constexpr size_t kMaxNvFlags = sizeof(NvItemInfo::nvFlags) / sizeof(NvFlagInfo);

template <size_t N>
void CopyAttribute(SableWChar (&field)[N], const XmlNode& node, WStringView attribute) {
  CopyToField(field, N, TextOrEmpty(node.AttributeValue(attribute)));
}

void ReadNvItem(const XmlNode& itemNode, NvItemInfo& item) {
  CopyAttribute(item.name, itemNode, SABLE_WIDE("name"));
  item.backup = static_cast<int16_t>(DecimalValue(TextOrEmpty(itemNode.AttributeValue(SABLE_WIDE("backup"))), 0));
  item.use = static_cast<int16_t>(
      DecimalValue(TextOrEmpty(itemNode.ChildAttributeValue(SABLE_WIDE("BackupFlag"), SABLE_WIDE("use"))), 0));
  item.ID = PrefixedHexValue(TextOrEmpty(itemNode.ChildText(SABLE_WIDE("ID"))));
  if (item.use != 1) return;
  const XmlNode* backupFlag = itemNode.FindChild(SABLE_WIDE("BackupFlag"));
  const std::vector<const XmlNode*> flags = backupFlag->FindChildren(SABLE_WIDE("NVFlag"));
  const size_t count = flags.size() < kMaxNvFlags ? flags.size() : kMaxNvFlags;
  for (size_t i = 0; i < count; ++i) {
    NvFlagInfo& flag = item.nvFlags[i];
    CopyAttribute(flag.name, *flags[i], SABLE_WIDE("name"));
    flag.check = DecimalValue(TextOrEmpty(flags[i]->AttributeValue(SABLE_WIDE("check"))), 0);
  }
  item.nvFlagCount = static_cast<int32_t>(count);
}

}  // namespace

void ReadNvBackup(const XmlNode& productNode, ProductInfo& product) {
  const XmlNode* section = productNode.FindChild(SABLE_WIDE("NVBackup"));
  if (!section) return;
  product.nvBackup = DecimalValue(TextOrEmpty(section->AttributeValue(SABLE_WIDE("backup"))), 0);
  if (product.nvBackup == 0) return;
  const std::vector<const XmlNode*> items = section->FindChildren(SABLE_WIDE("NVItem"));
  if (items.empty()) return;
  product.nvItems = NewRecords<NvItemInfo>(items.size());
  product.nvItemCount = static_cast<int32_t>(items.size());
  for (size_t i = 0; i < items.size(); ++i) ReadNvItem(*items[i], product.nvItems[i]);
}

void ReadChips(const XmlNode& productNode, ProductInfo& product) {
  const XmlNode* section = productNode.FindChild(SABLE_WIDE("Chips"));
  if (!section) return;
  product.chipsEnable = DecimalValue(TextOrEmpty(section->AttributeValue(SABLE_WIDE("enable"))), 0);
  if (product.chipsEnable == 0) return;
  const std::vector<const XmlNode*> items = section->FindChildren(SABLE_WIDE("ChipItem"));
  if (items.empty()) return;
  product.chips = NewRecords<ChipInfo>(items.size());
  product.chipCount = static_cast<int32_t>(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    ChipInfo& chip = product.chips[i];
    chip.id = PrefixedHexValue(TextOrEmpty(items[i]->AttributeValue(SABLE_WIDE("id"))));
    CopyAttribute(chip.name, *items[i], SABLE_WIDE("name"));
  }
}

void ReadSpecialStrings(const XmlNode& productNode, ProductInfo& product) {
  const XmlNode* section = productNode.FindChild(SABLE_WIDE("SpecialStrings"));
  if (!section) return;
  if (DecimalValue(TextOrEmpty(section->AttributeValue(SABLE_WIDE("enable"))), 0) == 0) return;
  const std::vector<const XmlNode*> strings = section->FindChildren(SABLE_WIDE("SString"));
  if (strings.empty()) return;
  SpecialStringList* list = NewSpecialStringList(strings.size());
  product.specialStrings = list;
  for (const XmlNode* stringNode : strings) {
    auto* entry = NewRecords<SpecialStringInfo>(1);
    list->items[list->count++] = entry;
    CopyAttribute(entry->name, *stringNode, SABLE_WIDE("name"));
    CopyAttribute(entry->content, *stringNode, SABLE_WIDE("content"));
    CopyAttribute(entry->included, *stringNode, SABLE_WIDE("included"));
    const std::vector<const XmlNode*> linkedNodes = stringNode->FindChildren(SABLE_WIDE("LinkedFile"));
    if (linkedNodes.empty()) continue;
    LinkedFileList* linked = NewLinkedFileList(linkedNodes.size());
    entry->linkedFiles = linked;
    for (const XmlNode* linkedNode : linkedNodes) {
      auto* file = NewRecords<LinkedFileInfo>(1);
      linked->items[linked->count++] = file;
      CopyAttribute(file->id, *linkedNode, SABLE_WIDE("id"));
      file->download = DecimalValue(TextOrEmpty(linkedNode->AttributeValue(SABLE_WIDE("download"))), 0);
    }
  }
}

void ReadPartitions(const XmlNode& productNode, ProductInfo& product) {
  const XmlNode* section = productNode.FindChild(SABLE_WIDE("Partitions"));
  if (!section) return;
  const std::vector<const XmlNode*> items = section->FindChildren(SABLE_WIDE("Partition"));
  if (items.empty()) return;
  product.partitions = NewRecords<PartitionInfo>(items.size());
  product.partitionCount = static_cast<int32_t>(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    PartitionInfo& partition = product.partitions[i];
    CopyToField(partition.id, std::size(partition.id),
                TrimConfigSpace(TextOrEmpty(items[i]->AttributeValue(SABLE_WIDE("id")))));
    partition.size = PartitionSizeValue(TextOrEmpty(items[i]->AttributeValue(SABLE_WIDE("size"))));
  }
}

}  // namespace sable
