// A deterministic generator of realistic product configuration files, for large test cases and
// benchmarks: many products, each with settings, NV backup items, chips, special strings and
// partitions, and a scheme of 15 to 25 files with blocks; CRLF line ends and tab indentation as
// a Windows tool writes them.
#ifndef SABLE_TESTS_SUPPORT_CONFIG_GENERATOR_H
#define SABLE_TESTS_SUPPORT_CONFIG_GENERATOR_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace sable::testing {

enum class ConfigEncoding {
  kAnsi,     // bytes in the ANSI code page; ASCII only, so every code page reads them alike
  kUtf8,     // UTF-8 without a mark, the ANSI code page on Linux; may hold non-ASCII text
  kUtf16Le,  // UTF-16 little-endian behind the mark FF FE; may hold non-ASCII text
};

struct ConfigGeneratorOptions {
  uint64_t seed = 1;                           // the same seed and options give the same bytes
  size_t targetBytes = 64 * 1024;              // products are added until the text reaches this size
  ConfigEncoding encoding = ConfigEncoding::kAnsi;
  bool nonAscii = false;                       // comments and descriptions with non-ASCII text (not kAnsi)
  bool declaration = true;                     // an XML declaration and a comment before the root
};

// What a generated configuration holds, for tests that check a parse against it.
struct GeneratedConfigSummary {
  size_t products = 0;    // "Product" elements, one per scheme
  size_t schemes = 0;     // "Scheme" elements
  size_t files = 0;       // "File" elements over all schemes
  size_t blocks = 0;      // "Block" elements over all files
  size_t nvItems = 0;     // "NVItem" elements over all products
  size_t partitions = 0;  // "Partition" elements over all products
  size_t elements = 0;    // every element, the root included
};

// The bytes of a configuration file. The root element is "SableConfig" with "ProductList" and
// "SchemeList"; product i (from 0) is named "Product%04u" and uses "Scheme%04u". Texts use
// "&amp;" and "&lt;" here and there, so decoding is exercised.
std::string GenerateConfig(const ConfigGeneratorOptions& options, GeneratedConfigSummary* summary = nullptr);

}  // namespace sable::testing

#endif  // SABLE_TESTS_SUPPORT_CONFIG_GENERATOR_H
