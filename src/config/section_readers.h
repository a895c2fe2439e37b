// The four optional sections of a "Product": NV backup, chips, special strings, partitions.
#ifndef SABLE_CONFIG_SECTION_READERS_H
#define SABLE_CONFIG_SECTION_READERS_H

#include "sableframe/config_records.h"
#include "xml/xml_node.h"

namespace sable {

// Each reads its section of the "Product" element into product, whose section fields must be
// zero; a missing section leaves them zero and a missing or malformed value its default.
// None fails on the configuration; each throws std::bad_alloc when memory runs out, leaving
// whatever it allocated owned by product (ReleaseProductInfo frees it).
void ReadNvBackup(const XmlNode& productNode, ProductInfo& product);
void ReadChips(const XmlNode& productNode, ProductInfo& product);
void ReadSpecialStrings(const XmlNode& productNode, ProductInfo& product);
void ReadPartitions(const XmlNode& productNode, ProductInfo& product);

}  // namespace sable

#endif  // SABLE_CONFIG_SECTION_READERS_H
