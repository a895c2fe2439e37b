// File preparation: from the host's input files and the product's scheme to loaded descriptors.
#ifndef SABLE_FILEPREP_FILE_PREPARATION_H
#define SABLE_FILEPREP_FILE_PREPARATION_H

#include <cstdint>
#include <vector>

#include "fileprep/descriptor_list.h"
#include "log/log_file.h"
#include "platform/wide_text.h"
#include "sableframe/config_records.h"
#include "sableframe/operation_observer.h"

namespace sable {

// What one preparation reads from the framework object.
struct PreparationRequest {
  uint32_t port = 0;                               // the port being started
  WStringView productName;                         // product to find in the configuration
  const std::vector<WString>* inputFileNames = nullptr;  // the host's files, in its order
  WStringView extraConfigPath;                     // property 2: a PAC file read after the main one
  OperationObserver* observer = nullptr;           // the port's observer, or null
  BootAppend bootAppend;                           // appended behind boot images held as copies
};

// Reads the configuration beside this library, keeps the product's scheme files that take an
// input file (Flag other than 2) in schemeList, pairs them with the input files by position,
// lets the observer prepare each file or builds the descriptor itself, and loads every image.
// Gives 1 with descriptors filled (records and flags); 0 on failure after writing the
// failure's line to log, with every descriptor made so far released. An empty list of input
// files gives 1 at once without reading anything.
int32_t PrepareFiles(const PreparationRequest& request, std::vector<SchemeFile>& schemeList,
                     DescriptorList& descriptors, LogFile& log) noexcept;

// Fills d from scheme record scheme and the input file name at its position. chipSetting is 1
// when the product's chips are enabled and present.
void FillRookFileInfo(RookFileInfo* d, const SchemeFile& scheme, WStringView inputFileName, int32_t chipSetting);

}  // namespace sable

#endif  // SABLE_FILEPREP_FILE_PREPARATION_H
