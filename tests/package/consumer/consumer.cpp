// Lists the products of a configuration through the installed library, and starts and ends a
// framework object: what every host does first.
#include <cstdio>
#include <string>

#include "sableframe/xml_config_parse.h"

namespace {

// Converts the path argument to wide text, loads it into a parser, prints the product names and
// one product's file count, then creates and releases a framework. The exit code is 2 for wrong
// usage, 0 when the product was found and the framework ended and released with 0, and 1
// otherwise.
std::basic_string<SableWChar> Widen(const char* text) {
  std::basic_string<SableWChar> wide;
  // Through unsigned char, so that byte 0xE9 becomes 0x00E9 and is not sign-extended to 0xFFE9.
  for (; *text != '\0'; ++text) wide.push_back(static_cast<SableWChar>(static_cast<unsigned char>(*text)));
  return wide;
}

std::string Narrow(const SableWChar* text) {
  std::string narrow;
  for (; *text != 0; ++text) narrow.push_back(*text < 128 ? static_cast<char>(*text) : '?');
  return narrow;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: consumer CONFIG.xml\n");
    return 2;
  }
  XmlConfigParse* parser = nullptr;
  if (CreateXmlConfigParse(&parser) != 1) return 1;
  if (parser->LoadConfig(Widen(argv[1]).c_str(), 0) != 1) {
    std::fprintf(stderr, "consumer: cannot load %s\n", argv[1]);
    parser->Release();
    return 1;
  }
  SableWChar names[4096];
  uint32_t length = 0;
  parser->GetProductNames(names, 4096, &length);
  std::printf("%d products: %s\n", parser->GetProductCount(), Narrow(names).c_str());
  const ProductInfo* demo = parser->FindProduct(Widen("SableDemo").c_str());
  if (demo != nullptr) std::printf("SableDemo has %d scheme files\n", demo->fileCount);
  parser->Release();

  SableFramework* framework = nullptr;
  if (CreateSableFramework(&framework) != 1) return 1;
  const SableResult ended = framework->EndOperations();
  const SableResult released = framework->Release();
  std::printf("framework: end %d, release %d\n", static_cast<int>(ended), static_cast<int>(released));
  // The parser is released by now, so demo is only compared with null, not followed.
  return demo != nullptr && ended == 0 && released == 0 ? 0 : 1;
}
