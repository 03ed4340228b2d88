// Visibility: `pub`, optionally restricted by a parenthesised group.
#include "syntax/grammar.h"

namespace vantel {

namespace {

// A group after `pub` restricts it only when it holds exactly `crate`, `self`
// or `super`, or starts with `in`; anything else (`pub (a, b)` in a tuple
// struct, `pub (crate::T)`) is the type that follows the visibility.
bool is_restriction(const TokenTree& group) {
  const TokenStream& inner = group.stream();
  if (inner.empty()) return false;
  const TokenTree& first = inner[0];
  if (first.is_ident("in")) return true;
  return inner.size() == 1 && (first.is_ident("crate") || first.is_ident("self") || first.is_ident("super"));
}

}  // namespace

// A `$vis:vis` fragment arrives as an invisible group: empty, `pub`, or `pub`
// and its parenthesised restriction.
bool is_visibility_fragment(const TokenTree& t) {
  if (!t.is_group(Delim::None)) return false;
  const TokenStream& inner = t.stream();
  if (inner.empty()) return true;
  if (!inner[0].is_ident("pub")) return false;
  return inner.size() == 1 || (inner.size() == 2 && inner[1].is_group(Delim::Paren) && is_restriction(inner[1]));
}

std::optional<Node> parse_visibility(ParseStream& s) {
  if (s.peek() && is_visibility_fragment(*s.peek())) {
    Node vis = s.node(NodeKind::Visibility);
    TokenTree group = s.next();
    ParseStream in = s.enter(group);
    Elements inner = s.elements();
    if (auto v = parse_visibility(in)) add_node(inner, std::move(*v), Role::Vis);
    in.expect_empty();
    add_group(vis.elems, group, std::move(inner), Role::Vis);
    return vis;
  }
  if (!s.peek_ident("pub")) return std::nullopt;
  Node vis = s.node(NodeKind::Visibility);
  s.expect_ident("pub", vis.elems);
  const TokenTree* g = s.peek();
  if (g && g->is_group(Delim::Paren) && is_restriction(*g)) {
    TokenTree group = s.next();
    ParseStream in = s.enter(group);
    Elements inner = s.elements();
    if (in.eat_ident("in", inner)) {
      add_node(inner, parse_path(in, PathStyle::Mod), Role::Path);
    } else {
      add_token(inner, in.next(), Role::Keyword);
    }
    in.expect_empty();
    add_group(vis.elems, group, std::move(inner), Role::Tokens);
  }
  return vis;
}

}  // namespace vantel
