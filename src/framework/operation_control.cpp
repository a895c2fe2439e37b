// Operation start and stop: the first start prepares the files, every start configures and
// starts the port's boot-mode object, and EndOperations gives everything back.
#include <memory>
#include <new>

#include "fileprep/file_preparation.h"
#include "fileprep/image_mapping.h"
#include "framework/framework_object.h"

namespace sable {

SableResult FrameworkObject::StartOperation(const SableWChar* productName, const SableWChar* const* fileNames,
                                            uint32_t fileCount, int32_t value1, int32_t value2, uint32_t port,
                                            int32_t value3, int32_t value4, int32_t value5) noexcept {
  if (loggingEnabled_ && !log_.IsOpen() && !log_.Open()) return SABLE_ERROR_LOG_OPEN;
  if (!RegisterPortObject(port)) return SABLE_ERROR_CREATE_PORT_OBJECT;
  if (!SubscribePortObserver(port)) return SABLE_ERROR_SUBSCRIBE_OBSERVER;
  if (filesPrepared_ == 0) {
    // A list that cannot be read is refused before anything is stored.
    if (fileCount > 0 && fileNames == nullptr) return SABLE_E_POINTER;
    for (uint32_t i = 0; i < fileCount; ++i) {
      if (fileNames[i] == nullptr) return SABLE_E_POINTER;
    }
    try {
      productName_ = productName ? productName : SABLE_WIDE("");
      inputFileNames_.clear();
      for (uint32_t i = 0; i < fileCount; ++i) inputFileNames_.emplace_back(fileNames[i]);
    } catch (...) {
      return SABLE_ERROR_PREPARE_FILES;
    }
    PreparationRequest request;
    request.port = port;
    request.productName = productName_;
    request.inputFileNames = &inputFileNames_;
    request.extraConfigPath = extraConfigPath_;
    // Read without the lock, which is for the two observer operations alone: a host may not run
    // StartOperation while either of them runs on this object.
    const auto observer = observerMap_.find(port);
    request.observer = observer == observerMap_.end() ? nullptr : observer->second;
    request.bootAppend = bootAppend_;
    if (PrepareFiles(request, schemeList_, descriptors_, log_) == 0) return SABLE_ERROR_PREPARE_FILES;
    filesPrepared_ = 1;
  }
  if (descriptors_.list.empty()) return SABLE_S_OK;
  return ConfigureAndStart(value1, value2, port, value3, value4, value5);
}

SableResult FrameworkObject::ConfigureAndStart(int32_t value1, int32_t value2, uint32_t port, int32_t value3,
                                               int32_t value4, int32_t value5) {
  RookObject* device = currentRecord_->bootModeObject;
  device->ApplyProperty1(property1_);
  device->ApplyProperty3(property3_);
  device->SetTextValue(0, SABLE_WIDE("PRODUCT"), productName_.c_str());
  property5_ = property4Text_.empty() ? kDefaultProperty5 : device->ResolveProperty4(property4Text_.c_str());

  const uint32_t count = static_cast<uint32_t>(descriptors_.list.size());
  std::unique_ptr<RookFileInfo[]> array(new (std::nothrow) RookFileInfo[count]());
  if (!array) return SABLE_ERROR_OUT_OF_MEMORY;
  for (uint32_t k = 0; k < count; ++k) array[k] = *descriptors_.list[k];

  const SableResult result = device->Start(array.get(), count, value1, value2, port, value3, value4, value5);
  if (result < 0) {
    UnsubscribePortObserver(port);
  } else {
    device->ApplyProperty0(property0_);
  }
  array.reset();  // Start has taken what it needs
  currentRecord_->stopped = 0;
  return result;
}

SableResult FrameworkObject::StopOperation(uint32_t port) noexcept {
  PortRecord* record = PortRecordThroughTable(port);
  // Without a record there is nothing to stop; answered like the forwarding operations.
  if (record == nullptr) return 1;
  if (record->stopped == 1) return SABLE_S_OK;
  record->bootModeObject->Stop();
  record->bootModeObject->Unsubscribe(record->observerCookie);
  record->stopped = 1;
  return SABLE_S_OK;
}

SableResult FrameworkObject::EndOperations() noexcept {
  // Every boot-mode object is stopped and released before the images its descriptors point to.
  for (auto& entry : portMap_) {
    PortRecord& record = *entry.second;
    if (record.bootModeObject != nullptr) {
      record.bootModeObject->Stop();
      record.bootModeObject->Unsubscribe(record.observerCookie);
      ReleaseRookObject(record.bootModeObject);
      record.bootModeObject = nullptr;
    }
  }
  portMap_.clear();
  currentRecord_ = nullptr;
  ReleaseRookFileInfos(descriptors_);
  inputFileNames_.clear();
  schemeList_.clear();
  filesPrepared_ = 0;
  log_.Close();
  return SABLE_S_OK;
}

}  // namespace sable
