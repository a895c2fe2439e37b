// Product record allocation and the release order that every owner of a product follows.
#include "config/product_records.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace sable {

void* AllocateZeroedRecords(size_t count, size_t recordSize) {
  if (count == 0) return nullptr;
  // calloc checks count * recordSize for overflow and zero-fills padding as well.
  void* records = std::calloc(count, recordSize);
  if (!records) throw std::bad_alloc();
  return records;
}

void FreeRecords(void* records) noexcept { std::free(records); }

SpecialStringList* NewSpecialStringList(size_t capacity) {
  auto* list = NewRecords<SpecialStringList>(1);
  try {
    list->items = NewRecords<SpecialStringInfo*>(capacity);
  } catch (...) {
    FreeRecords(list);
    throw;
  }
  return list;
}

LinkedFileList* NewLinkedFileList(size_t capacity) {
  auto* list = NewRecords<LinkedFileList>(1);
  try {
    list->items = NewRecords<LinkedFileInfo*>(capacity);
  } catch (...) {
    FreeRecords(list);
    throw;
  }
  return list;
}

namespace {

void ReleaseSpecialString(SpecialStringInfo* entry) noexcept {
  if (!entry) return;
  if (LinkedFileList* linked = entry->linkedFiles) {
    for (uint32_t i = 0; i < linked->count; ++i) FreeRecords(linked->items[i]);
    FreeRecords(linked->items);
    FreeRecords(linked);
  }
  std::memset(static_cast<void*>(entry), 0, sizeof(*entry));
  FreeRecords(entry);
}

}  // namespace

void ReleaseProductInfo(ProductInfo* product) noexcept {
  if (!product) return;
  FreeRecords(product->files);
  FreeRecords(product->nvItems);
  if (SpecialStringList* strings = product->specialStrings) {
    for (uint32_t i = 0; i < strings->count; ++i) ReleaseSpecialString(strings->items[i]);
    FreeRecords(strings->items);
    FreeRecords(strings);
  }
  FreeRecords(product->chips);
  FreeRecords(product->partitions);
  std::memset(static_cast<void*>(product), 0, sizeof(*product));
  FreeRecords(product);
}

ProductHandle NewProductInfo() { return ProductHandle(NewRecords<ProductInfo>(1)); }

}  // namespace sable
