// Fuzz target: the reading of a configuration file's bytes, in either encoding, into a root.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "config/parse_config_file.h"
#include "xml/xml_node.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size heap copy, so that a read past the end is caught.
  std::unique_ptr<char[]> bytes(new char[size == 0 ? 1 : size]);
  if (size != 0) std::memcpy(bytes.get(), data, size);
  sable::XmlNode root;
  const int32_t first = sable::ParseConfigBytes(bytes.get(), size, root);
  if (first != 0 && first != 1) std::abort();
  // Read again into the same root, as the configuration parser does with every file.
  const int32_t second = sable::ParseConfigBytes(bytes.get(), size, root);
  if (second != 0 && second != 1) std::abort();
  return 0;
}
