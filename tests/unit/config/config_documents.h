// Configuration documents for the config tests: a product list and a scheme list in one file.
#ifndef SABLE_TESTS_UNIT_CONFIG_CONFIG_DOCUMENTS_H
#define SABLE_TESTS_UNIT_CONFIG_CONFIG_DOCUMENTS_H

#include <cstring>
#include <string>

#include "platform/wide_text.h"
#include "sableframe/config_records.h"

namespace sable::testing {

// A whole configuration file, ending in a line break as a Windows tool writes it.
inline std::string ConfigDocument(const std::string& products, const std::string& schemes = "") {
  return "<?xml version=\"1.0\"?>\n<SableConfig>\n<ProductList>\n" + products +
         "</ProductList>\n<SchemeList>\n" + schemes + "</SchemeList>\n</SableConfig>\n";
}

// A "Product" named name using scheme, with body inside it.
inline std::string ProductElement(const std::string& name, const std::string& scheme = "S",
                                  const std::string& body = "", const std::string& attributes = "") {
  return "<Product name=\"" + name + "\"" + attributes + ">\n<SchemeName>" + scheme + "</SchemeName>\n" + body +
         "</Product>\n";
}

// A "Scheme" named name with one "File" whose ID is id.
inline std::string SchemeElement(const std::string& name, const std::string& id = "FDL") {
  return "<Scheme name=\"" + name + "\">\n<File><ID>" + id + "</ID></File>\n</Scheme>\n";
}

// The text of a fixed field up to its terminator.
template <size_t N>
WString FieldText(const SableWChar (&field)[N]) {
  size_t n = 0;
  while (n < N && field[n] != 0) ++n;
  return WString(field, n);
}

namespace detail {
template <typename T>
void AppendBytes(std::string& out, const T* records, size_t count) {
  if (records != nullptr) out.append(reinterpret_cast<const char*>(records), count * sizeof(T));
}
// A record's own bytes with its pointers set to null, so two reads of one product compare equal.
template <typename T, typename... Pointers>
void AppendWithoutPointers(std::string& out, T record, Pointers T::*... pointers) {
  ((record.*pointers = nullptr), ...);
  AppendBytes(out, &record, 1);
}
}  // namespace detail

// Every byte of a product's record and of the records it owns, pointers left out: what a host
// can read through the record.
inline std::string RecordBytes(const ProductInfo& product) {
  std::string out;
  detail::AppendWithoutPointers(out, product, &ProductInfo::files, &ProductInfo::nvItems,
                                &ProductInfo::specialStrings, &ProductInfo::chips, &ProductInfo::partitions);
  detail::AppendBytes(out, product.files, static_cast<size_t>(product.fileCount));
  detail::AppendBytes(out, product.nvItems, static_cast<size_t>(product.nvItemCount));
  detail::AppendBytes(out, product.chips, static_cast<size_t>(product.chipCount));
  detail::AppendBytes(out, product.partitions, static_cast<size_t>(product.partitionCount));
  if (const SpecialStringList* strings = product.specialStrings) {
    out += "strings " + std::to_string(strings->count);
    for (uint32_t i = 0; i < strings->count; ++i) {
      const SpecialStringInfo& entry = *strings->items[i];
      detail::AppendWithoutPointers(out, entry, &SpecialStringInfo::linkedFiles);
      if (const LinkedFileList* linked = entry.linkedFiles) {
        out += "linked " + std::to_string(linked->count);
        for (uint32_t k = 0; k < linked->count; ++k) detail::AppendBytes(out, linked->items[k], 1);
      }
    }
  }
  return out;
}

inline WString Wide(const std::string& ascii) { return WString(ascii.begin(), ascii.end()); }

}  // namespace sable::testing

#endif  // SABLE_TESTS_UNIT_CONFIG_CONFIG_DOCUMENTS_H
