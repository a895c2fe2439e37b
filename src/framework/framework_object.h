// The framework object behind SableFramework: properties, port registry, start and stop.
#ifndef SABLE_FRAMEWORK_FRAMEWORK_OBJECT_H
#define SABLE_FRAMEWORK_FRAMEWORK_OBJECT_H

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "fileprep/descriptor_list.h"
#include "log/log_file.h"
#include "platform/lock.h"
#include "platform/wide_text.h"
#include "sableframe/config_records.h"
#include "sableframe/operation_observer.h"
#include "sableframe/port_record.h"
#include "sableframe/rook_object.h"
#include "sableframe/sable_framework.h"

namespace sable {

constexpr int32_t kDefaultProperty5 = 4096;

class FrameworkObject final : public SableFramework {
 public:
  FrameworkObject();
  ~FrameworkObject();
  FrameworkObject(const FrameworkObject&) = delete;
  FrameworkObject& operator=(const FrameworkObject&) = delete;

  SABLE_IMPLEMENT_SLOT0(FrameworkObject)

  SableResult StartOperation(const SableWChar* productName, const SableWChar* const* fileNames,
                             uint32_t fileCount, int32_t value1, int32_t value2, uint32_t port,
                             int32_t value3, int32_t value4, int32_t value5) noexcept override;
  SableResult EndOperations() noexcept override;
  SableResult StopOperation(uint32_t port) noexcept override;
  SableResult GetPortRecord(uint32_t port, PortRecord** out) noexcept override;
  SableResult Reserved1(int32_t value) noexcept override;
  SableResult Reserved2(int32_t value) noexcept override;
  SableResult SubscribeOperationObserver(uint32_t port, OperationObserver* observer,
                                         int32_t reserved) noexcept override;
  SableResult UnsubscribeOperationObserver(uint32_t port) noexcept override;
  SableResult SetProperty(uint32_t id, const void* value) noexcept override;
  SableResult GetProperty(uint32_t id, void** out) noexcept override;
  SableResult ForwardToPortA(uint32_t port, int32_t value) noexcept override;
  SableResult ForwardToPortB(uint32_t port, int32_t value) noexcept override;
  SableResult Release() noexcept override;
  SableResult SetBootAppendData(const void* control, const void* data, uint32_t length) noexcept override;

  // Read-only views for tests and for the steps below.
  bool LoggingEnabled() const { return loggingEnabled_ != 0; }
  bool FilesPrepared() const { return filesPrepared_ != 0; }
  const DescriptorList& Descriptors() const { return descriptors_; }

 private:
  // Unit tests reach the private steps through this one type; nothing else is a friend.
  friend struct FrameworkObjectSteps;

  // Port registry steps run by StartOperation; each gives true on success.
  bool RegisterPortObject(uint32_t port);
  bool SubscribePortObserver(uint32_t port);
  bool UnsubscribePortObserver(uint32_t port);
  // The port's record (or null), looked up through the object's own table; see port_registry.cpp.
  PortRecord* PortRecordThroughTable(uint32_t port) noexcept;
  // Configures the current record's boot-mode object and starts it.
  SableResult ConfigureAndStart(int32_t value1, int32_t value2, uint32_t port, int32_t value3,
                                int32_t value4, int32_t value5);
  // Writes the line of pattern and arguments (LogFile::Write) when logging is enabled and the log
  // is open; never throws.
  template <typename... Arguments>
  void LogLine(std::string_view pattern, const Arguments&... arguments) noexcept {
    if (loggingEnabled_ && log_.IsOpen()) log_.Write(pattern, arguments...);
  }

  BootAppend bootAppend_;                        // control record, length, data (not owned)
  std::vector<WString> inputFileNames_;          // the host's files of the current preparation
  WString productName_;                          // product of the current preparation
  WString extraConfigPath_;                      // property 2
  std::vector<SchemeFile> schemeList_;           // kept scheme records of the preparation
  WString property4Text_;                        // property 4
  DescriptorList descriptors_;                   // descriptors and their flags
  std::unordered_map<uint32_t, OperationObserver*> observerMap_;       // not owned
  std::unordered_map<uint32_t, std::unique_ptr<PortRecord>> portMap_;  // owned records
  PortRecord* currentRecord_ = nullptr;          // record of the latest registration
  Lock lock_;                                    // guards observerMap_ for the observer operations
  int32_t property1_ = 1;
  int32_t property0_ = 0;
  int32_t property3_ = 0;
  LogFile log_;
  int32_t loggingEnabled_ = 0;
  int32_t property5_ = kDefaultProperty5;
  int32_t filesPrepared_ = 0;
};

}  // namespace sable

#endif  // SABLE_FRAMEWORK_FRAMEWORK_OBJECT_H
