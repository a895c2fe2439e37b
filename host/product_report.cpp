// A product as text and as JSON.
#include "host/product_report.h"

#include "host/config_session.h"
#include "host/host_text.h"

namespace sable::host {
namespace {

using json = nlohmann::ordered_json;

// Renders one product record twice: PrintProduct writes aligned text for people, ProductJson
// builds an ordered JSON object for programs. Both walk the same scheme files, NV items, chips,
// special strings and partitions, and share ChipSettingOn, SpecialStringCount and
// InputSchemeFiles, so that derived values agree between the two. The record is only read. A null
// array pointer ends its loop at once even when the count beside it is not zero, and a field added
// to one form has to be added to the other by hand.
void Setting(std::ostream& out, const char* name, const std::string& value) {
  out << "  " << PadRight(name, 22) << value << "\n";
}

// Both conditions are needed: enable 1 with an empty chip list still counts as off.
bool ChipSettingOn(const ProductInfo& product) { return product.chipsEnable != 0 && product.chipCount != 0; }

// A null list counts as zero strings, so callers may index items for any position below the result
// without checking the list again.
uint32_t SpecialStringCount(const ProductInfo& product) {
  return product.specialStrings != nullptr ? product.specialStrings->count : 0;
}

}  // namespace

// The last return catches all other values, negative ones included, and still calls them images,
// which matches the takesInput test in ProductJson: anything but 2 takes an input file.
std::string FlagMeaning(int32_t flag) {
  if (flag == 0) return "no image: the region is erased";
  if (flag == 2) return "no input file: not downloaded";
  if (flag == 1) return "image";
  return "image (an unusual Flag: 0, 1 and 2 are the ones in use)";
}

void PrintProduct(std::ostream& out, const ProductInfo& product, const std::string& sourceFile) {
  out << "Product " << FieldText(product.name) << "\n";
  Setting(out, "Defined in", sourceFile);
  Setting(out, "ProductComment", Quoted(FieldText(product.ProductComment)));
  Setting(out, "FlashTypeID", std::to_string(product.FlashTypeID));
  Setting(out, "Mode", std::to_string(product.Mode));
  Setting(out, "NvBaseAddrChangeFlag", std::to_string(product.NvBaseAddrChangeFlag));
  Setting(out, "NvNewBasePosition", std::to_string(product.NvNewBasePosition));
  Setting(out, "NVOrgFlag", std::to_string(product.NVOrgFlag));
  Setting(out, "NVOrgBasePosition", std::to_string(product.NVOrgBasePosition));
  Setting(out, "OmaDMFlag", std::to_string(product.OmaDMFlag));
  Setting(out, "RebootByAT", std::to_string(product.RebootByAT));

  const size_t inputs = InputSchemeFiles(product).size();
  out << "\nScheme: " << product.fileCount << (product.fileCount == 1 ? " file, " : " files, ") << inputs
      << (inputs == 1 ? " takes an input file" : " take an input file") << "\n";
  // Numbers the input files separately from the scheme files. With Flags 1, 2, 0 the three rows
  // read "input 1", "no input", "input 2", which shows the user which input belongs to which
  // scheme file.
  int input = 0;
  for (int32_t i = 0; i < product.fileCount && product.files != nullptr; ++i) {
    const SchemeFile& file = product.files[i];
    // The counter advances only in this branch, so a file with Flag 2 uses up no input number. An
    // erased region (Flag 0) does use one.
    std::string position = file.Flag == 2 ? "no input" : "input " + std::to_string(++input);
    out << "  [" << (i + 1) << "] " << FieldText(file.ID) << "  (" << position << ")  Flag " << file.Flag << ": "
        << FlagMeaning(file.Flag) << "\n";
    // The casts print backup and selbyflash as numbers; a byte-sized field would otherwise reach
    // the stream as a character.
    out << "      Type " << Quoted(FieldText(file.Type)) << "  IDAlias " << Quoted(FieldText(file.IDAlias))
        << "  CheckFlag " << file.CheckFlag << "  backup " << static_cast<unsigned>(file.backup) << "  selbyflash "
        << static_cast<unsigned>(file.selbyflash) << "\n";
    out << "      Description " << Quoted(FieldText(file.Description)) << "  Filter " << Quoted(FieldText(file.Filter))
        << "\n";
    // A zero or negative count gets this line, and the loop below then does not run.
    if (file.blockCount <= 0) out << "      no blocks: base address 0, size 0\n";
    // Reads at most five blocks whatever blockCount says: a count of 7 prints the blocks at 0 to
    // 4.
    for (int32_t b = 0; b < file.blockCount && b < 5; ++b) {
      const BlockInfo& block = file.blocks[b];
      out << "      Block " << Quoted(FieldText(block.id)) << "  base " << FormatHex32(block.Base) << "  size "
          << FormatHex32(block.Size) << " (" << FormatBytes(block.Size) << ")\n";
    }
  }

  out << "\nNV backup: ";
  // With backup 0 the items are left out even if the record holds some; ProductJson gives an empty
  // list in that case.
  if (product.nvBackup == 0) {
    out << "off (backup 0)\n";
  } else {
    out << "backup " << product.nvBackup << ", " << product.nvItemCount
        << (product.nvItemCount == 1 ? " item\n" : " items\n");
    for (int32_t i = 0; i < product.nvItemCount && product.nvItems != nullptr; ++i) {
      const NvItemInfo& item = product.nvItems[i];
      out << "  " << Quoted(FieldText(item.name)) << "  ID " << FormatHex32(item.ID) << "  backup " << item.backup
          << "  use " << item.use << "\n";
      // The same limit of five as for blocks keeps a larger nvFlagCount from moving the index past
      // 4.
      for (int32_t f = 0; f < item.nvFlagCount && f < 5; ++f) {
        out << "      NVFlag " << Quoted(FieldText(item.nvFlags[f].name)) << "  check " << item.nvFlags[f].check
            << "\n";
      }
    }
  }

  out << "Chips: ";
  // Text hides the chip list when enable is 0, while ProductJson lists the chips regardless and
  // reports enable beside them.
  if (product.chipsEnable == 0) {
    out << "off (enable 0)\n";
  } else {
    out << "enable " << product.chipsEnable << ", " << product.chipCount << (product.chipCount == 1 ? " chip" : " chips")
        << "; chip setting " << (ChipSettingOn(product) ? "on" : "off") << "\n";
    for (int32_t i = 0; i < product.chipCount && product.chips != nullptr; ++i) {
      out << "  " << FormatHex32(product.chips[i].id) << "  " << Quoted(FieldText(product.chips[i].name)) << "\n";
    }
  }

  out << "Special strings: ";
  const uint32_t strings = SpecialStringCount(product);
  if (strings == 0) {
    out << "none\n";
  } else {
    out << strings << "\n";
    for (uint32_t i = 0; i < strings; ++i) {
      const SpecialStringInfo* s = product.specialStrings->items[i];
      // Null entries are skipped without a row, so fewer rows than the printed count may follow.
      if (s == nullptr) continue;
      out << "  " << Quoted(FieldText(s->name)) << "  content " << Quoted(FieldText(s->content)) << "  included "
          << Quoted(FieldText(s->included)) << "\n";
      // A string without a linked-file list is treated as having no links, which keeps the loop
      // from touching the null pointer.
      const uint32_t links = s->linkedFiles != nullptr ? s->linkedFiles->count : 0;
      for (uint32_t k = 0; k < links; ++k) {
        const LinkedFileInfo* link = s->linkedFiles->items[k];
        if (link == nullptr) continue;
        out << "      LinkedFile " << Quoted(FieldText(link->id)) << "  download " << link->download << "\n";
      }
    }
  }

  out << "Partitions: ";
  if (product.partitionCount == 0) {
    out << "none\n";
  } else {
    out << product.partitionCount << "\n";
    for (int32_t i = 0; i < product.partitionCount && product.partitions != nullptr; ++i) {
      const PartitionInfo& partition = product.partitions[i];
      // Quoting comes before padding so that the marks count towards the 16 columns: NV becomes
      // four characters and twelve blanks. The size appears in hexadecimal and again in decimal.
      out << "  " << PadRight(Quoted(FieldText(partition.id)), 16) << "  size " << FormatHex32(partition.size) << " ("
          << partition.size << ")\n";
    }
  }
}

// Builds the nested arrays first and puts them into the returned object at the end. Keys keep the
// order in which they are written here, because ordered_json preserves insertion order.
json ProductJson(const ProductInfo& product, const std::string& sourceFile) {
  json files = json::array();
  for (int32_t i = 0; i < product.fileCount && product.files != nullptr; ++i) {
    const SchemeFile& file = product.files[i];
    json blocks = json::array();
    for (int32_t b = 0; b < file.blockCount && b < 5; ++b) {
      // A braced list of pairs that start with a string becomes a JSON object, so this appends one
      // object per block. Base and Size stay numbers: what the text form shows as 0x00001000 is
      // 4096 here.
      blocks.push_back({{"id", FieldText(file.blocks[b].id)}, {"Base", file.blocks[b].Base}, {"Size", file.blocks[b].Size}});
    }
    files.push_back({{"ID", FieldText(file.ID)},
                     {"IDAlias", FieldText(file.IDAlias)},
                     {"Type", FieldText(file.Type)},
                     {"Flag", file.Flag},
                     {"takesInput", file.Flag != 2},
                     {"CheckFlag", file.CheckFlag},
                     {"Description", FieldText(file.Description)},
                     {"Filter", FieldText(file.Filter)},
                     {"backup", file.backup},
                     {"selbyflash", file.selbyflash},
                     {"blocks", blocks}});
  }
  json nvItems = json::array();
  // Testing nvBackup in the loop condition leaves the array empty, not absent, when backup is off,
  // so readers can rely on the items key.
  for (int32_t i = 0; product.nvBackup != 0 && i < product.nvItemCount && product.nvItems != nullptr; ++i) {
    const NvItemInfo& item = product.nvItems[i];
    json flags = json::array();
    for (int32_t f = 0; f < item.nvFlagCount && f < 5; ++f) {
      flags.push_back({{"name", FieldText(item.nvFlags[f].name)}, {"check", item.nvFlags[f].check}});
    }
    nvItems.push_back({{"name", FieldText(item.name)},
                       {"ID", item.ID},
                       {"backup", item.backup},
                       {"use", item.use},
                       {"flags", flags}});
  }
  json chips = json::array();
  for (int32_t i = 0; i < product.chipCount && product.chips != nullptr; ++i) {
    chips.push_back({{"id", product.chips[i].id}, {"name", FieldText(product.chips[i].name)}});
  }
  json strings = json::array();
  for (uint32_t i = 0; i < SpecialStringCount(product); ++i) {
    const SpecialStringInfo* s = product.specialStrings->items[i];
    // Null entries are dropped, so the array can be shorter than the record's count.
    if (s == nullptr) continue;
    json links = json::array();
    const uint32_t linkCount = s->linkedFiles != nullptr ? s->linkedFiles->count : 0;
    for (uint32_t k = 0; k < linkCount; ++k) {
      const LinkedFileInfo* link = s->linkedFiles->items[k];
      if (link != nullptr) links.push_back({{"id", FieldText(link->id)}, {"download", link->download}});
    }
    strings.push_back({{"name", FieldText(s->name)},
                       {"content", FieldText(s->content)},
                       {"included", FieldText(s->included)},
                       {"linkedFiles", links}});
  }
  json partitions = json::array();
  for (int32_t i = 0; i < product.partitionCount && product.partitions != nullptr; ++i) {
    partitions.push_back({{"id", FieldText(product.partitions[i].id)}, {"size", product.partitions[i].size}});
  }
  // inputFileCount and chipSetting are derived values, not fields of the record; they come from
  // the helpers PrintProduct uses too.
  return {{"name", FieldText(product.name)},
          {"source", sourceFile},
          {"ProductComment", FieldText(product.ProductComment)},
          {"FlashTypeID", product.FlashTypeID},
          {"Mode", product.Mode},
          {"NvBaseAddrChangeFlag", product.NvBaseAddrChangeFlag},
          {"NvNewBasePosition", product.NvNewBasePosition},
          {"NVOrgFlag", product.NVOrgFlag},
          {"NVOrgBasePosition", product.NVOrgBasePosition},
          {"OmaDMFlag", product.OmaDMFlag},
          {"RebootByAT", product.RebootByAT},
          {"files", files},
          {"inputFileCount", InputSchemeFiles(product).size()},
          {"nvBackup", {{"backup", product.nvBackup}, {"items", nvItems}}},
          {"chips", {{"enable", product.chipsEnable}, {"chipSetting", ChipSettingOn(product)}, {"items", chips}}},
          {"specialStrings", strings},
          {"partitions", partitions}};
}

}  // namespace sable::host
