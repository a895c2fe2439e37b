// Operation start and stop through the recording RookPlatform: file preparation once, the
// calling order on the boot-mode objects, and what every failure leaves behind.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/prepare_observer.h"
#include "support/log_files.h"
#include "support/test_files.h"
#include "framework/framework_object.h"
#include "platform/local_time.h"
#include "platform/resource_probe.h"
#include "doubles/rook_recorder.h"

namespace sable {
namespace {

namespace fs = std::filesystem;
using sable::testing::LogIniPath;
using sable::testing::TodaysLogPath;
using sable::testing::WriteLogIni;
using sable::testing::ModuleFolder;
using sable::testing::PrepareAnswer;
using sable::testing::PrepareObserver;
using sable::testing::ToWide;
using sable::testing::WriteFile;
using Lines = std::vector<std::string>;

// Product Alpha's scheme keeps four files (the Flag 2 file takes no input); Chipped has the same
// scheme with chips enabled; Beta has a scheme of one file.
const char kConfiguration[] =
    "<?xml version=\"1.0\"?>\r\n"
    "<Config>\r\n"
    " <ProductList>\r\n"
    "  <Product name=\"Alpha\"><SchemeName>Five</SchemeName></Product>\r\n"
    "  <Product name=\"Chipped\"><SchemeName>Five</SchemeName>"
    "<Chips enable=\"1\"><ChipItem id=\"0x1\" name=\"c1\"/></Chips></Product>\r\n"
    "  <Product name=\"Beta\"><SchemeName>One</SchemeName></Product>\r\n"
    " </ProductList>\r\n"
    " <SchemeList>\r\n"
    "  <Scheme name=\"Five\">\r\n"
    "   <File><ID>FDL</ID><Type>FDL</Type><Flag>1</Flag><Block id=\"fdl\"><Base>0x1000</Base><Size>0x100</Size></Block></File>\r\n"
    "   <File><ID>BootImg</ID><Type>CODE</Type><Flag>1</Flag><Block id=\"boot\"><Base>0x2000</Base><Size>0x200</Size></Block></File>\r\n"
    "   <File><ID>Skipped</ID><Type>X</Type><Flag>2</Flag></File>\r\n"
    "   <File><ID>Kernel</ID><Type>CODE</Type><Flag>1</Flag><Block id=\"kernel\"><Base>0x3000</Base><Size>0x300</Size></Block></File>\r\n"
    "   <File><ID>EraseUser</ID><Type>EraseFlash</Type><Flag>0</Flag><Block id=\"user\"><Base>0x4000</Base><Size>0x400</Size></Block></File>\r\n"
    "  </Scheme>\r\n"
    "  <Scheme name=\"One\">\r\n"
    "   <File><ID>Kernel</ID><Type>CODE</Type><Flag>1</Flag><Block id=\"k\"><Base>0x8000</Base><Size>0x10</Size></Block></File>\r\n"
    "  </Scheme>\r\n"
    " </SchemeList>\r\n"
    "</Config>\r\n";

// Each test gets a fresh configuration, three input images and an empty recorder journal. Tests
// set properties and observers first, then call Start, then compare the journal, the descriptors
// and the log. Reading the log comes last, because LogMessages destroys the framework object.
class OperationControlTest : public ::testing::Test {
 protected:
  // The cleanup comes before the writes because a leftover ini file from an aborted run would turn
  // logging on, and a leftover SableConfig.xml beside the library could hide a missing one in the
  // config folder. The three images differ in size and fill byte, so a mix-up between them shows
  // in the descriptors.
  void SetUp() override {
    RemoveBesideLibrary();
    WriteFile(ConfigPath(), kConfiguration);
    WriteFile(inputs_ / "fdl.bin", std::string(300, 'F'));
    WriteFile(inputs_ / "boot.bin", std::string(5000, 'B'));
    WriteFile(inputs_ / "kernel.bin", std::string(70000, 'K'));
    RookRecorderReset(nullptr);
  }
  // The framework goes first: its port objects belong to the recorder, so they must be gone before
  // the recorder is reset, and its log must be closed before the log file is removed.
  void TearDown() override {
    framework_.reset();
    RookRecorderReset(nullptr);
    RemoveBesideLibrary();
  }

  // The ini file has to exist before the constructor runs, since the logging state is checked
  // straight after it. A failed ASSERT leaves just this helper, not the calling test.
  void CreateFramework(bool logging = false) {
    if (logging) {
      WriteLogIni();
    }
    framework_ = std::make_unique<FrameworkObject>();
    ASSERT_EQ(framework_->LoggingEnabled(), logging);
  }
  // Usable between CreateFramework and the next framework_.reset(). LogMessages does such a reset,
  // so calling this after it dereferences null.
  FrameworkObject& framework() { return *framework_; }

  // One name for each file of scheme "Five" that takes input, in scheme order; the Flag 2 file has
  // no entry. The last name belongs to the Flag 0 file, which loads no image, so it need not exist
  // on disk.
  std::vector<WString> AlphaFiles() const {
    return {ToWide(inputs_ / "fdl.bin"), ToWide(inputs_ / "boot.bin"), ToWide(inputs_ / "kernel.bin"),
            SABLE_WIDE("erase-region")};
  }

  // Starts with fixed numbers around the port, so that StartLine can check that each argument
  // arrives in its own place. The name pointers point into files and productName, which both
  // outlive the call. An empty list is passed as a null pointer with count 0, which StartOperation
  // accepts, unlike null with a count above 0.
  SableResult Start(uint32_t port, const char* product, const std::vector<WString>& files) {
    std::vector<const SableWChar*> names;
    for (const WString& file : files) names.push_back(file.c_str());
    const WString productName = AsciiToWide(product);
    return framework_->StartOperation(productName.c_str(), names.empty() ? nullptr : names.data(),
                                      static_cast<uint32_t>(names.size()), 11, 12, port, 13, 14, 15);
  }

  // Keeps the list's order, so comparing the result also checks where replaced or added
  // descriptors were put.
  std::vector<std::string> DescriptorIds() const {
    std::vector<std::string> ids;
    for (const auto& d : framework_->Descriptors().list) ids.push_back(WideToUtf8(d->id));
    return ids;
  }

  // Builds the journal line expected for a Start call; 11 to 15 are the numbers that the Start
  // helper passes. StartLine(2, 2, "FDL", 1) gives "#2 Start(1; FDL; 11 12 2 13 14 15)". A refused
  // call has " -> " and its result after that.
  static std::string StartLine(int object, uint32_t port, const std::string& ids, int count) {
    return "#" + std::to_string(object) + " Start(" + std::to_string(count) + "; " + ids + "; 11 12 " +
           std::to_string(port) + " 13 14 15)";
  }

  // The log's messages (time stamps dropped); banners stay as "BANNER".
  Lines LogMessages() {
    // Destroying the framework closes the log, so the file is complete when it is read. Everything
    // that needs the framework must be checked before this call.
    framework_.reset();
    Lines messages;
    std::ifstream in(TodaysLogPath());
    for (std::string line; std::getline(in, line);) {
      // The banner test has to come before the cut: dropping the first 10 characters would also
      // drop the "=====" that identifies a banner. A line of 10 characters or fewer is kept whole,
      // as substr(10) would leave nothing of it or throw.
      if (line.rfind("=====", 0) == 0) messages.push_back("BANNER");
      else messages.push_back(line.size() > 10 ? line.substr(10) : line);
    }
    return messages;
  }

  static fs::path ConfigPath() { return ModuleFolder() / "config" / "SableConfig.xml"; }
  // Removes both places where the main file may lie, as one test moves it out of the config
  // folder. The error_code overloads keep a missing file from throwing, which is the normal case
  // on a first run.
  static void RemoveBesideLibrary() {
    std::error_code ignored;
    fs::remove(LogIniPath(), ignored);
    fs::remove(TodaysLogPath(), ignored);
    fs::remove_all(ModuleFolder() / "config", ignored);
    fs::remove(ModuleFolder() / "SableConfig.xml", ignored);
  }

  // Members are destroyed in reverse order, so observer_ would go before framework_, which was
  // given its address. TearDown therefore resets framework_ explicitly. The folder is destroyed
  // last, after the framework has let go of the images in it.
  sable::testing::TempDir inputs_;
  std::unique_ptr<FrameworkObject> framework_;
  PrepareObserver observer_;
};

// Compares the whole journal, so an added, missing or moved call fails the test. Properties 1 and
// 3 are applied before Start and property 0 after it, whatever order they were set in; property 2
// is not set and leaves no line.
TEST_F(OperationControlTest, FirstStartPreparesAndConfiguresInOrder) {
  CreateFramework();
  // Properties 0, 1 and 3 are passed as pointers to 32-bit integers, while property 4 below is
  // text. The three values differ so that a swapped property shows in the journal.
  const int32_t p0 = 40, p1 = 41, p3 = 43;
  framework().SetProperty(0, &p0);
  framework().SetProperty(1, &p1);
  framework().SetProperty(3, &p3);
  framework().SetProperty(4, SABLE_WIDE("8192"));
  ASSERT_EQ(framework().SubscribeOperationObserver(3, &observer_, 0), SABLE_S_OK);

  ASSERT_EQ(Start(3, "Alpha", AlphaFiles()), SABLE_S_OK);
  EXPECT_TRUE(framework().FilesPrepared());
  EXPECT_EQ(RookRecorderLines(), (Lines{
      "CreateRookObject -> #1",
      "#1 Subscribe(" + RookRecorderObserverName(&observer_) + ", 0, cookie=3) -> 0, cookie=3",
      "#1 ApplyProperty1(41)",
      "#1 ApplyProperty3(43)",
      "#1 SetTextValue(0, PRODUCT, Alpha)",
      "#1 ResolveProperty4(8192) -> 8192",
      StartLine(1, 3, "FDL,BootImg,Kernel,EraseUser", 4),
      "#1 ApplyProperty0(40)",
  }));
  // The observer is asked once per input name, in input order, and then once more with no file,
  // which it records as "(final)".
  EXPECT_EQ(observer_.calls, (Lines{WideToUtf8(AlphaFiles()[0]), WideToUtf8(AlphaFiles()[1]),
                                    WideToUtf8(AlphaFiles()[2]), "erase-region", "(final)"}));
  // Four ids for five calls: the final call belongs to no scheme file, and the Flag 2 file is not
  // offered to the observer.
  EXPECT_EQ(observer_.schemeIds, (Lines{"FDL", "BootImg", "Kernel", "EraseUser"}));
  // GetProperty hands out a pointer into the framework's own storage. The test keeps it and reads
  // the new value through it after the second start, so that address must stay the same between
  // starts.
  void* property5 = nullptr;
  ASSERT_EQ(framework().GetProperty(5, &property5), SABLE_S_OK);
  EXPECT_EQ(*static_cast<int32_t*>(property5), 8192);

  // Images are loaded; the Flag 0 file keeps its region and no image.
  const auto& list = framework().Descriptors().list;
  ASSERT_EQ(list.size(), 4u);
  // Sizes of loaded images come from the files on disk and not from the configuration: fdl.bin has
  // 300 bytes, while its block says 0x100.
  EXPECT_EQ(list[0]->imageSize, 300u);
  EXPECT_EQ(list[0]->loadRequest, 0);
  EXPECT_EQ(std::string(static_cast<const char*>(list[0]->image), 300), std::string(300, 'F'));
  EXPECT_EQ(list[1]->privateCopy, 1);  // a boot image is copied
  // The copied boot image is 4096 bytes longer than its file, 9096 in total. The 8192 that
  // property 4 resolved to does not enter this size.
  EXPECT_EQ(list[1]->imageSize, 5000u + 4096u);
  EXPECT_EQ(list[3]->image, nullptr);
  // For a file without an image the region comes from the Size element of its block in the
  // configuration.
  EXPECT_EQ(list[3]->regionSize, 0x400u);
  // The flags run parallel to the descriptor list and repeat the Flag values of the scheme, so
  // both have four entries and the Flag 2 file is in neither.
  EXPECT_EQ(framework().Descriptors().flags, (std::vector<int32_t>{1, 1, 1, 0}));

  // With property 4 empty again, property 5 returns to 4096 and nothing is resolved.
  framework().SetProperty(4, SABLE_WIDE(""));
  // Without clearing, the search below would find the ResolveProperty4 line of the first start.
  RookRecorderClearJournal();
  // The empty file list does no harm here, because the files are already prepared and the
  // arguments are not used again.
  ASSERT_EQ(Start(4, "ignored", {}), SABLE_S_OK);
  EXPECT_EQ(*static_cast<int32_t*>(property5), 4096);
  for (const std::string& line : RookRecorderLines()) EXPECT_EQ(line.find("ResolveProperty4"), std::string::npos);
}

// "NoSuchProduct" with a single name would fail a preparation, so success on port 2 shows that
// none took place. Port 2 gets its own boot-mode object, but the descriptors and the product name
// come from the first start.
TEST_F(OperationControlTest, LaterPortsReuseTheDescriptorsAndIgnoreTheirArguments) {
  CreateFramework();
  ASSERT_EQ(Start(1, "Alpha", AlphaFiles()), SABLE_S_OK);
  ASSERT_EQ(Start(2, "NoSuchProduct", {SABLE_WIDE("x")}), SABLE_S_OK);
  const Lines lines = RookRecorderLines();
  ASSERT_FALSE(lines.empty());
  // Property 0 was not set, yet it is still applied after Start, with the value 0.
  EXPECT_EQ(lines.back(), "#2 ApplyProperty0(0)");
  EXPECT_NE(std::find(lines.begin(), lines.end(), StartLine(2, 2, "FDL,BootImg,Kernel,EraseUser", 4)), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "#2 SetTextValue(0, PRODUCT, Alpha)"), lines.end());
}

// Zero names count as a successful preparation with an empty descriptor list. That state sticks:
// port 2 brings real files, but they are ignored and its object receives no Start either. Both
// calls still return success, so a caller can't tell this case from the result.
TEST_F(OperationControlTest, NoInputFilesPreparesNothingAndStartsNothing) {
  fs::remove_all(ModuleFolder() / "config");  // no configuration is needed for that
  CreateFramework();
  EXPECT_EQ(Start(1, "Alpha", {}), SABLE_S_OK);
  EXPECT_TRUE(framework().FilesPrepared());
  EXPECT_EQ(Start(2, "Alpha", AlphaFiles()), SABLE_S_OK);
  EXPECT_EQ(RookRecorderLines(), (Lines{"CreateRookObject -> #1", "CreateRookObject -> #2"}));
}

TEST_F(OperationControlTest, MainFileBesideTheLibraryWhenTheConfigFolderLacksIt) {
  // Moved and not copied, so the file beside the library is the only one that can be found.
  fs::rename(ConfigPath(), ModuleFolder() / "SableConfig.xml");
  CreateFramework();
  EXPECT_EQ(Start(1, "Alpha", AlphaFiles()), SABLE_S_OK);
  EXPECT_EQ(DescriptorIds(), (Lines{"FDL", "BootImg", "Kernel", "EraseUser"}));
}

// Compared with the whole log message, so the trailing space is part of the expected text.
const char kMismatch[] =
    "The number of input files not match the number of files in xml config minusing the omitting files ";

// One row of the table below. The numbers of an answer are the observer's result, whether it
// provides descriptors, and how many; an optional text is the prefix of their ids, "OBS" when
// absent. {0, 1, 3} thus yields OBS0, OBS1 and OBS2. For a failing row, ids stays empty.
struct PairingCase {
  const char* name;
  std::vector<int> files;           // positions of AlphaFiles, -1 for "omit", 9 for an extra name
  std::map<std::string, PrepareAnswer> answers;  // by input file position ("0".."3") or "(final)"
  SableResult result;
  Lines ids;                        // descriptor ids afterwards
  Lines log;                        // log messages after the banner
};

// Inherits the fixture as well as the parameter interface, so each row runs with its own
// configuration, framework and observer.
class PairingTest : public OperationControlTest, public ::testing::WithParamInterface<PairingCase> {};

TEST_P(PairingTest, PairsInputFilesWithTheSchemeAndTheObserversAnswers) {
  const PairingCase& c = GetParam();
  CreateFramework(true);
  std::vector<WString> files;
  // Position 9 stands for a name with no file behind it. That is enough for its row, since the
  // count of names is refused and no load failure is logged.
  for (int position : c.files) {
    files.push_back(position < 0 ? WString(SABLE_WIDE("omit")) : position == 9 ? WString(SABLE_WIDE("extra"))
                                                                              : AlphaFiles()[position]);
  }
  // The observer looks its answers up by full file name, so a position key such as "1" is turned
  // into the path of boot.bin. "(final)" is already the key of the last call and stays as it is;
  // passing it to stoi would throw.
  for (const auto& [key, answer] : c.answers) {
    observer_.answers[key == "(final)" ? key : WideToUtf8(AlphaFiles()[std::stoi(key)])] = answer;
  }
  ASSERT_EQ(framework().SubscribeOperationObserver(1, &observer_, 0), SABLE_S_OK);
  EXPECT_EQ(Start(1, "Alpha", files), c.result);
  // A failed preparation must not mark the files as prepared, or the next start would run with an
  // empty list.
  EXPECT_EQ(framework().FilesPrepared(), c.result == SABLE_S_OK);
  EXPECT_EQ(DescriptorIds(), c.ids);
  if (c.result != SABLE_S_OK) {
    EXPECT_TRUE(framework().Descriptors().list.empty()) << "a failure keeps no descriptor";
    EXPECT_TRUE(framework().Descriptors().flags.empty());
  }
  // The two port lines come before whatever the row logs, because the port object is created and
  // subscribed before the files are prepared. They therefore appear in the failing rows too.
  Lines expected{"BANNER", "[PORT:1] Subscribe Operation Observer succeed.", "[PORT:1] Register BootModeObj succeed."};
  expected.insert(expected.end(), c.log.begin(), c.log.end());
  EXPECT_EQ(LogMessages(), expected);
}

// "omit" counts as a name: {0, 1, -1, 3} has four names for four files and passes, then loses
// Kernel, whereas three names are refused. Provided descriptors take the place of the file they
// were asked for: three for BootImg make 4 - 1 + 3 = 6. Those of the final call go to the end,
// also giving 6. A count of 51 is handled like a negative result, and both discard the whole list.
// The row names become test names, so they must be unique and consist of letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, PairingTest, ::testing::Values(
    PairingCase{"AllFour", {0, 1, 2, 3}, {}, SABLE_S_OK, {"FDL", "BootImg", "Kernel", "EraseUser"}, {}},
    PairingCase{"FiveNamesForFourFiles", {0, 1, 2, 3, 9}, {}, SABLE_ERROR_PREPARE_FILES, {}, {kMismatch}},
    PairingCase{"ThreeNames", {0, 1, 2}, {}, SABLE_ERROR_PREPARE_FILES, {}, {kMismatch}},
    PairingCase{"OmitHoldsAPosition", {0, 1, -1, 3}, {}, SABLE_S_OK, {"FDL", "BootImg", "EraseUser"}, {}},
    PairingCase{"ProvidedNoneRemovesTheFile", {0, 1, 2, 3}, {{"1", {0, 1, 0}}}, SABLE_S_OK,
                {"FDL", "Kernel", "EraseUser"}, {}},
    PairingCase{"ProvidedOneReplacesIt", {0, 1, 2, 3}, {{"1", {0, 1, 1}}}, SABLE_S_OK,
                {"FDL", "OBS0", "Kernel", "EraseUser"}, {}},
    PairingCase{"ProvidedThreeStandInItsPlace", {0, 1, 2, 3}, {{"1", {0, 1, 3}}}, SABLE_S_OK,
                {"FDL", "OBS0", "OBS1", "OBS2", "Kernel", "EraseUser"}, {}},
    PairingCase{"CountWithoutProvidedIsIgnored", {0, 1, 2, 3}, {{"1", {0, 0, 3}}}, SABLE_S_OK,
                {"FDL", "BootImg", "Kernel", "EraseUser"}, {}},
    PairingCase{"ProvidedMoreThanTheBufferHolds", {0, 1, 2, 3}, {{"1", {0, 1, 51}}}, SABLE_ERROR_PREPARE_FILES, {},
                {"OnFilePrepare: Failed", " "}},
    PairingCase{"NegativeResultForAFile", {0, 1, 2, 3}, {{"2", {-5, 0, 0}}}, SABLE_ERROR_PREPARE_FILES, {},
                {"OnFilePrepare: Failed", " "}},
    PairingCase{"FinalCallAddsAtTheEnd", {0, 1, 2, 3}, {{"(final)", {0, 1, 2, "END"}}}, SABLE_S_OK,
                {"FDL", "BootImg", "Kernel", "EraseUser", "END0", "END1"}, {}},
    PairingCase{"NegativeFinalCall", {0, 1, 2, 3}, {{"(final)", {-1, 1, 2, "END"}}}, SABLE_ERROR_PREPARE_FILES, {},
                {"OnFilePrepare: Failed", " "}}),
    [](const ::testing::TestParamInfo<PairingCase>& row) { return std::string(row.param.name); });

// The observer replaces the first file with one descriptor of its own, so list[0] is that
// descriptor and its reserved field has to pass through the preparation unchanged.
TEST_F(OperationControlTest, ObserversDescriptorsReachStartWithTheirReservedField) {
  CreateFramework();
  observer_.answers[WideToUtf8(AlphaFiles()[0])] = PrepareAnswer{0, 1, 1};
  ASSERT_EQ(framework().SubscribeOperationObserver(1, &observer_, 0), SABLE_S_OK);
  ASSERT_EQ(Start(1, "Alpha", AlphaFiles()), SABLE_S_OK);
  EXPECT_EQ(framework().Descriptors().list[0]->reserved, 0xA5A5u);
  // The replaced FDL file has Flag 1 in the scheme. A provided descriptor does not take over that
  // flag and gets 0.
  EXPECT_EQ(framework().Descriptors().flags[0], 0);
}

// Observers are looked up by the port being started. The one on port 2 is not asked about port 1's
// files, neither per file nor at the end, and the scheme's four files are used as they are.
TEST_F(OperationControlTest, WithoutAnObserverTheFinalCallIsNotMade) {
  CreateFramework();
  ASSERT_EQ(framework().SubscribeOperationObserver(2, &observer_, 0), SABLE_S_OK);
  ASSERT_EQ(Start(1, "Alpha", AlphaFiles()), SABLE_S_OK);  // port 1 has none
  EXPECT_TRUE(observer_.calls.empty());
  EXPECT_EQ(DescriptorIds().size(), 4u);
}

// "Chipped" uses the same scheme and files as "Alpha", so the chip setting alone accounts for the
// copied Kernel image.
TEST_F(OperationControlTest, ChipSettingMakesEveryImageButTheLoadersAPrivateCopy) {
  CreateFramework();
  ASSERT_EQ(Start(1, "Chipped", AlphaFiles()), SABLE_S_OK);
  const auto& list = framework().Descriptors().list;
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0]->privateCopy, 0);  // FDL stays mapped
  EXPECT_EQ(list[1]->privateCopy, 1);
  EXPECT_EQ(list[2]->privateCopy, 1);
  EXPECT_EQ(list[3]->privateCopy, 0);  // Flag 0: no image at all
  // A private copy does not keep its file open.
  EXPECT_EQ(list[2]->fileHandle, nullptr);
}

// The kernel is the third file, so two images are already loaded when it fails. The check looks at
// fdl.bin because that image is mapped and not copied, so a missed release would leave the file
// open.
TEST_F(OperationControlTest, AnImageThatCannotBeLoadedReleasesTheOnesBeforeIt) {
  CreateFramework(true);
  fs::remove(inputs_ / "kernel.bin");
  EXPECT_EQ(Start(1, "Alpha", AlphaFiles()), SABLE_ERROR_PREPARE_FILES);
  EXPECT_TRUE(framework().Descriptors().list.empty());
  EXPECT_FALSE(IsFileHeldOpen(ToWide(inputs_ / "fdl.bin")));
  const Lines log = LogMessages();
  // The message names the file by its scheme id, not by its path.
  EXPECT_EQ(log.back(), "Load RookFile[Kernel] failed");
}

// A failed preparation leaves the framework usable: the second start on the same port reads its
// arguments afresh. After a successful one, the new product name would have been ignored.
TEST_F(OperationControlTest, AFailedRunIsFollowedByARunWithAnotherProduct) {
  CreateFramework(true);
  EXPECT_EQ(Start(1, "Nope", AlphaFiles()), SABLE_ERROR_PREPARE_FILES);
  EXPECT_FALSE(framework().FilesPrepared());
  EXPECT_EQ(Start(1, "Beta", {ToWide(inputs_ / "kernel.bin")}), SABLE_S_OK);
  EXPECT_EQ(DescriptorIds(), (Lines{"Kernel"}));
  const Lines log = LogMessages();
  EXPECT_NE(std::find(log.begin(), log.end(), "Not found product configure!"), log.end());
}

TEST_F(OperationControlTest, MissingConfigurationFailsThePreparation) {
  fs::remove_all(ModuleFolder() / "config");
  CreateFramework(true);
  EXPECT_EQ(Start(1, "Alpha", AlphaFiles()), SABLE_ERROR_PREPARE_FILES);
  const Lines log = LogMessages();
  EXPECT_EQ(log.back(), "Read \"SableConfig.xml\" file failed!");
}

TEST_F(OperationControlTest, AnInputNameTooLongForTheDescriptorFailsThePreparation) {
  CreateFramework(true);
  std::vector<WString> files = AlphaFiles();
  // One character above the limit of 259. The index in the expected message counts from zero, so
  // it names the third file.
  files[2] = WString(260, u'k');
  EXPECT_EQ(Start(1, "Alpha", files), SABLE_ERROR_PREPARE_FILES);
  EXPECT_TRUE(framework().Descriptors().list.empty());
  const Lines log = LogMessages();
  EXPECT_EQ(log.back(), "Input file name[2] is too long, at most 259 characters");
}

// Calls StartOperation directly, because the Start helper cannot pass a null list with a count
// above 0. A null entry inside a valid list is refused in the same way, and neither call marks the
// files as prepared.
TEST_F(OperationControlTest, NullFileListIsRefused) {
  CreateFramework();
  const SableWChar* names[] = {SABLE_WIDE("a"), nullptr};
  EXPECT_EQ(framework().StartOperation(SABLE_WIDE("Alpha"), nullptr, 2, 0, 0, 1, 0, 0, 0), SABLE_E_POINTER);
  EXPECT_EQ(framework().StartOperation(SABLE_WIDE("Alpha"), names, 2, 0, 0, 1, 0, 0, 0), SABLE_E_POINTER);
  EXPECT_FALSE(framework().FilesPrepared());
}

// The second stop returns success without reaching the object, so the journal holds one Stop
// followed by one Unsubscribe. The cookie is 5 because the recorder left the variable at the port
// number it was given.
TEST_F(OperationControlTest, StopOperationStopsOncePerStart) {
  CreateFramework();
  ASSERT_EQ(framework().SubscribeOperationObserver(5, &observer_, 0), SABLE_S_OK);
  ASSERT_EQ(Start(5, "Alpha", AlphaFiles()), SABLE_S_OK);
  RookRecorderClearJournal();
  EXPECT_EQ(framework().StopOperation(5), SABLE_S_OK);
  EXPECT_EQ(framework().StopOperation(5), SABLE_S_OK);
  EXPECT_EQ(framework().StopOperation(99), 1);  // never started: nothing to call
  EXPECT_EQ(RookRecorderLines(), (Lines{"#1 Stop", "#1 Unsubscribe(5)"}));
}

// Port 1 is stopped beforehand to show that EndOperations does not skip it: after the journal is
// cleared, "#1 Stop" appears again. Unsubscribe gets cookie 0 since neither port had an observer.
TEST_F(OperationControlTest, EndOperationsReleasesEveryPortAndTheNextStartPreparesAgain) {
  CreateFramework(true);
  ASSERT_EQ(Start(1, "Alpha", AlphaFiles()), SABLE_S_OK);
  ASSERT_EQ(Start(2, "Alpha", AlphaFiles()), SABLE_S_OK);
  ASSERT_EQ(framework().StopOperation(1), SABLE_S_OK);
  RookRecorderClearJournal();
  EXPECT_EQ(framework().EndOperations(), SABLE_S_OK);
  Lines lines = RookRecorderLines();
  std::sort(lines.begin(), lines.end());  // the map's order is its own
  EXPECT_EQ(lines, (Lines{"#1 Stop", "#1 Unsubscribe(0)", "#2 Stop", "#2 Unsubscribe(0)", "ReleaseRookObject #1",
                          "ReleaseRookObject #2"}));
  EXPECT_FALSE(framework().FilesPrepared());
  EXPECT_TRUE(framework().Descriptors().list.empty());
  // Checked while the framework still exists, so it is EndOperations that released the mapped
  // image and not the destructor.
  EXPECT_FALSE(IsFileHeldOpen(ToWide(inputs_ / "fdl.bin")));
  PortRecord* record = nullptr;
  EXPECT_EQ(framework().GetPortRecord(1, &record), SABLE_S_OK);
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(framework().EndOperations(), SABLE_S_OK);  // on nothing

  RookRecorderClearJournal();
  ASSERT_EQ(Start(1, "Beta", {ToWide(inputs_ / "kernel.bin")}), SABLE_S_OK);
  // The recorder goes on counting, so #3 proves that port 1 got a new object instead of the
  // released #1.
  EXPECT_EQ(RookRecorderLines().front(), "CreateRookObject -> #3");
  EXPECT_EQ(DescriptorIds(), (Lines{"Kernel"}));
  // The first banner comes from creating the framework. The second shows that the start after
  // EndOperations opened the closed log again.
  const Lines log = LogMessages();
  EXPECT_EQ(std::count(log.begin(), log.end(), "BANNER"), 2);  // the log was opened again
}

// Follows a start through three points of failure: creating the object, subscribing the observer,
// and Start itself. The later the failure, the more remains: no record, then a record without
// prepared files, then both.
TEST_F(OperationControlTest, StartFailuresLeaveWhatTheirResultSays) {
  CreateFramework();
  ASSERT_EQ(framework().SubscribeOperationObserver(1, &observer_, 0), SABLE_S_OK);
  PortRecord* record = nullptr;

  RookRecorderScript script{};
  script.createFails = 1;
  RookRecorderSetScript(&script);
  EXPECT_EQ(Start(1, "Alpha", AlphaFiles()), SABLE_ERROR_CREATE_PORT_OBJECT);
  framework().GetPortRecord(1, &record);
  EXPECT_EQ(record, nullptr);

  // A zeroed script makes all steps succeed again, so just the subscription fails. The port has no
  // record yet, and this start creates one before it is refused.
  script = RookRecorderScript{};
  script.subscribeResult = -7;
  RookRecorderSetScript(&script);
  EXPECT_EQ(Start(1, "Alpha", AlphaFiles()), SABLE_ERROR_SUBSCRIBE_OBSERVER);
  framework().GetPortRecord(1, &record);
  ASSERT_NE(record, nullptr);
  EXPECT_FALSE(framework().FilesPrepared());

  // A refused Start ends the subscription and leaves the port stoppable again.
  script = RookRecorderScript{};
  script.startResult = -3;
  // The old framework must be destroyed before the recorder is reset. The reset also restarts the
  // numbering, which is why the new object is #1 again, and the new framework needs the observer
  // subscribed anew.
  framework_.reset();
  RookRecorderReset(&script);
  CreateFramework();
  ASSERT_EQ(framework().SubscribeOperationObserver(1, &observer_, 0), SABLE_S_OK);
  // The result of the boot-mode object reaches the caller unchanged and is not mapped to one of
  // the framework's own error codes.
  EXPECT_EQ(Start(1, "Alpha", AlphaFiles()), -3);
  const Lines lines = RookRecorderLines();
  ASSERT_GE(lines.size(), 2u);
  // Start and Unsubscribe are the last two lines, so property 0 is not applied after a refused
  // Start.
  EXPECT_EQ(lines[lines.size() - 2], StartLine(1, 1, "FDL,BootImg,Kernel,EraseUser", 4) + " -> -3");
  EXPECT_EQ(lines.back(), "#1 Unsubscribe(1)");
  framework().GetPortRecord(1, &record);
  EXPECT_EQ(record->stopped, 0u);
  // The preparation itself succeeded, so a retry reuses the descriptors and ignores its file
  // arguments.
  EXPECT_TRUE(framework().FilesPrepared());
}

}  // namespace
}  // namespace sable
