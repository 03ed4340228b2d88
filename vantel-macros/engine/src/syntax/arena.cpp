#include "syntax/arena.h"

#include <new>

namespace vantel {

namespace {
// Each chunk is twice as large as the one before, up to the largest, so a
// long input takes few chunks and a short one little memory.
constexpr size_t kLargestChunk = size_t{1} << 20;
}  // namespace

// The arena and its first chunk are one allocation.
Arena* Arena::create(size_t first_chunk) {
  size_t header = (sizeof(Arena) + kAlign - 1) & ~(kAlign - 1);
  char* block = static_cast<char*>(::operator new(header + first_chunk));
  Arena* arena = new (block) Arena(first_chunk * 2);
  arena->at_ = block + header;
  arena->end_ = block + header + first_chunk;
  return arena;
}

void* Arena::allocate_in_new_chunk(size_t bytes) {
  size_t size = next_chunk_;
  next_chunk_ = size < kLargestChunk ? size * 2 : size;
  size_t header = (sizeof(Chunk) + kAlign - 1) & ~(kAlign - 1);
  // A request larger than a chunk gets a chunk of its own size.
  if (size < header + bytes) size = header + bytes;
  Chunk* chunk = static_cast<Chunk*>(::operator new(size));
  chunk->next = chunks_;
  chunks_ = chunk;
  // The rest of the previous chunk is left unused.
  char* start = reinterpret_cast<char*>(chunk) + header;
  at_ = start + bytes;
  end_ = reinterpret_cast<char*>(chunk) + size;
  return start;
}

void Arena::destroy() {
  for (Chunk* c = chunks_; c;) {
    Chunk* next = c->next;
    ::operator delete(c);
    c = next;
  }
  this->~Arena();
  ::operator delete(this);
}

}  // namespace vantel
