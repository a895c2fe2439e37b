// Product record allocation and the release order that every owner of a product follows.
#include "config/product_records.h"

#include <cstring>
#include <new>

namespace sable {

// Taken from operator new, so that a test replacing it can fail every record allocation.
void* AllocateZeroedRecords(size_t count, size_t recordSize) {
  if (count == 0) return nullptr;
  // Dividing tests the product before it is formed: with a 32-bit size_t and records of 1000
  // bytes, a count above 4294967 throws instead of wrapping to a block too small.
  if (recordSize != 0 && count > static_cast<size_t>(-1) / recordSize) throw std::bad_alloc();
  void* records = ::operator new(count * recordSize);
  std::memset(records, 0, count * recordSize);
  return records;
}

void FreeRecords(void* records) noexcept { ::operator delete(records); }

SpecialStringList* NewSpecialStringList(size_t capacity) {
  auto* list = NewRecords<SpecialStringList>(1);
  // No caller holds the list yet, so a throw from the items allocation must free it here or lose
  // it.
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
  // Wiped only after its pointers have been followed; zeroing earlier would lose linkedFiles.
  std::memset(static_cast<void*>(entry), 0, sizeof(*entry));
  FreeRecords(entry);
}

}  // namespace

void ReleaseProductInfo(ProductInfo* product) noexcept {
  if (!product) return;
  // FreeRecords takes null, as operator delete does, so absent sections need no test;
  // specialStrings has one because it is dereferenced.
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

// The handle owns the record at once, and its zeroed pointers and counts let it be released at any
// stage of filling.
ProductHandle NewProductInfo() { return ProductHandle(NewRecords<ProductInfo>(1)); }

}  // namespace sable
