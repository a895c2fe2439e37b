// Loads that run out of memory at every allocation in turn: the operation fails cleanly, the
// parser stays usable, and nothing is leaked or released twice (the sanitizer build checks).
#include <gtest/gtest.h>

#include "config/config_parser.h"
#include "config_documents.h"
#include "support/failing_allocator.h"
#include "support/test_files.h"

namespace sable {
namespace {

using testing::ConfigDocument;
using testing::ProductElement;
using testing::SchemeElement;
using testing::TempDir;
using testing::ToWide;
using testing::WriteFile;

TEST(ConfigOutOfMemoryTest, EveryFailedAllocationFailsTheLoadAndLeavesAUsableParser) {
  TempDir dir;
  const std::string sections =
      "<NVBackup backup=\"1\"><NVItem name=\"n\"><BackupFlag use=\"1\"><NVFlag name=\"f\"/></BackupFlag></NVItem>"
      "</NVBackup><Chips enable=\"1\"><ChipItem id=\"0x1\"/></Chips><SpecialStrings enable=\"1\"><SString>"
      "<LinkedFile id=\"l\"/></SString></SpecialStrings><Partitions><Partition id=\"p\"/></Partitions>";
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

}  // namespace
}  // namespace sable
