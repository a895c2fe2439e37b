// Chunks grow geometrically up to a cap, so a small tree takes few allocations and a large one
// wastes at most one cap's worth at the end. The cap stays below the size from which the heaps
// (Windows' among them) map each block from the system and unmap it when freed: a tree's chunks
// then come from memory the heap already holds, as a reload's do after the tree before is freed.
#include "xml/xml_arena.h"

#include <new>

namespace sable {
namespace {
constexpr size_t kMaxChunk = 256 * 1024;
}

void XmlArena::Expect(size_t expectedBytes) {
  if (expectedBytes > nextChunkSize_) nextChunkSize_ = expectedBytes < kMaxChunk ? expectedBytes : kMaxChunk;
}

void* XmlArena::AllocateSlow(size_t bytes) {
  const size_t header = (sizeof(Chunk) + kAlign - 1) & ~(kAlign - 1);
  size_t size = nextChunkSize_;
  if (size < bytes + header) size = bytes + header;
  auto* chunk = static_cast<Chunk*>(::operator new(size));
  chunk->previous = last_;
  chunk->size = size;
  last_ = chunk;
  reserved_ += size;
  if (nextChunkSize_ < kMaxChunk) nextChunkSize_ *= 2;
  char* base = reinterpret_cast<char*>(chunk) + header;
  next_ = base + bytes;
  end_ = reinterpret_cast<char*>(chunk) + size;
  return base;
}

void XmlArena::Release() noexcept {
  while (last_ != nullptr) {
    Chunk* previous = last_->previous;
    ::operator delete(last_);
    last_ = previous;
  }
  next_ = end_ = nullptr;
  nextChunkSize_ = 16 * 1024;
  reserved_ = 0;
}

}  // namespace sable
