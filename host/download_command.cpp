// sable download: one product to many ports, the way a production host drives the library.
#include <system_error>

#include "host/commands.h"
#include "host/config_session.h"
#include "host/download_session.h"
#include "host/host_text.h"

namespace sable::host {
namespace {

constexpr size_t kFilePathField = 260;  // RookFileInfo's file path holds 259 characters

constexpr uint64_t kLargestImage = 0xFFFFFFFFull;

// The bytes the file's first block holds, or 0 when it has none or its size is unknown.
uint64_t BlockRoom(const SchemeFile& file) { return file.blockCount > 0 ? file.blocks[0].Size : 0; }

bool IsBootImageId(const std::string& id) { return EqualsIgnoringCase(id, "BootImg") || EqualsIgnoringCase(id, "Boot"); }

std::string ExpectedInputs(const std::vector<const SchemeFile*>& files) {
  std::string list;
  for (size_t i = 0; i < files.size(); ++i) {
    if (i > 0) list += ", ";
    list += std::to_string(i + 1) + " " + FieldText(files[i]->ID) + (files[i]->Flag == 0 ? " (erase, any name)" : "");
  }
  return list;
}

}  // namespace

int BuildDownloadPlan(const DownloadOptions& options, DownloadPlan& plan) {
  std::string error;
  if (!ParsePortList(options.ports, plan.ports, error)) {
    PrintError(error);
    return kExitUsage;
  }
  plan.product = options.product;
  plan.pac = options.pac.empty() ? fs::path() : UserPath(options.pac);
  plan.verify = options.verify;
  plan.timeout = options.timeout;
  plan.retry = options.retry;
  plan.json = options.json;

  // The library reads the configuration beside itself; reading the same one here lets the
  // host name a wrong product or file count before anything starts.
  const fs::path config = DefaultConfigPath();
  if (!options.config.empty()) {
    std::error_code same;
    if (!fs::equivalent(UserPath(options.config), config, same)) {
      PrintError("--config " + Quoted(options.config) + ": the library downloads only with its own configuration, " +
                 Quoted(PathText(config)) + "; copy the file there, or give it as a PAC file with --pac " +
                 "(its products are then named PAC_<name>)");
      return kExitUsage;
    }
  }
  ConfigSession session;
  if (!session.Load(config, plan.pac, error)) {
    PrintError(error);
    return kExitFailed;
  }
  const ProductInfo* product = session.Find(options.product);
  if (product == nullptr) {
    PrintError(UnknownProductMessage(session, options.product, config));
    return kExitUsage;
  }
  const std::vector<const SchemeFile*> scheme = InputSchemeFiles(*product);
  if (product->fileCount == 0) {
    const std::string missing = MissingSchemeMessage(config, plan.pac, options.product);
    PrintError(missing.empty() ? "product " + Quoted(options.product) + " has no scheme files: there is nothing to "
                                 "download; see it with: sable show " + Quoted(options.product)
                               : missing);
    return kExitUsage;
  }
  if (options.files.size() != scheme.size()) {
    PrintError("product " + Quoted(options.product) + " takes " + std::to_string(scheme.size()) + " input files, " +
               std::to_string(options.files.size()) + " given; give them in this order: " + ExpectedInputs(scheme) +
               "; write OMIT for a file to leave out");
    return kExitUsage;
  }
  uint32_t index = 0;
  for (size_t i = 0; i < scheme.size(); ++i) {
    const SchemeFile& file = *scheme[i];
    const std::string& argument = options.files[i];
    const std::string what = "input file " + std::to_string(i + 1) + " (" + FieldText(file.ID) + ") " + Quoted(argument);
    if (EqualsIgnoringCase(argument, "OMIT")) {
      plan.inputs.push_back(argument);
      continue;
    }
    ExpectedFile expected;
    expected.index = index++;
    expected.id = FieldText(file.ID);
    expected.hasImage = file.Flag != 0;
    expected.regionSize = file.blocks[0].Size;
    if (!expected.hasImage) {
      // Nothing is read for a region that is erased: the name only travels in the descriptor.
      plan.inputs.push_back(argument);
    } else {
      expected.input = UserPath(argument);
      std::error_code sizeError;
      const uintmax_t size = fs::file_size(expected.input, sizeError);
      if (!IsRegularFile(expected.input) || sizeError) {
        PrintError(what + WhyNotAFile(expected.input));
        return kExitUsage;
      }
      if (size == 0) {
        PrintError(what + " is empty: the library cannot map a file of 0 bytes");
        return kExitUsage;
      }
      // The library's descriptors hold sizes and offsets of 32 bits.
      if (size > kLargestImage) {
        PrintError(what + " holds " + std::to_string(size) + " bytes (" + FormatBytes(size) +
                   "): the library takes images of at most 4 GiB");
        return kExitUsage;
      }
      // A device writes a block no further than its end: a larger image would run into the next
      // region.
      const uint64_t room = BlockRoom(file);
      if (room != 0 && size > room) {
        PrintError(what + " holds " + std::to_string(size) + " bytes (" + FormatBytes(size) + "), more than its block " +
                   Quoted(FieldText(file.blocks[0].id)) + " of " + std::to_string(room) + " bytes (" +
                   FormatBytes(room) + "): the device would write past the block's end; give the right image, or "
                   "correct the block's Size");
        return kExitUsage;
      }
      // A boot image goes to the device with room for appended data behind it, 4096 zero bytes
      // when the host appends none.
      if (IsBootImageId(expected.id)) expected.padding = 4096;
      plan.inputs.push_back(PathText(expected.input));
    }
    if (Widen(plan.inputs.back()).size() >= kFilePathField) {
      PrintError(what + ": its path is longer than the 259 characters a descriptor holds; move it to a shorter path");
      return kExitFailed;
    }
    plan.expected.push_back(expected);
  }
  if (plan.expected.empty()) {
    PrintError("every input file is OMIT: there is nothing to download");
    return kExitUsage;
  }
  return kExitOk;
}

int RunDownload(const DownloadOptions& options) {
  DownloadPlan plan;
  const int status = BuildDownloadPlan(options, plan);
  return status == kExitOk ? RunDownloadPlan(plan) : status;
}

}  // namespace sable::host
