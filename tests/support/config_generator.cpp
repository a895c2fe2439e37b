// The configuration generator. Its own small random source keeps the bytes identical on every
// platform and standard library.
#include "support/config_generator.h"

#include <cstdio>

namespace sable::testing {
namespace {

// Builds a product configuration as XML text from one seeded random sequence. GenerateConfig
// writes one product and one scheme of the same index in turn, each into its own string through a
// Writer, until the two together reach the target size; then it joins them under the root and
// converts the result to UTF-16 if asked. The element counts are added next to the lines they
// count and must change with them. A draw advances the one shared state, so adding, removing or
// moving a draw changes what comes after it for a given seed.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
  // The SplitMix64 step: the state moves by an odd constant, so it visits all 2^64 values before
  // it repeats, and the shifts and multiplications only mix a copy.
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // In [low, high].
  unsigned Between(unsigned low, unsigned high) { return low + static_cast<unsigned>(Next() % (high - low + 1)); }
  bool OneIn(unsigned n) { return Next() % n == 0; }
  template <size_t N>
  const char* Pick(const char* const (&items)[N]) {
    return items[Next() % N];
  }

 private:
  uint64_t state_;
};

const char* const kFileIds[] = {"FDL",      "FDL2",   "BootImg", "Boot",     "NV_COMM",  "NV_LTE",
                                "ProdNV",   "PhaseCheck", "Kernel", "System", "UserData", "Cache",
                                "Recovery", "Modem",  "DSP",     "Logo",     "Fastboot", "Vendor",
                                "Persist",  "Misc",   "Trust",   "Tos",      "Sml",      "Cp0",
                                "Cp1"};
const char* const kTypes[] = {"FDL", "NAND", "CODE", "NV", "EraseFlash", "PhaseCheck", "Image", "UserImage"};
const char* const kNvNames[] = {"Calibration", "IMEI", "BlueTooth", "BandSelect", "WIFI", "MMITest",
                                "SerialNumber", "Simlock", "GPS", "Mac"};
const char* const kPartitions[] = {"splloader", "prodnv", "miscdata", "recovery", "misc", "trustos",
                                   "sml", "uboot", "logo", "fbootlogo", "l_fixnv1", "l_runtimenv1",
                                   "boot", "dtbo", "super", "cache", "socko", "odmko", "vbmeta",
                                   "persist", "userdata"};
const char* const kWords[] = {"download", "image", "flash", "primary", "backup", "loader", "radio",
                              "factory", "calibrated", "secure", "partition", "table", "region"};

// Holds no buffer of its own, so GenerateConfig can append to the same string between two calls.
// The string must outlive the writer.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}
  void Line(int depth, const std::string& text) {
    out_.append(static_cast<size_t>(depth), '\t');
    out_ += text;
    out_ += "\r\n";
  }
  // The text goes in as it is, so callers must escape it themselves. Empty text still gives an
  // opening and a closing tag.
  void Element(int depth, const char* name, const std::string& text) {
    Line(depth, std::string("<") + name + ">" + text + "</" + name + ">");
  }

 private:
  std::string& out_;
};

std::string Hex(uint32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%X", value);
  return buffer;
}

// Pads to at least four digits: 7 gives Product0007, while 12345 keeps all five.
std::string Numbered(const char* prefix, size_t n) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s%04u", prefix, static_cast<unsigned>(n));
  return buffer;
}

// With nonAscii set, one or two more draws are made here, so the same seed then gives a different
// file, not just other words.
std::string Sentence(Random& random, bool nonAscii) {
  std::string text;
  const unsigned words = random.Between(2, 7);
  for (unsigned i = 0; i < words; ++i) {
    if (i != 0) text += ' ';
    text += random.Pick(kWords);
  }
  if (random.OneIn(8)) text += " &amp; verified";
  if (random.OneIn(16)) text += " (size &lt; 4 MB)";
  // "Téléchargement" and "下载" in UTF-8.
  if (nonAscii && random.OneIn(3)) text += random.OneIn(2) ? " T\xC3\xA9l\xC3\xA9" "chargement" : " \xE4\xB8\x8B\xE8\xBD\xBD";
  return text;
}

void WriteProduct(Writer& w, Random& random, size_t index, bool nonAscii, GeneratedConfigSummary& s) {
  // Only one draw in this expression: the operands of + may be evaluated in either order, so a
  // second one could make the bytes depend on the compiler.
  w.Line(2, "<Product name=\"" + Numbered("Product", index) + "\" enable=\"" + (random.OneIn(10) ? "0" : "1") + "\">");
  w.Element(3, "SchemeName", Numbered("Scheme", index));
  w.Element(3, "FlashTypeID", std::to_string(random.Between(0, 3)));
  w.Element(3, "Mode", std::to_string(random.Between(0, 2)));
  w.Element(3, "ProductComment", Sentence(random, nonAscii));
  w.Element(3, "NvBaseAddrChangeFlag", std::to_string(random.Between(0, 1)));
  w.Element(3, "NvNewBasePosition", std::to_string(random.Between(0, 4)));
  w.Element(3, "NVOrgFlag", std::to_string(random.Between(0, 1)));
  w.Element(3, "NVOrgBasePosition", std::to_string(random.Between(0, 4)));
  w.Element(3, "OmaDMFlag", std::to_string(random.Between(0, 1)));
  w.Element(3, "RebootByAT", std::to_string(random.Between(0, 1)));
  s.elements += 10;

  w.Line(3, "<NVBackup backup=\"1\">");
  const unsigned items = random.Between(4, 10);
  for (unsigned i = 0; i < items; ++i) {
    // At most 10 items are drawn for the 10 names, so no name repeats within a product.
    w.Line(4, std::string("<NVItem name=\"") + kNvNames[i % 10] + "\" backup=\"" + std::to_string(random.Between(0, 1)) + "\">");
    w.Element(5, "ID", Hex(static_cast<uint32_t>(random.Next())));
    w.Line(5, std::string("<BackupFlag use=\"") + (random.OneIn(3) ? "0" : "1") + "\">");
    const unsigned flags = random.Between(1, 3);
    for (unsigned f = 0; f < flags; ++f) {
      w.Line(6, std::string("<NVFlag name=\"") + (f == 0 ? "Replace" : f == 1 ? "Continue" : "Repeat") +
                    "\" check=\"" + std::to_string(random.Between(0, 1)) + "\"></NVFlag>");
    }
    w.Line(5, "</BackupFlag>");
    w.Line(4, "</NVItem>");
    // NVItem, ID and BackupFlag, plus the flags: an item with 2 flags adds 5.
    s.elements += 3 + flags;
  }
  w.Line(3, "</NVBackup>");
  s.nvItems += items;
  s.elements += 1;

  w.Line(3, std::string("<Chips enable=\"") + (random.OneIn(2) ? "1" : "0") + "\">");
  const unsigned chips = random.Between(1, 3);
  for (unsigned c = 0; c < chips; ++c) {
    w.Line(4, "<ChipItem id=\"" + Hex(random.Between(0x1000, 0x9FFF)) + "\" name=\"" + Numbered("Chip", c) + "\"/>");
  }
  w.Line(3, "</Chips>");
  s.elements += 1 + chips;

  w.Line(3, "<SpecialStrings enable=\"1\">");
  // Passing false keeps this attribute ASCII in every encoding.
  w.Line(4, "<SString name=\"Version\" content=\"" + Sentence(random, false) + "\" included=\"1\">");
  w.Line(5, "<LinkedFile id=\"PhaseCheck\" download=\"1\"/>");
  w.Line(4, "</SString>");
  w.Line(3, "</SpecialStrings>");
  s.elements += 3;

  w.Line(3, "<Partitions>");
  // The upper bound is the length of kPartitions, which is indexed directly below; a higher one
  // would read past its end.
  const unsigned partitions = random.Between(10, 21);
  for (unsigned p = 0; p < partitions; ++p) {
    const unsigned size = random.Between(1, 4096);
    w.Line(4, std::string("<Partition id=\"") + kPartitions[p] + "\" size=\"" +
                  (random.OneIn(2) ? Hex(size) : std::to_string(size)) + "\"/>");
  }
  w.Line(3, "</Partitions>");
  s.partitions += partitions;
  s.elements += 1 + partitions;
  w.Line(2, "</Product>");
  s.elements += 1;
  s.products += 1;
}

// The name matches the SchemeName that WriteProduct writes for the same index, which is what ties
// the two together.
void WriteScheme(Writer& w, Random& random, size_t index, bool nonAscii, GeneratedConfigSummary& s) {
  w.Line(2, "<Scheme name=\"" + Numbered("Scheme", index) + "\">");
  const unsigned files = random.Between(15, 25);
  uint32_t base = 0x80000000u;
  for (unsigned f = 0; f < files; ++f) {
    std::string attributes = "backup=\"" + std::to_string(random.Between(0, 1)) + "\"";
    if (random.OneIn(4)) attributes += " selbyflash=\"1\"";
    w.Line(3, "<File " + attributes + ">");
    const char* id = kFileIds[f % 25];
    w.Element(4, "ID", id);
    w.Element(4, "IDAlias", random.OneIn(3) ? std::string() : std::string(id) + "_alias");
    w.Element(4, "Type", random.Pick(kTypes));
    const unsigned blocks = random.Between(0, 2);
    for (unsigned b = 0; b < blocks; ++b) {
      // Wraps round the 21 names: file 20 with block 1 gives index 0, splloader.
      w.Line(4, "<Block id=\"" + std::string(kPartitions[(f + b) % 21]) + "\">");
      w.Element(5, "Base", Hex(base));
      // A multiple of 4 KB, up to 64 MB. The next block starts where this one ends, across files
      // too: a first size of 0x3000 puts the second base at 0x80003000.
      const uint32_t size = random.Between(1, 0x4000) * 0x1000u;
      w.Element(5, "Size", Hex(size));
      base += size;
      w.Line(4, "</Block>");
      s.elements += 3;
    }
    w.Element(4, "Flag", std::to_string(random.Between(0, 2)));
    w.Element(4, "CheckFlag", std::to_string(random.Between(0, 2)));
    w.Element(4, "Description", Sentence(random, nonAscii));
    // Left out of the count below; GenerateConfig finds these by their tag afterwards.
    if (random.OneIn(5)) w.Element(4, "Filter", "");
    w.Line(3, "</File>");
    s.blocks += blocks;
    s.elements += 1 + 6;
  }
  w.Line(2, "</Scheme>");
  s.files += files;
  s.schemes += 1;
  s.elements += 1;
}

// Appends the UTF-16LE form of UTF-8 text.
void AppendUtf16(std::string& out, const std::string& utf8) {
  const auto unit = [&out](uint32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  };
  // The lead byte alone decides the length, so the input must be well-formed UTF-8; a cut sequence
  // would be read past the end.
  for (size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    uint32_t code;
    size_t length;
    if (b < 0x80) { code = b; length = 1; }
    else if (b < 0xE0) { code = b & 0x1Fu; length = 2; }
    else if (b < 0xF0) { code = b & 0x0Fu; length = 3; }
    else { code = b & 0x07u; length = 4; }
    // Each further byte adds six bits: C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
    for (size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
    i += length;
    if (code >= 0x10000) {
      // Splits the remaining 20 bits into a surrogate pair: 0x1F600 leaves 0xF600, which gives
      // D83D DE00.
      code -= 0x10000;
      unit(0xD800 + (code >> 10));
      unit(0xDC00 + (code & 0x3FF));
    } else {
      unit(code);
    }
  }
}

}  // namespace

std::string GenerateConfig(const ConfigGeneratorOptions& options, GeneratedConfigSummary* summary) {
  Random random(options.seed);
  const bool nonAscii = options.nonAscii && options.encoding != ConfigEncoding::kAnsi;
  GeneratedConfigSummary s;
  // Kept apart because the pairs are made in turn, but all products must stand before the first
  // scheme in the file.
  std::string products;
  std::string schemes;
  Writer productWriter(products);
  Writer schemeWriter(schemes);
  size_t index = 0;
  // Runs at least once, so a target of 0 still gives one product and one scheme. The size is
  // measured in UTF-8 bytes, so the UTF-16 form comes out about twice as large.
  do {
    WriteProduct(productWriter, random, index, nonAscii, s);
    WriteScheme(schemeWriter, random, index, nonAscii, s);
    ++index;
  } while (products.size() + schemes.size() < options.targetBytes);

  std::string text;
  text.reserve(products.size() + schemes.size() + 256);
  Writer w(text);
  if (options.declaration) {
    w.Line(0, "<?xml version=\"1.0\" encoding=\"" +
                  std::string(options.encoding == ConfigEncoding::kUtf16Le ? "UTF-16" : "UTF-8") + "\"?>");
    w.Line(0, "<!-- Product configuration written by the generator -->");
  }
  w.Line(0, "<SableConfig>");
  w.Line(1, "<ProductList>");
  text += products;
  w.Line(1, "</ProductList>");
  w.Line(1, "<SchemeList>");
  text += schemes;
  w.Line(1, "</SchemeList>");
  w.Line(0, "</SableConfig>");
  s.elements += 3;

  // Filter elements were written at random; count them from the text so the summary is exact.
  for (size_t at = schemes.find("<Filter>"); at != std::string::npos; at = schemes.find("<Filter>", at + 1)) {
    ++s.elements;
  }
  if (summary != nullptr) *summary = s;
  if (options.encoding != ConfigEncoding::kUtf16Le) return text;
  std::string utf16 = "\xFF\xFE";
  // Two bytes per UTF-8 byte is the upper limit: one to three bytes become one unit, four become
  // two.
  utf16.reserve(2 + 2 * text.size());
  AppendUtf16(utf16, text);
  return utf16;
}

}  // namespace sable::testing
