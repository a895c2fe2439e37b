// Two framework objects on two threads preparing files at once, and two parser objects asking for
// source files at once: what the process shares between them (the first parse error, the source
// file texts) is safe across threads. The linux-tsan preset is the judge.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/framework_object.h"
#include "platform/text_codec.h"
#include "sableframe/xml_config_parse.h"
#include "support/idle_rook_object.h"
#include "support/test_files.h"
#include "xml/xml_parse_context.h"

namespace sable {
namespace {

namespace fs = std::filesystem;
using testing::ModuleFolder;
using testing::ToWide;
using testing::WriteFile;

constexpr int kRounds = 20;

std::string Product(const std::string& name) {
  return "<Product name=\"" + name + "\"><SchemeName>One</SchemeName></Product>";
}

std::string Configuration(const std::string& products) {
  return "<Config><ProductList>" + products +
         "</ProductList><SchemeList><Scheme name=\"One\"><File><ID>Kernel</ID><Type>CODE</Type><Flag>1</Flag>"
         "<Block id=\"k\"><Base>0x1000</Base><Size>0x10</Size></Block></File></Scheme></SchemeList></Config>";
}

// Runs work(0) and work(1) on two threads that start together.
template <typename Work>
void OnTwoThreadsAtOnce(Work work) {
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int which = 0; which < 2; ++which) {
    threads.emplace_back([&, which] {
      ++ready;
      while (ready.load() < 2) std::this_thread::yield();
      work(which);
    });
  }
  for (std::thread& thread : threads) thread.join();
}

class ParallelPreparationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RemoveConfiguration();
    WriteFile(ModuleFolder() / "config" / "SableConfig.xml", Configuration(Product("Alpha")));
    WriteFile(dir_ / "kernel.bin", std::string(4096, 'K'));
    // Each object's PAC file is broken in a way of its own, so both parses record an error.
    WriteFile(dir_ / "pac0.xml", "<Config><ProductList></Product></Config>");
    WriteFile(dir_ / "pac1.xml", "<Config><ProductList><Product name=\"x\"/></ProductList></Confi>");
  }
  void TearDown() override { RemoveConfiguration(); }
  static void RemoveConfiguration() {
    std::error_code ignored;
    fs::remove_all(ModuleFolder() / "config", ignored);
  }

  testing::TempDir dir_;
};

TEST_F(ParallelPreparationTest, TwoObjectsPrepareAtOnceAndTheFirstErrorIsKept) {
  const WString kernel = ToWide(dir_ / "kernel.bin");
  const SableWChar* files[] = {kernel.c_str()};
  for (int round = 0; round < kRounds; ++round) {
    SableResult results[2] = {SABLE_S_OK, SABLE_S_OK};
    OnTwoThreadsAtOnce([&](int which) {
      FrameworkObject framework;
      const WString pac = ToWide(dir_ / ("pac" + std::to_string(which) + ".xml"));
      framework.SetProperty(kSablePropertyExtraConfig, pac.c_str());
      results[which] = framework.StartOperation(SABLE_WIDE("Alpha"), files, 1, 0, 0, which, 0, 0, 0);
    });
    EXPECT_EQ(results[0], SABLE_ERROR_PREPARE_FILES) << round;
    EXPECT_EQ(results[1], SABLE_ERROR_PREPARE_FILES) << round;
  }
  EXPECT_EQ(testing::IdleRookObject::Live(), 0);

  // The first error of the process is one of the two, kept whole.
  const XmlFirstParseError first = FirstParseError();
  EXPECT_TRUE(first.code == XmlParseError::kEndTagMismatch || first.code == XmlParseError::kElementNotClosed)
      << static_cast<int>(first.code);
  EXPECT_FALSE(first.text.empty());
}

TEST_F(ParallelPreparationTest, TwoParserObjectsShareSourceFileTextsSafely) {
  WriteFile(dir_ / "a" / "SableConfig.xml", Configuration(Product("A1") + Product("A2")));
  WriteFile(dir_ / "b" / "SableConfig.xml", Configuration(Product("B1")));
  const std::string expected[2] = {(dir_ / "a" / "SableConfig.xml").string(),
                                   (dir_ / "b" / "SableConfig.xml").string()};
  std::string seen[2];
  OnTwoThreadsAtOnce([&](int which) {
    XmlConfigParse* parser = nullptr;
    ASSERT_EQ(CreateXmlConfigParse(&parser), 1);
    const WString main = ToWide(dir_ / (which == 0 ? "a" : "b") / "SableConfig.xml");
    ASSERT_EQ(parser->LoadConfig(main.c_str(), 0), 1);
    const SableWChar* product = which == 0 ? SABLE_WIDE("A2") : SABLE_WIDE("B1");
    for (int i = 0; i < 200; ++i) {
      const SableWChar* text = parser->GetProductSourceFile(product);
      if (text == nullptr) break;
      seen[which] = WideToUtf8(text);
      if (seen[which] != expected[which]) break;
    }
    parser->Release();
  });
  EXPECT_EQ(fs::path(seen[0]), fs::path(expected[0]));
  EXPECT_EQ(fs::path(seen[1]), fs::path(expected[1]));
}

}  // namespace
}  // namespace sable
