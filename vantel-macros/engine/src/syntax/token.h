// Token trees as the compiler hands them over: identifiers, single punctuation
// characters with spacing, literals kept as source text, and delimited groups.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantel {

// A span is an id into the bridge's table of compiler spans.
using SpanId = uint32_t;
// The span of the macro invocation; always present in the bridge's table.
constexpr SpanId kCallSite = 0;

// Marks a token tree that did not come from the input.
constexpr uint32_t kNoOrigin = UINT32_MAX;

enum class TokenKind : uint8_t { Ident, Punct, Literal, Group };
enum class Delim : uint8_t { Paren, Brace, Bracket, None };
enum class Spacing : uint8_t { Alone, Joint };

struct TokenTree;
struct GroupData;

// The text of an identifier or literal. Up to 15 bytes live inside the value;
// a longer text is one allocation shared by every copy. Token trees are
// copied all the time, so a copy costs a few words and, for a long text, a
// count. The counts are plain, not atomic: all token data of an expansion
// belongs to that expansion and is used by one thread at a time.
class TokenText {
 public:
  TokenText() { small_[kSmall] = 0; }
  // Inline for a short text, the common case: the decoder and the builder
  // make one per identifier and literal.
  TokenText(std::string_view text) {  // NOLINT: converts as std::string does
    small_[kSmall] = 0;
    if (text.size() > kSmall) {
      *this = TokenText(text, {}, {});
      return;
    }
    if (!text.empty()) std::memcpy(small_, text.data(), text.size());
    small_[kSmall] = static_cast<char>(text.size());
  }
  // The pieces one after another.
  TokenText(std::string_view first, std::string_view second, std::string_view third);
  TokenText(const char* text) : TokenText(std::string_view(text)) {}
  TokenText(const std::string& text) : TokenText(std::string_view(text)) {}
  // Copies, moves and assignments are inline: token trees are copied and
  // moved at every step of a parse, and most texts are short.
  TokenText(const TokenText& other) {
    std::memcpy(small_, other.small_, sizeof small_);
    if (is_long()) ++long_->refs;
  }
  TokenText(TokenText&& other) noexcept {
    std::memcpy(small_, other.small_, sizeof small_);
    other.small_[kSmall] = 0;
  }
  TokenText& operator=(const TokenText& other) {
    if (this != &other) {
      if (other.is_long()) ++other.long_->refs;
      if (is_long()) release();
      std::memcpy(small_, other.small_, sizeof small_);
    }
    return *this;
  }
  TokenText& operator=(TokenText&& other) noexcept {
    if (this != &other) {
      if (is_long()) release();
      std::memcpy(small_, other.small_, sizeof small_);
      other.small_[kSmall] = 0;
    }
    return *this;
  }
  ~TokenText() { if (is_long()) release(); }

  std::string_view view() const {
    return is_long() ? std::string_view(long_data(), long_->size) : std::string_view(small_, small_[kSmall]);
  }
  operator std::string_view() const { return view(); }  // NOLINT: read wherever a view is
  std::string str() const { return std::string(view()); }
  const char* data() const { return view().data(); }
  size_t size() const { return view().size(); }
  bool empty() const { return size() == 0; }
  char front() const { return view().front(); }
  char back() const { return view().back(); }

  friend bool operator==(const TokenText& a, const TokenText& b) { return a.view() == b.view(); }
  friend bool operator!=(const TokenText& a, const TokenText& b) { return a.view() != b.view(); }
  friend bool operator==(const TokenText& a, std::string_view b) { return a.view() == b; }
  friend bool operator!=(const TokenText& a, std::string_view b) { return a.view() != b; }
  friend bool operator==(const TokenText& a, const char* b) { return a.view() == b; }
  friend bool operator!=(const TokenText& a, const char* b) { return a.view() != b; }
  friend bool operator==(const TokenText& a, const std::string& b) { return a.view() == b; }
  friend bool operator!=(const TokenText& a, const std::string& b) { return a.view() != b; }
  friend std::string operator+(const std::string& a, const TokenText& b) { return a + std::string(b.view()); }
  friend std::string operator+(const char* a, const TokenText& b) { return std::string(a) + std::string(b.view()); }
  friend std::string operator+(const TokenText& a, const char* b) { return std::string(a.view()) + b; }

 private:
  static constexpr size_t kSmall = 15;  // the last byte holds a small text's length, or kLong
  static constexpr char kLong = 0x7f;
  struct Long {
    uint32_t refs;
    uint32_t size;
  };
  bool is_long() const { return small_[kSmall] == kLong; }
  const char* long_data() const { return reinterpret_cast<const char*>(long_ + 1); }
  void release();

  union {
    char small_[kSmall + 1];
    Long* long_;
  };
};

// An immutable, cheaply copied sequence of token trees: one allocation that
// holds a count and the trees, shared by every copy (plain count, as
// TokenText's). The empty stream allocates nothing.
class TokenStream {
 public:
  TokenStream() = default;
  explicit TokenStream(std::vector<TokenTree> trees);
  // The stream of `n` trees moved out of `first`.
  static TokenStream moved_from(TokenTree* first, size_t n);
  // A stream with room for `room` trees and none made yet, which
  // emplace_in_room() fills one after another: for a decoder that reads a
  // stream's length before its trees, which are then made where they stay
  // rather than in a buffer to move them out of. Until it is filled the
  // stream is its maker's alone (no copy of it is taken).
  static TokenStream with_room(size_t room);
  // A new default tree at the end; the caller keeps the count below the room.
  inline TokenTree& emplace_in_room();
  TokenStream(const TokenStream& other) : block_(other.block_) {
    if (block_) ++block_->refs;
  }
  TokenStream(TokenStream&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  TokenStream& operator=(TokenStream other) noexcept {
    std::swap(block_, other.block_);
    return *this;
  }
  ~TokenStream() {
    if (block_ && --block_->refs == 0) destroy();
  }

  // Inline: the parser asks for sizes and tokens at every step.
  size_t size() const { return block_ ? block_->size : 0; }
  bool empty() const { return size() == 0; }
  inline const TokenTree* begin() const;
  inline const TokenTree* end() const;
  inline const TokenTree& operator[](size_t i) const;
  inline const TokenTree& back() const;
  std::vector<TokenTree> to_vector() const;
  // Which shared sequence this is: copies have the same id, every empty
  // stream has null.
  const void* id() const { return block_; }

 private:
  struct Header {
    uint32_t refs;
    uint32_t size;
  };
  // The trees follow the header, at their own alignment.
  static constexpr size_t kTreesAt = 8;
  void destroy();

  Header* block_ = nullptr;
};

struct GroupData {
  Delim delim = Delim::Paren;
  SpanId open = kCallSite;   // the opening delimiter
  SpanId close = kCallSite;  // the closing delimiter
  TokenStream stream;
};

// A shared reference to a group's data: one allocation with a plain count,
// as TokenText's.
class GroupRef {
 public:
  GroupRef() = default;
  GroupRef(std::nullptr_t) {}  // NOLINT: assigned and compared like a pointer
  static GroupRef make(GroupData data);
  GroupRef(const GroupRef& other) : block_(other.block_) {
    if (block_) ++block_->refs;
  }
  GroupRef(GroupRef&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
  GroupRef& operator=(GroupRef other) noexcept {
    std::swap(block_, other.block_);
    return *this;
  }
  ~GroupRef() {
    if (block_ && --block_->refs == 0) delete block_;
  }

  const GroupData* get() const { return block_ ? &block_->data : nullptr; }
  const GroupData& operator*() const { return block_->data; }
  const GroupData* operator->() const { return &block_->data; }
  explicit operator bool() const { return block_ != nullptr; }
  friend bool operator==(const GroupRef& a, const GroupRef& b) { return a.block_ == b.block_; }
  friend bool operator!=(const GroupRef& a, const GroupRef& b) { return a.block_ != b.block_; }
  friend bool operator==(const GroupRef& a, std::nullptr_t) { return a.block_ == nullptr; }
  friend bool operator!=(const GroupRef& a, std::nullptr_t) { return a.block_ != nullptr; }

 private:
  struct Block {
    uint32_t refs;
    GroupData data;
  };
  Block* block_ = nullptr;
};

struct TokenTree {
  TokenKind kind = TokenKind::Punct;
  // Ident: `r#` prefix. Punct: joint with the next punctuation character.
  bool raw = false;
  Spacing spacing = Spacing::Alone;
  char punct = 0;
  // With fragment(): this token's place among the fragment's tokens.
  uint8_t fragment_index = 0;
  // Made by the token builder at the call site; for a group, with everything
  // in it. A hint for the answer's encoder, which sends runs of such trees as
  // source text without looking into any other tree (and checks each token
  // it writes so).
  bool generated = false;
  // Ident/Punct/Literal: the token's span. Group: the span of the whole group.
  SpanId span = kCallSite;
  // The id of the input token tree this one is an unchanged copy of, so the
  // bridge can re-emit the compiler's own token; kNoOrigin for new tokens.
  uint32_t origin = kNoOrigin;
  // Ident: the name without `r#`. Literal: the exact source text.
  TokenText text;
  // Group: its delimiter, spans and contents. Ident/Punct/Literal: null, or,
  // for a token read out of an invisible group that held a token-level macro
  // fragment (an identifier, a literal, a lifetime), a holder whose stream is
  // that group alone, so that printing can put the token back inside it.
  // This field rather than one more: token trees are copied all the time,
  // and their size is what each copy costs.
  GroupRef group;

  // Read out of a token-level fragment; fragment() is that invisible group.
  bool in_fragment() const { return kind != TokenKind::Group && group != nullptr; }
  const TokenTree* fragment() const;

  bool is_ident() const { return kind == TokenKind::Ident; }
  bool is_ident(std::string_view t) const { return kind == TokenKind::Ident && !raw && text == t; }
  bool is_punct() const { return kind == TokenKind::Punct; }
  bool is_punct(char c) const { return kind == TokenKind::Punct && punct == c; }
  bool is_literal() const { return kind == TokenKind::Literal; }
  bool is_group() const { return kind == TokenKind::Group; }
  bool is_group(Delim d) const { return kind == TokenKind::Group && group->delim == d; }
  bool joint() const { return spacing == Spacing::Joint; }
  Delim delim() const { return group->delim; }
  const TokenStream& stream() const { return group->stream; }
  // The span an error "at this token" points at: a group's opening delimiter.
  SpanId error_span() const { return kind == TokenKind::Group ? group->open : span; }

  static TokenTree make_ident(std::string_view text, SpanId span, bool raw = false);
  static TokenTree make_punct(char c, Spacing spacing, SpanId span);
  static TokenTree make_literal(std::string_view text, SpanId span);
  static TokenTree make_group(Delim d, TokenStream stream, SpanId open, SpanId close, SpanId whole);
};

inline const TokenTree* TokenStream::begin() const {
  return block_ ? reinterpret_cast<const TokenTree*>(reinterpret_cast<const char*>(block_) + kTreesAt) : nullptr;
}
inline const TokenTree* TokenStream::end() const { return begin() + size(); }
inline const TokenTree& TokenStream::operator[](size_t i) const { return begin()[i]; }
inline const TokenTree& TokenStream::back() const { return begin()[size() - 1]; }
inline TokenTree& TokenStream::emplace_in_room() {
  TokenTree* t = new (const_cast<TokenTree*>(begin()) + block_->size) TokenTree();
  ++block_->size;
  return *t;
}

// The tokens of the token-level fragment that `group` (an invisible group)
// holds: one identifier, one literal, or a lifetime (`'` joint with an
// identifier), also inside further invisible groups. Empty when the group
// holds anything else.
std::vector<TokenTree> token_fragment(const TokenTree& group);

// The same tokens where they are, in the innermost group's stream: `size`
// trees from `data` (none when the group holds no token-level fragment).
struct FragmentTokens {
  const TokenTree* data = nullptr;
  size_t size = 0;
};
FragmentTokens fragment_tokens(const TokenTree& group);

// The tokens of `group`'s token-level fragment, each marked as read out of it.
std::vector<TokenTree> read_out_of(const TokenTree& group, std::vector<TokenTree> tokens);

// The token on its own, no longer marked as read out of a fragment.
TokenTree without_fragment(TokenTree t);

// The invisible group of a token-level fragment around `tokens`, what the
// fragment's tokens are now: the input group itself (with any groups nested
// in it) while they are unchanged, else a new group with its delimiter and spans.
TokenTree regroup_fragment(const TokenTree& group, std::vector<TokenTree> tokens);

// Structural equality: kinds, texts, punctuation characters and nesting; spans,
// spacing and origins are ignored.
bool same_tokens(const TokenTree& a, const TokenTree& b);
bool same_tokens(const TokenStream& a, const TokenStream& b);

// True when `trees` are, position by position, unchanged copies of the trees
// of `input` (same origins), so `input` itself may stand for them.
bool same_input_trees(const std::vector<TokenTree>& trees, const TokenStream& input);


// A copy of the tree with every origin cleared (the tree no longer stands for
// an input token, e.g. after its span was changed).
TokenTree without_origin(const TokenTree& t);

}  // namespace vantel
