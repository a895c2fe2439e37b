// The slot numbers of the interfaces that cross the boundary, as every compiler lays them out:
// slot N is vtable index N. One list, for every test that calls through raw slots.
#ifndef SABLE_TESTS_SUPPORT_INTERFACE_SLOTS_H
#define SABLE_TESTS_SUPPORT_INTERFACE_SLOTS_H

namespace sable::testing {

namespace framework_slot {  // SableFramework
constexpr int kDeletingDestructor = 0;
constexpr int kStartOperation = 1;
constexpr int kEndOperations = 2;
constexpr int kStopOperation = 3;
constexpr int kGetPortRecord = 4;
constexpr int kReserved1 = 5;
constexpr int kReserved2 = 6;
constexpr int kSubscribeOperationObserver = 7;
constexpr int kUnsubscribeOperationObserver = 8;
constexpr int kSetProperty = 9;
constexpr int kGetProperty = 10;
constexpr int kForwardToPortA = 11;
constexpr int kForwardToPortB = 12;
constexpr int kRelease = 13;
constexpr int kSetBootAppendData = 14;
constexpr int kCount = 15;
}  // namespace framework_slot

namespace parser_slot {  // XmlConfigParse
constexpr int kDeletingDestructor = 0;
constexpr int kLoadConfig = 1;
constexpr int kGetProductCount = 2;
constexpr int kGetPacProductName = 3;
constexpr int kGetProductNames = 4;
constexpr int kFindProduct = 5;
constexpr int kGetProductSourceFile = 6;
constexpr int kRelease = 7;
}  // namespace parser_slot

namespace rook_slot {  // RookObject
constexpr int kDeletingDestructor = 0;
constexpr int kApplyProperty1 = 1;
constexpr int kApplyProperty3 = 2;
constexpr int kResolveProperty4 = 3;
constexpr int kReserved4 = 4;
constexpr int kSetTextValue = 5;
constexpr int kStart = 6;
constexpr int kStop = 7;
constexpr int kApplyProperty0 = 8;
constexpr int kRequestA = 9;
constexpr int kRequestB = 10;
constexpr int kSubscribe = 11;
constexpr int kUnsubscribe = 12;
}  // namespace rook_slot

namespace observer_slot {  // OperationObserver
constexpr int kDeletingDestructor = 0;
constexpr int kOnDownloadBegin = 1;
constexpr int kOnFileProgress = 2;
constexpr int kOnFileEnd = 3;
constexpr int kOnDownloadEnd = 4;
constexpr int kOnMessage = 5;
constexpr int kOnFilePrepare = 6;
constexpr int kCount = 7;
}  // namespace observer_slot

}  // namespace sable::testing

#endif  // SABLE_TESTS_SUPPORT_INTERFACE_SLOTS_H
