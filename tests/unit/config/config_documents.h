// Configuration documents for the config tests: a product list and a scheme list in one file.
#ifndef SABLE_TESTS_UNIT_CONFIG_CONFIG_DOCUMENTS_H
#define SABLE_TESTS_UNIT_CONFIG_CONFIG_DOCUMENTS_H

#include <string>

#include "platform/wide_text.h"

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

inline WString Wide(const std::string& ascii) { return WString(ascii.begin(), ascii.end()); }

}  // namespace sable::testing

#endif  // SABLE_TESTS_UNIT_CONFIG_CONFIG_DOCUMENTS_H
