// Product records read from the configuration and handed to the host. Offsets are those of
// the 32-bit build (docs/record-layouts.md); every record is zero-filled at creation.
#ifndef SABLEFRAME_CONFIG_RECORDS_H
#define SABLEFRAME_CONFIG_RECORDS_H

#include <stddef.h>

#include "sableframe/sable_types.h"

struct BlockInfo {
  uint32_t Base;                   // "Base", hexadecimal with "0x"
  uint32_t Size;                   // "Size", hexadecimal with "0x"
  SableWChar id[36];               // "Block" attribute "id", first 35 characters
};

struct SchemeFile {
  SableWChar ID[260];              // "ID"
  SableWChar Type[260];            // "Type"
  int32_t Flag;                    // "Flag": 2 has no input file, 0 has no image
  BlockInfo blocks[5];             // the first five "Block" elements
  int32_t blockCount;              // 0 to 5
  int32_t CheckFlag;               // "CheckFlag"
  SableWChar IDAlias[520];         // "IDAlias", or a copy of ID; at most 259 characters used
  SableWChar Description[262];     // "Description", at most 260 characters
  uint8_t backup;                  // "File" attribute "backup", low 8 bits; 255 by default
  uint8_t selbyflash;              // "File" attribute "selbyflash", low 8 bits
  uint8_t padding[2];              // zero
  SableWChar Filter[260];          // "Filter"
};

struct NvFlagInfo {
  SableWChar name[260];            // "NVFlag" attribute "name"
  int32_t check;                   // "NVFlag" attribute "check"
};

struct NvItemInfo {
  SableWChar name[260];            // "NVItem" attribute "name"
  int16_t backup;                  // "NVItem" attribute "backup", low 16 bits
  int16_t use;                     // first "BackupFlag" attribute "use", low 16 bits
  uint32_t ID;                     // "ID", hexadecimal with "0x"
  int32_t nvFlagCount;             // 0 to 5
  NvFlagInfo nvFlags[5];           // the first five "NVFlag" children, read when use is 1
};

struct ChipInfo {
  uint32_t id;                     // "ChipItem" attribute "id", hexadecimal with "0x"
  SableWChar name[50];             // "ChipItem" attribute "name"
};

struct LinkedFileInfo {
  SableWChar id[260];              // "LinkedFile" attribute "id"
  int32_t download;                // "LinkedFile" attribute "download"
};

// A list of records, owned by the record that points to it: count pointers to records.
struct LinkedFileList {
  uint32_t count;                  // number of items
  LinkedFileInfo** items;          // count owned records, in document order
};

struct SpecialStringInfo {
  SableWChar name[260];            // "SString" attribute "name"
  SableWChar content[260];         // "SString" attribute "content"
  SableWChar included[260];        // "SString" attribute "included", as text
  LinkedFileList* linkedFiles;     // null when the element has no "LinkedFile"
};

struct SpecialStringList {
  uint32_t count;                  // number of items
  SpecialStringInfo** items;       // count owned records, in document order
};

struct PartitionInfo {
  SableWChar id[36];               // "Partition" attribute "id", trimmed, first 35 characters
  uint32_t size;                   // "Partition" attribute "size", hex with "0x" or decimal
};

struct ProductInfo {
  SableWChar name[260];            // "Product" attribute "name" ("PAC_" first in PAC mode)
  SchemeFile* files;               // the chosen scheme's files, in document order
  int32_t fileCount;               // Flag 2 files included
  int32_t FlashTypeID;             // "FlashTypeID"
  int32_t Mode;                    // "Mode"
  int32_t nvBackup;                // "NVBackup" attribute "backup"
  int32_t nvItemCount;             // number of nvItems
  NvItemInfo* nvItems;             // read only when nvBackup is non-zero
  int32_t NvBaseAddrChangeFlag;    // "NvBaseAddrChangeFlag"
  int32_t NvNewBasePosition;       // "NvNewBasePosition"
  SableWChar ProductComment[262];  // "ProductComment", at most 260 characters
  int32_t NVOrgFlag;               // "NVOrgFlag"
  int32_t NVOrgBasePosition;       // "NVOrgBasePosition"
  int32_t OmaDMFlag;               // "OmaDMFlag"
  SpecialStringList* specialStrings;  // null when none was read
  int32_t chipsEnable;             // "Chips" attribute "enable"
  int32_t chipCount;               // number of chips
  ChipInfo* chips;                 // read only when chipsEnable is non-zero
  uint8_t RebootByAT;              // "RebootByAT", low 8 bits
  uint8_t padding[3];              // zero
  PartitionInfo* partitions;       // one per "Partition"
  int32_t partitionCount;          // number of partitions
};

#if defined(__cplusplus)
#define SABLE_LAYOUT32(expr) static_assert(sizeof(void*) != 4 || (expr), #expr)
SABLE_LAYOUT32(sizeof(BlockInfo) == 80);
SABLE_LAYOUT32(offsetof(BlockInfo, id) == 8);
SABLE_LAYOUT32(sizeof(SchemeFile) == 3540);
SABLE_LAYOUT32(offsetof(SchemeFile, Type) == 520);
SABLE_LAYOUT32(offsetof(SchemeFile, Flag) == 1040);
SABLE_LAYOUT32(offsetof(SchemeFile, blocks) == 1044);
SABLE_LAYOUT32(offsetof(SchemeFile, blockCount) == 1444);
SABLE_LAYOUT32(offsetof(SchemeFile, CheckFlag) == 1448);
SABLE_LAYOUT32(offsetof(SchemeFile, IDAlias) == 1452);
SABLE_LAYOUT32(offsetof(SchemeFile, Description) == 2492);
SABLE_LAYOUT32(offsetof(SchemeFile, backup) == 3016);
SABLE_LAYOUT32(offsetof(SchemeFile, selbyflash) == 3017);
SABLE_LAYOUT32(offsetof(SchemeFile, Filter) == 3020);
SABLE_LAYOUT32(sizeof(NvFlagInfo) == 524);
SABLE_LAYOUT32(offsetof(NvFlagInfo, check) == 520);
SABLE_LAYOUT32(sizeof(NvItemInfo) == 3152);
SABLE_LAYOUT32(offsetof(NvItemInfo, backup) == 520);
SABLE_LAYOUT32(offsetof(NvItemInfo, use) == 522);
SABLE_LAYOUT32(offsetof(NvItemInfo, ID) == 524);
SABLE_LAYOUT32(offsetof(NvItemInfo, nvFlagCount) == 528);
SABLE_LAYOUT32(offsetof(NvItemInfo, nvFlags) == 532);
SABLE_LAYOUT32(sizeof(ChipInfo) == 104);
SABLE_LAYOUT32(offsetof(ChipInfo, name) == 4);
SABLE_LAYOUT32(sizeof(SpecialStringInfo) == 1564);
SABLE_LAYOUT32(offsetof(SpecialStringInfo, content) == 520);
SABLE_LAYOUT32(offsetof(SpecialStringInfo, included) == 1040);
SABLE_LAYOUT32(offsetof(SpecialStringInfo, linkedFiles) == 1560);
SABLE_LAYOUT32(sizeof(LinkedFileInfo) == 524);
SABLE_LAYOUT32(offsetof(LinkedFileInfo, download) == 520);
SABLE_LAYOUT32(sizeof(PartitionInfo) == 76);
SABLE_LAYOUT32(offsetof(PartitionInfo, size) == 72);
SABLE_LAYOUT32(sizeof(ProductInfo) == 1120);
SABLE_LAYOUT32(offsetof(ProductInfo, files) == 520);
SABLE_LAYOUT32(offsetof(ProductInfo, fileCount) == 524);
SABLE_LAYOUT32(offsetof(ProductInfo, FlashTypeID) == 528);
SABLE_LAYOUT32(offsetof(ProductInfo, Mode) == 532);
SABLE_LAYOUT32(offsetof(ProductInfo, nvBackup) == 536);
SABLE_LAYOUT32(offsetof(ProductInfo, nvItemCount) == 540);
SABLE_LAYOUT32(offsetof(ProductInfo, nvItems) == 544);
SABLE_LAYOUT32(offsetof(ProductInfo, NvBaseAddrChangeFlag) == 548);
SABLE_LAYOUT32(offsetof(ProductInfo, NvNewBasePosition) == 552);
SABLE_LAYOUT32(offsetof(ProductInfo, ProductComment) == 556);
SABLE_LAYOUT32(offsetof(ProductInfo, NVOrgFlag) == 1080);
SABLE_LAYOUT32(offsetof(ProductInfo, NVOrgBasePosition) == 1084);
SABLE_LAYOUT32(offsetof(ProductInfo, OmaDMFlag) == 1088);
SABLE_LAYOUT32(offsetof(ProductInfo, specialStrings) == 1092);
SABLE_LAYOUT32(offsetof(ProductInfo, chipsEnable) == 1096);
SABLE_LAYOUT32(offsetof(ProductInfo, chipCount) == 1100);
SABLE_LAYOUT32(offsetof(ProductInfo, chips) == 1104);
SABLE_LAYOUT32(offsetof(ProductInfo, RebootByAT) == 1108);
SABLE_LAYOUT32(offsetof(ProductInfo, partitions) == 1112);
SABLE_LAYOUT32(offsetof(ProductInfo, partitionCount) == 1116);
#undef SABLE_LAYOUT32
#endif

#endif  // SABLEFRAME_CONFIG_RECORDS_H
