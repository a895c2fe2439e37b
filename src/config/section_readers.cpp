// The product section readers. Lists count an item only once it is stored, so a product
// released after a failed allocation frees exactly what was made. Children are counted first and
// then visited, so an array is allocated once for its exact count and no list is built.
#include "config/section_readers.h"

#include <iterator>

#include "config/child_queries.h"
#include "config/product_records.h"
#include "config/value_rules.h"

namespace sable {

namespace {

constexpr size_t kMaxNvFlags = sizeof(NvItemInfo::nvFlags) / sizeof(NvFlagInfo);
// Passed as the limit where the array was sized by CountChildren for the same element name; the
// two names must stay equal, as this limit does not protect the array.
constexpr size_t kAll = static_cast<size_t>(-1);

// N is deduced from the field's array type, so the capacity cannot disagree with the record; a
// plain pointer does not compile here.
template <size_t N>
void CopyAttribute(SableWChar (&field)[N], const XmlNode& node, WStringView attribute) {
  CopyToZeroedField(field, N, TextOrEmpty(node.AttributeValue(attribute)));
}

int32_t DecimalAttribute(const XmlNode& node, WStringView attribute) {
  return DecimalValue(TextOrEmpty(node.AttributeValue(attribute)), 0);
}

void ReadNvItem(const XmlNode& itemNode, NvItemInfo& item) {
  CopyAttribute(item.name, itemNode, SABLE_WIDE("name"));
  item.backup = static_cast<int16_t>(DecimalAttribute(itemNode, SABLE_WIDE("backup")));
  const XmlNode* backupFlag = itemNode.FindChild(SABLE_WIDE("BackupFlag"));
  // Without a BackupFlag element, use keeps the zero of the fresh record.
  if (backupFlag) item.use = static_cast<int16_t>(DecimalAttribute(*backupFlag, SABLE_WIDE("use")));
  item.ID = PrefixedHexValue(TextOrEmpty(itemNode.ChildText(SABLE_WIDE("ID"))));
  // A use of 1 can only come from a BackupFlag that was found, so this test also guards the
  // dereference below. With use="2" the value is stored but no flags are read.
  if (item.use != 1) return;
  ForEachChild(*backupFlag, SABLE_WIDE("NVFlag"), kMaxNvFlags, [&](const XmlNode& flagNode, size_t i) {
    NvFlagInfo& flag = item.nvFlags[i];
    CopyAttribute(flag.name, flagNode, SABLE_WIDE("name"));
    flag.check = DecimalAttribute(flagNode, SABLE_WIDE("check"));
    // Raised after each flag is filled, so three flags leave 3; kMaxNvFlags keeps the index inside
    // the fixed array.
    item.nvFlagCount = static_cast<int32_t>(i + 1);
  });
}

}  // namespace

void ReadNvBackup(const XmlNode& productNode, ProductInfo& product) {
  const XmlNode* section = productNode.FindChild(SABLE_WIDE("NVBackup"));
  if (!section) return;
  product.nvBackup = DecimalAttribute(*section, SABLE_WIDE("backup"));
  // A missing or malformed backup attribute reads as 0 too, so the items are skipped unless the
  // section switches itself on.
  if (product.nvBackup == 0) return;
  const size_t count = CountChildren(*section, SABLE_WIDE("NVItem"));
  if (count == 0) return;
  product.nvItems = NewRecords<NvItemInfo>(count);
  // The array is one zeroed block that is released whole, so its count can be set before the items
  // are filled.
  product.nvItemCount = static_cast<int32_t>(count);
  ForEachChild(*section, SABLE_WIDE("NVItem"), kAll,
               [&](const XmlNode& itemNode, size_t i) { ReadNvItem(itemNode, product.nvItems[i]); });
}

void ReadChips(const XmlNode& productNode, ProductInfo& product) {
  const XmlNode* section = productNode.FindChild(SABLE_WIDE("Chips"));
  if (!section) return;
  product.chipsEnable = DecimalAttribute(*section, SABLE_WIDE("enable"));
  // An enabled section without items leaves chipCount 0, and ReadScheme in the file preparation
  // needs both values non-zero to turn its chip setting on.
  if (product.chipsEnable == 0) return;
  const size_t count = CountChildren(*section, SABLE_WIDE("ChipItem"));
  if (count == 0) return;
  product.chips = NewRecords<ChipInfo>(count);
  product.chipCount = static_cast<int32_t>(count);
  ForEachChild(*section, SABLE_WIDE("ChipItem"), kAll, [&](const XmlNode& chipNode, size_t i) {
    ChipInfo& chip = product.chips[i];
    // The prefix is required: "0x1F" gives 31, while "1F" gives 0.
    chip.id = PrefixedHexValue(TextOrEmpty(chipNode.AttributeValue(SABLE_WIDE("id"))));
    CopyAttribute(chip.name, chipNode, SABLE_WIDE("name"));
  });
}

void ReadSpecialStrings(const XmlNode& productNode, ProductInfo& product) {
  const XmlNode* section = productNode.FindChild(SABLE_WIDE("SpecialStrings"));
  if (!section) return;
  // The switch is not stored: a disabled section leaves specialStrings null, just like a missing
  // one.
  if (DecimalAttribute(*section, SABLE_WIDE("enable")) == 0) return;
  const size_t count = CountChildren(*section, SABLE_WIDE("SString"));
  if (count == 0) return;
  SpecialStringList* list = NewSpecialStringList(count);
  // Attached to the product before any entry is allocated, so that a throw during the walk leaves
  // the list where ReleaseProductInfo finds it.
  product.specialStrings = list;
  ForEachChild(*section, SABLE_WIDE("SString"), kAll, [&](const XmlNode& stringNode, size_t) {
    auto* entry = NewRecords<SpecialStringInfo>(1);
    // Stored and counted before its fields are read, because the linked list below may still throw
    // and the release visits only the first count entries.
    list->items[list->count++] = entry;
    CopyAttribute(entry->name, stringNode, SABLE_WIDE("name"));
    CopyAttribute(entry->content, stringNode, SABLE_WIDE("content"));
    CopyAttribute(entry->included, stringNode, SABLE_WIDE("included"));
    const size_t linkedCount = CountChildren(stringNode, SABLE_WIDE("LinkedFile"));
    // Leaves this entry's callback only; linkedFiles stays null, which ReleaseSpecialString
    // accepts.
    if (linkedCount == 0) return;
    LinkedFileList* linked = NewLinkedFileList(linkedCount);
    // The same order one level down: attach the list first, then count each file as it is stored.
    entry->linkedFiles = linked;
    ForEachChild(stringNode, SABLE_WIDE("LinkedFile"), kAll, [&](const XmlNode& linkedNode, size_t) {
      auto* file = NewRecords<LinkedFileInfo>(1);
      linked->items[linked->count++] = file;
      CopyAttribute(file->id, linkedNode, SABLE_WIDE("id"));
      file->download = DecimalAttribute(linkedNode, SABLE_WIDE("download"));
    });
  });
}

// No enable attribute is consulted here; the section's presence with at least one Partition is
// enough.
void ReadPartitions(const XmlNode& productNode, ProductInfo& product) {
  const XmlNode* section = productNode.FindChild(SABLE_WIDE("Partitions"));
  if (!section) return;
  const size_t count = CountChildren(*section, SABLE_WIDE("Partition"));
  if (count == 0) return;
  product.partitions = NewRecords<PartitionInfo>(count);
  product.partitionCount = static_cast<int32_t>(count);
  ForEachChild(*section, SABLE_WIDE("Partition"), kAll, [&](const XmlNode& partitionNode, size_t i) {
    PartitionInfo& partition = product.partitions[i];
    // Trimmed before the copy cuts to the field's capacity, so leading spaces take no room from
    // the id.
    CopyToZeroedField(partition.id, std::size(partition.id),
                      TrimConfigSpace(TextOrEmpty(partitionNode.AttributeValue(SABLE_WIDE("id")))));
    partition.size = PartitionSizeValue(TextOrEmpty(partitionNode.AttributeValue(SABLE_WIDE("size"))));
  });
}

}  // namespace sable
