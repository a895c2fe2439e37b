// Creation and release of the product records: zero-filled single allocations, one release order.
#ifndef SABLE_CONFIG_PRODUCT_RECORDS_H
#define SABLE_CONFIG_PRODUCT_RECORDS_H

#include <algorithm>
#include <cstddef>
#include <memory>

#include "platform/wide_text.h"
#include "sableframe/config_records.h"

namespace sable {

// count zero-filled records of T as one allocation (null for a count of 0). Throws
// std::bad_alloc when no memory can be obtained; release with FreeRecords.
void* AllocateZeroedRecords(size_t count, size_t recordSize);
void FreeRecords(void* records) noexcept;

template <typename T>
T* NewRecords(size_t count) {
  return static_cast<T*>(AllocateZeroedRecords(count, sizeof(T)));
}

// Copies text into a field of capacity units of a zero-filled record: at most capacity - 1
// units and the terminator. The units behind are left as they are, zero, so long fields cost
// only their text.
inline void CopyToZeroedField(SableWChar* field, size_t capacity, WStringView text) {
  const size_t n = std::min(text.size(), capacity - 1);
  std::copy_n(text.data(), n, field);
  field[n] = 0;
}

// An empty list with room for capacity items; items are appended by raising count.
// Throws std::bad_alloc.
SpecialStringList* NewSpecialStringList(size_t capacity);
LinkedFileList* NewLinkedFileList(size_t capacity);

// Releases a product in the fixed order: files, NV items, every special string (each after its
// linked files) and the list, chips, partitions; then zero-fills and frees the record. Null is
// ignored. Every pointer of the record must be null or owned by it.
void ReleaseProductInfo(ProductInfo* product) noexcept;

struct ProductInfoDeleter {
  void operator()(ProductInfo* product) const noexcept { ReleaseProductInfo(product); }
};

// An owned product: the one way products are held, so each is released exactly once.
using ProductHandle = std::unique_ptr<ProductInfo, ProductInfoDeleter>;

// A new zero-filled product. Throws std::bad_alloc.
ProductHandle NewProductInfo();

}  // namespace sable

#endif  // SABLE_CONFIG_PRODUCT_RECORDS_H
