// Loads and first look-ups that run out of memory at every allocation in turn: the operation
// fails cleanly, the parser stays usable, and nothing is leaked or released twice (the sanitizer
// build checks).
#include <gtest/gtest.h>

#include <string>

#include "config/config_parser.h"
#include "config/parse_config_file.h"
#include "config_documents.h"
#include "support/failing_allocator.h"
#include "support/test_files.h"
#include "support/xml_tree.h"
#include "xml/xml_node.h"

namespace sable {
namespace {

using testing::ConfigDocument;
using testing::ProductElement;
using testing::RecordBytes;
using testing::SchemeElement;
using testing::TempDir;
using testing::ToWide;
using testing::WriteFile;

const std::string kSections =
    "<NVBackup backup=\"1\"><NVItem name=\"n\"><BackupFlag use=\"1\"><NVFlag name=\"f\"/></BackupFlag></NVItem>"
    "</NVBackup><Chips enable=\"1\"><ChipItem id=\"0x1\"/></Chips><SpecialStrings enable=\"1\"><SString>"
    "<LinkedFile id=\"l\"/></SString></SpecialStrings><Partitions><Partition id=\"p\"/></Partitions>";

TEST(ConfigOutOfMemoryTest, EveryFailedAllocationFailsTheLoadAndLeavesAUsableParser) {
  TempDir dir;
  const std::string& sections = kSections;
  WriteFile(dir / "SableConfig.xml",
            ConfigDocument(ProductElement("A", "S", sections) + ProductElement("B", "S", sections),
                           SchemeElement("S")));
  WriteFile(dir / "more.xml", ConfigDocument(ProductElement("C", "S", sections), SchemeElement("S")));
  WriteFile(dir / "pac" / "pac.xml", ConfigDocument(ProductElement("A", "S", sections), SchemeElement("S")));
  const WString main = ToWide(dir / "SableConfig.xml");
  const WString pac = ToWide(dir / "pac" / "pac.xml");

  bool completed = false;
  for (long budget = 0; budget < 100000 && !completed; ++budget) {
    ConfigParser parser;
    testing::FailAllocation(budget, /*persisting=*/true);
    const int32_t folder = parser.LoadConfig(main.c_str(), 0);
    const int32_t pacRead = folder == 1 ? parser.LoadConfig(pac.c_str(), 1) : 0;
    const int32_t reloaded = pacRead == 1 ? parser.LoadConfig(pac.c_str(), 1) : 0;
    testing::StopFailingAllocations();
    completed = reloaded == 1;
    // Whatever was stored is consistent: every listed name finds its product.
    SableWChar names[64];
    uint32_t length = 0;
    parser.GetProductNames(names, 64, &length);
    WStringView rest(names, length);
    int32_t listed = 0;
    for (size_t end; (end = rest.find(u';')) != WStringView::npos; rest.remove_prefix(end + 1), ++listed) {
      ASSERT_NE(parser.FindProduct(WString(rest.substr(0, end)).c_str()), nullptr) << budget;
    }
    ASSERT_EQ(listed, parser.GetProductCount()) << budget;
  }
  EXPECT_TRUE(completed);
}

// The record is read on the first look-up: each failure there gives null and leaves the product
// as loaded, so the next look-up reads the same bytes as a parser that never failed.
TEST(ConfigOutOfMemoryTest, EveryFailedAllocationOfAFirstLookUpGivesNullAndTheProductStays) {
  TempDir dir;
  const std::string scheme = "<Scheme name=\"S\"><File backup=\"1\"><ID>FDL</ID><Block id=\"b\"><Base>0x1</Base>"
                             "</Block></File><File><ID>NV</ID></File></Scheme>";
  WriteFile(dir / "SableConfig.xml",
            ConfigDocument(ProductElement("A", "S", kSections) + ProductElement("B", "S", kSections), scheme));
  const WString main = ToWide(dir / "SableConfig.xml");
  ConfigParser reference;
  ASSERT_EQ(reference.LoadConfig(main.c_str(), 0), 1);
  const ProductInfo* expected = reference.FindProduct(SABLE_WIDE("B"));
  ASSERT_NE(expected, nullptr);
  ASSERT_EQ(expected->fileCount, 2);

  bool completed = false;
  long failures = 0;
  for (long budget = 0; budget < 100000 && !completed; ++budget) {
    ConfigParser parser;
    ASSERT_EQ(parser.LoadConfig(main.c_str(), 0), 1);
    testing::FailAllocation(budget, /*persisting=*/true);
    const ProductInfo* found = parser.FindProduct(SABLE_WIDE("B"));
    testing::StopFailingAllocations();
    completed = found != nullptr;
    failures += completed ? 0 : 1;
    const ProductInfo* again = parser.FindProduct(SABLE_WIDE("B"));
    ASSERT_NE(again, nullptr) << budget;
    if (completed) {
      ASSERT_EQ(again, found) << budget;
    }
    ASSERT_EQ(RecordBytes(*again), RecordBytes(*expected)) << budget;
    ASSERT_EQ(parser.GetProductCount(), 2) << budget;
    ASSERT_NE(parser.FindProduct(SABLE_WIDE("A")), nullptr) << budget;
  }
  EXPECT_TRUE(completed);
  // The record, its arrays, every special string and linked file, the scheme index.
  EXPECT_GT(failures, 8);
}

// A parse in blocks that runs out of memory part way leaves a tree that can be parsed over, also
// while open elements still hold the white space between their children as views into a block,
// which goes with the failed parse (the sanitizer build checks that nothing reads it after).
TEST(ConfigOutOfMemoryTest, EveryFailedAllocationOfAParseInBlocksLeavesATreeThatParsesAgain) {
  std::string bytes = "<root>\n";
  for (int i = 0; i < 40; ++i) bytes += "\t<item n='" + std::to_string(i) + "'>\n\t\t<leaf>x</leaf>\n\t</item>\n";
  bytes += "</root>\n";
  XmlNode expected;
  ASSERT_EQ(ParseConfigBytesInBlocks(bytes.data(), bytes.size(), expected, 200, 64, false), 1);
  const size_t expectedNodes = testing::CountNodes(expected);
  ASSERT_EQ(expectedNodes, 81u);

  bool completed = false;
  long failures = 0;
  for (long budget = 0; budget < 100000 && !completed; ++budget) {
    XmlNode root;
    testing::FailAllocation(budget, /*persisting=*/true);
    const int32_t result = ParseConfigBytesInBlocks(bytes.data(), bytes.size(), root, 200, 64, false);
    completed = !testing::AllocationFailed();
    testing::StopFailingAllocations();
    if (!completed) {
      ++failures;
      EXPECT_EQ(result, 0) << budget;
    }
    ASSERT_EQ(ParseConfigBytesInBlocks(bytes.data(), bytes.size(), root, 200, 64, false), 1) << budget;
    ASSERT_EQ(testing::CountNodes(root), expectedNodes) << budget;
  }
  EXPECT_TRUE(completed);
  EXPECT_GT(failures, 8);
}

}  // namespace
}  // namespace sable
