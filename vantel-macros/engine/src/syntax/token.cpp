#include "syntax/token.h"

namespace vantel {

namespace {
const std::shared_ptr<const std::vector<TokenTree>>& empty_trees() {
  static const std::shared_ptr<const std::vector<TokenTree>> empty =
      std::make_shared<const std::vector<TokenTree>>();
  return empty;
}
}  // namespace

TokenStream::TokenStream() : trees_(empty_trees()) {}
TokenStream::TokenStream(std::vector<TokenTree> trees)
    : trees_(std::make_shared<const std::vector<TokenTree>>(std::move(trees))) {}


TokenTree TokenTree::make_ident(std::string text, SpanId span, bool raw) {
  TokenTree t;
  t.kind = TokenKind::Ident;
  t.text = std::move(text);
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

TokenTree TokenTree::make_literal(std::string text, SpanId span) {
  TokenTree t;
  t.kind = TokenKind::Literal;
  t.text = std::move(text);
  t.span = span;
  return t;
}

TokenTree TokenTree::make_group(Delim d, TokenStream stream, SpanId open, SpanId close, SpanId whole) {
  TokenTree t;
  t.kind = TokenKind::Group;
  // Built from its parts: a default GroupData would first take a reference
  // to the shared empty stream only to drop it again.
  t.group = std::make_shared<GroupData>(GroupData{d, open, close, std::move(stream)});
  t.span = whole;
  return t;
}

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
  auto holder = std::make_shared<GroupData>();
  holder->delim = Delim::None;
  holder->stream = TokenStream({group});
  for (size_t k = 0; k < tokens.size(); ++k) {
    tokens[k].group = holder;
    tokens[k].fragment_index = static_cast<uint8_t>(k);
  }
  return tokens;
}

TokenTree without_fragment(TokenTree t) {
  if (t.kind != TokenKind::Group) t.group = nullptr;
  t.fragment_index = 0;
  return t;
}

TokenTree regroup_fragment(const TokenTree& group, std::vector<TokenTree> tokens) {
  std::vector<TokenTree> was = token_fragment(group);
  bool unchanged = tokens.size() == was.size();
  for (size_t i = 0; unchanged && i < tokens.size(); ++i) {
    const TokenTree& now = tokens[i];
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
    auto g = std::make_shared<GroupData>(*t.group);
    g->stream = TokenStream(std::move(inner));
    copy.group = std::move(g);
  }
  return copy;
}

}  // namespace vantel
