// Arena: the memory of syntax trees. Nodes and element lists are carved out
// of a few large chunks instead of one heap allocation each, and the chunks
// go back to the heap all at once, when the last list that lives in them is
// gone. One parse (and so one expansion, which hands its arena to each of its
// parses) fills one arena; nothing is shared between expansions, and the
// count of holders is a plain one, as the token data's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace vantel {

class Arena {
 public:
  // A new arena with one holder, the caller (see release()), whose first
  // chunk has room for `first_chunk` bytes.
  static Arena* create(size_t first_chunk = kFirstChunk);
  // The first chunk of an arena for the tree of one small function.
  static constexpr size_t kFirstChunk = size_t{16} << 10;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  void retain() { ++holders_; }
  // Drops one holder; the last one frees every chunk.
  void release() {
    if (--holders_ == 0) destroy();
  }

  // `bytes` of memory aligned for any node or element, valid until the
  // arena is freed. Never returns null (throws std::bad_alloc).
  void* allocate(size_t bytes) {
    bytes = (bytes + kAlign - 1) & ~(kAlign - 1);
    if (static_cast<size_t>(end_ - at_) < bytes) return allocate_in_new_chunk(bytes);
    void* p = at_;
    at_ += bytes;
    return p;
  }

 private:
  static constexpr size_t kAlign = 8;
  struct Chunk {
    Chunk* next;
  };
  explicit Arena(size_t first_chunk) : next_chunk_(first_chunk) {}
  ~Arena() = default;
  void* allocate_in_new_chunk(size_t bytes);
  void destroy();

  char* at_ = nullptr;
  char* end_ = nullptr;
  Chunk* chunks_ = nullptr;
  size_t next_chunk_;
  uint32_t holders_ = 1;
};

// Holds an arena for as long as it lives (a parse's context).
class ArenaRef {
 public:
  // A new arena, or `arena` held once more.
  explicit ArenaRef(Arena* arena = nullptr) : arena_(arena ? arena : Arena::create()) {
    if (arena) arena->retain();
  }
  // A new arena whose first chunk has room for `first_chunk` bytes.
  explicit ArenaRef(size_t first_chunk) : arena_(Arena::create(first_chunk)) {}
  ArenaRef(const ArenaRef& other) : arena_(other.arena_) { arena_->retain(); }
  ArenaRef& operator=(ArenaRef other) {
    std::swap(arena_, other.arena_);
    return *this;
  }
  ~ArenaRef() { arena_->release(); }
  Arena* get() const { return arena_; }

 private:
  Arena* arena_;
};

}  // namespace vantel
