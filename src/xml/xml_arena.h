// A bump allocator that owns the nodes, attributes and child lists of one parsed tree.
#ifndef SABLE_XML_XML_ARENA_H
#define SABLE_XML_XML_ARENA_H

#include <cstddef>

namespace sable {

// Memory is given back all at once by Release or destruction; nothing allocated from an arena
// has its destructor run. Not thread-safe.
class XmlArena {
 public:
  XmlArena() = default;
  ~XmlArena() { Release(); }
  XmlArena(const XmlArena&) = delete;
  XmlArena& operator=(const XmlArena&) = delete;

  // bytes rounded up to pointer alignment; throws std::bad_alloc.
  void* Allocate(size_t bytes) {
    bytes = (bytes + kAlign - 1) & ~(kAlign - 1);
    if (static_cast<size_t>(end_ - next_) < bytes) return AllocateSlow(bytes);
    void* result = next_;
    next_ += bytes;
    return result;
  }

  // For an arena that holds wide strings alone: bytes rounded up to two, so that strings lie end
  // to end; never mixed with Allocate in one arena.
  void* AllocateUnits(size_t bytes) {
    bytes = (bytes + 1) & ~static_cast<size_t>(1);
    if (static_cast<size_t>(end_ - next_) < bytes) return AllocateSlow(bytes);
    void* result = next_;
    next_ += bytes;
    return result;
  }

  // Sizes the next chunk for about expectedBytes more, so that a large tree takes few chunks.
  void Expect(size_t expectedBytes);

  void Release() noexcept;

  // Bytes taken from the system, for measurements.
  size_t ReservedBytes() const { return reserved_; }

 private:
  static constexpr size_t kAlign = alignof(void*) < 8 ? 8 : alignof(void*);
  struct Chunk {
    Chunk* previous;
    size_t size;
  };
  void* AllocateSlow(size_t bytes);

  Chunk* last_ = nullptr;
  char* next_ = nullptr;
  char* end_ = nullptr;
  size_t nextChunkSize_ = 16 * 1024;
  size_t reserved_ = 0;
};

}  // namespace sable

#endif  // SABLE_XML_XML_ARENA_H
