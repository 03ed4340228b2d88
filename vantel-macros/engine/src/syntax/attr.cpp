// Attributes: `#[...]` and `#![...]`. The bracket group is kept as raw tokens;
// what an attribute means is decided by whoever reads it.
#include "syntax/grammar.h"

namespace vantel {

namespace {

// `#` followed by `[...]` (outer) or by `!` and `[...]` (inner).
bool peek_attr(const ParseStream& s, bool inner) {
  if (!s.peek_punct("#")) return false;
  size_t n = 1;
  if (inner) {
    const TokenTree* bang = s.peek(1);
    if (!bang || !bang->is_punct('!')) return false;
    n = 2;
  }
  const TokenTree* g = s.peek(n);
  return g && g->is_group(Delim::Bracket);
}

Node parse_attr(ParseStream& s, bool inner) {
  Node attr = s.node(NodeKind::Attribute);
  add_token(attr.elems, s.next(), Role::Punct);                // `#`
  if (inner) add_token(attr.elems, s.next(), Role::Punct);     // `!`
  add_token(attr.elems, s.next(), Role::Tokens);               // `[...]`
  return attr;
}

}  // namespace

void parse_outer_attrs(ParseStream& s, Elements& into) {
  while (peek_attr(s, false)) add_node(into, parse_attr(s, false), Role::Attr);
}

void parse_inner_attrs(ParseStream& s, Elements& into) {
  while (peek_attr(s, true)) add_node(into, parse_attr(s, true), Role::Attr);
}

}  // namespace vantel
