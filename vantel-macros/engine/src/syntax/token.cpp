/*
 * Builds and frees the shared storage behind token trees, and builds, unwraps and compares the
 * trees themselves. Texts, streams and group data each start with a count of one; the inline
 * copies in the header raise it, and whoever drops the last reference frees the block. A
 * token-level fragment is unwrapped by token_fragment, marked by read_out_of with its enclosing
 * group, and put back by regroup_fragment. Counts are plain and blocks are shared, so a change to
 * a group's contents means making new group data.
 */
#include "syntax/token.h"

#include <cstring>
#include <new>

namespace vantel {

TokenText::TokenText(std::string_view first, std::string_view second, std::string_view third) {
  size_t size = first.size() + second.size() + third.size();
  char* to = small_;
  if (size <= kSmall) {
    // The last byte is both length and tag: pieces of 6, 4 and 5 bytes store 15 and stay inline,
    // while one byte more takes the heap branch and stores kLong.
    small_[kSmall] = static_cast<char>(size);
  } else {
    if (size > UINT32_MAX) throw std::bad_alloc();
    long_ = static_cast<Long*>(::operator new(sizeof(Long) + size));
    long_->refs = 1;
    long_->size = static_cast<uint32_t>(size);
    small_[kSmall] = kLong;
    to = reinterpret_cast<char*>(long_ + 1);
  }
  for (std::string_view piece : {first, second, third}) {
    // An empty view may have a null pointer, which memcpy must not get even for zero bytes.
    if (!piece.empty()) std::memcpy(to, piece.data(), piece.size());
    to += piece.size();
  }
}

// Call only when is_long() holds. long_ is left as it was, so the caller must overwrite the value
// or end its life.
void TokenText::release() {
  if (--long_->refs == 0) ::operator delete(long_);
}

namespace {
static_assert(alignof(TokenTree) <= 8 && sizeof(uint32_t) * 2 <= 8, "trees start at offset 8 of a stream's block");
}  // namespace

TokenStream TokenStream::with_room(size_t room) {
  TokenStream s;
  // Without a block there is no room at all, so emplace_in_room() must not be called on this
  // result.
  if (room == 0) return s;
  if (room > UINT32_MAX) throw std::bad_alloc();
  s.block_ = static_cast<Header*>(::operator new(kTreesAt + room * sizeof(TokenTree)));
  s.block_->refs = 1;
  s.block_->size = 0;  // counts the trees made, which destroy() ends
  return s;
}

// The source trees are left empty but alive; their owner still destroys them.
TokenStream TokenStream::moved_from(TokenTree* first, size_t n) {
  TokenStream s = with_room(n);
  if (n == 0) return s;
  TokenTree* to = const_cast<TokenTree*>(s.begin());
  // Moving a tree cannot fail; the size counts what the block holds.
  for (size_t i = 0; i < n; ++i, ++s.block_->size) new (to + i) TokenTree(std::move(first[i]));
  return s;
}

TokenStream::TokenStream(std::vector<TokenTree> trees) : TokenStream(moved_from(trees.data(), trees.size())) {}

void TokenStream::destroy() {
  TokenTree* trees = const_cast<TokenTree*>(begin());
  // The block is raw memory, so its trees are ended by hand; each drops its text and group, which
  // can destroy nested streams in turn.
  for (size_t i = 0, n = block_->size; i < n; ++i) trees[i].~TokenTree();
  ::operator delete(block_);
}

std::vector<TokenTree> TokenStream::to_vector() const { return std::vector<TokenTree>(begin(), end()); }

GroupRef GroupRef::make(GroupData data) {
  GroupRef g;
  g.block_ = new Block{1, std::move(data)};
  return g;
}

TokenTree TokenTree::make_ident(std::string_view text, SpanId span, bool raw) {
  TokenTree t;
  t.kind = TokenKind::Ident;
  t.text = TokenText(text);
  t.span = span;
  t.raw = raw;
  return t;
}

TokenTree TokenTree::make_punct(char c, Spacing spacing, SpanId span) {
  TokenTree t;
  t.kind = TokenKind::Punct;
  t.punct = c;
  t.spacing = spacing;
  t.span = span;
  return t;
}

TokenTree TokenTree::make_literal(std::string_view text, SpanId span) {
  TokenTree t;
  t.kind = TokenKind::Literal;
  t.text = TokenText(text);
  t.span = span;
  return t;
}

TokenTree TokenTree::make_group(Delim d, TokenStream stream, SpanId open, SpanId close, SpanId whole) {
  TokenTree t;
  t.kind = TokenKind::Group;
  t.group = GroupRef::make(GroupData{d, open, close, std::move(stream)});
  t.span = whole;
  return t;
}

// The result points into the innermost stream and lasts only while `group` keeps it alive. For
// `⟦⟦x⟧⟧` the first pass steps inwards and the second returns `x` with size 1; `⟦- 1⟧` gives none,
// since its first token is no quote.
FragmentTokens fragment_tokens(const TokenTree& group) {
  const TokenTree* g = &group;
  // A loop, not recursion: nesting comes from the input and has no bound.
  while (g->is_group(Delim::None)) {
    const TokenStream& in = g->stream();
    if (in.size() == 1 && in[0].is_group(Delim::None)) {
      g = &in[0];
      continue;
    }
    if (in.size() == 1 && (in[0].is_ident() || in[0].is_literal())) return {&in[0], 1};
    if (in.size() == 2 && in[0].is_punct('\'') && in[0].joint() && in[1].is_ident()) return {&in[0], 2};
    break;
  }
  return {};
}

std::vector<TokenTree> token_fragment(const TokenTree& group) {
  FragmentTokens f = fragment_tokens(group);
  return std::vector<TokenTree>(f.data, f.data + f.size);
}

const TokenTree* TokenTree::fragment() const { return in_fragment() ? &group->stream[0] : nullptr; }

std::vector<TokenTree> read_out_of(const TokenTree& group, std::vector<TokenTree> tokens) {
  GroupRef holder = GroupRef::make(GroupData{Delim::None, kCallSite, kCallSite, TokenStream({group})});
  for (size_t k = 0; k < tokens.size(); ++k) {
    // This overwrites the field that holds a group's contents, so `tokens` must hold no groups.
    // For `'a` the quote gets index 0 and `a` index 1, both sharing one holder.
    tokens[k].group = holder;
    tokens[k].fragment_index = static_cast<uint8_t>(k);
  }
  return tokens;
}

TokenTree without_fragment(TokenTree t) {
  // A real group keeps this field, which is its contents and not a mark.
  if (t.kind != TokenKind::Group) t.group = nullptr;
  t.fragment_index = 0;
  return t;
}

TokenTree regroup_fragment(const TokenTree& group, std::vector<TokenTree> tokens) {
  std::vector<TokenTree> was = token_fragment(group);
  bool unchanged = tokens.size() == was.size();
  for (size_t i = 0; unchanged && i < tokens.size(); ++i) {
    const TokenTree& now = tokens[i];
    // same_tokens ignores origins and spans, so a respanned token has to be caught separately.
    unchanged = now.origin == was[i].origin && now.span == was[i].span && same_tokens(now, was[i]);
  }
  if (unchanged) return group;
  for (TokenTree& t : tokens) t = without_fragment(std::move(t));
  const GroupData& d = *group.group;
  return TokenTree::make_group(d.delim, TokenStream(std::move(tokens)), d.open, d.close, group.span);
}

bool same_tokens(const TokenTree& a, const TokenTree& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case TokenKind::Ident: return a.raw == b.raw && a.text == b.text;
    case TokenKind::Literal: return a.text == b.text;
    case TokenKind::Punct: return a.punct == b.punct;
    case TokenKind::Group:
      return a.group->delim == b.group->delim && same_tokens(a.group->stream, b.group->stream);
  }
  return false;
}

bool same_tokens(const TokenStream& a, const TokenStream& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!same_tokens(a[i], b[i])) return false;
  return true;
}

bool same_input_trees(const std::vector<TokenTree>& trees, const TokenStream& input) {
  if (trees.size() != input.size()) return false;
  // Two new trees both carry kNoOrigin, so equal origins alone would not prove a match.
  for (size_t i = 0; i < trees.size(); ++i)
    if (trees[i].origin == kNoOrigin || trees[i].origin != input[i].origin) return false;
  return true;
}

TokenTree without_origin(const TokenTree& t) {
  TokenTree copy = t;
  copy.origin = kNoOrigin;
  if (t.is_group()) {
    std::vector<TokenTree> inner;
    inner.reserve(t.stream().size());
    for (const TokenTree& c : t.stream()) inner.push_back(without_origin(c));
    // The copy still shares its group data with `t`, so the cleared children go into a fresh block
    // and `t` keeps its origins.
    GroupData g = *t.group;
    g.stream = TokenStream(std::move(inner));
    copy.group = GroupRef::make(std::move(g));
  }
  return copy;
}

}  // namespace vantel
