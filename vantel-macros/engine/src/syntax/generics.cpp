// Generic parameters `<'a: 'b, T: Bound = Default, const N: usize = 3>` and
// where clauses.
#include "syntax/grammar.h"

namespace vantel {

// Reads the parameter list after an item's or function's name and the where clause, each as an
// optional step: when the opening `<` or `where` is absent, the result is nullopt and the stream
// has not moved. Both loops read one element and go on after a comma, so a trailing comma is
// accepted. Consumed tokens join the node's elements in source order, separators and keywords
// included.
Node parse_bound_lifetimes(ParseStream& s);  // ty.cpp
bool peek_type_start(const ParseStream& s);  // ty.cpp

namespace {

// The default of a const parameter: `3`, `-1`, `{ N + 1 }`, `true`, or a path
// naming a constant (`DEFAULT`, `Self::N`).
Node parse_const_default(ParseStream& s) {
  if (peek_const_arg_start(s)) return parse_const_arg(s);
  Node e = s.node(NodeKind::ExprPath);
  add_node(e.elems, parse_path(s, PathStyle::Expr), Role::Path);
  return e;
}

Node parse_generic_param(ParseStream& s) {
  Node p = s.node(NodeKind::GenericParam);
  parse_outer_attrs(s, p.elems);
  Lookahead la(s);
  if (la.test(s.peek_lifetime(), "lifetime")) {
    add_node(p.elems, parse_lifetime(s), Role::Lifetime);
    // The bounds may be empty, since parse_bounds stops where no bound starts: `'a:` leaves the
    // colon as the last element.
    if (s.eat_punct(":", p.elems)) parse_bounds(s, p.elems);
  } else if (la.peek_plain_ident()) {
    add_token(p.elems, s.next(), Role::Ident);
    if (s.eat_punct(":", p.elems)) parse_bounds(s, p.elems);
    if (s.eat_punct("=", p.elems)) add_node(p.elems, parse_type(s), Role::Ty);
  } else if (la.peek(Keyword{"const"})) {
    s.expect_ident("const", p.elems);
    add_token(p.elems, s.parse_ident(), Role::Ident);
    s.expect_punct(":", p.elems);
    add_node(p.elems, parse_type(s), Role::Ty);
    if (s.eat_punct("=", p.elems)) add_node(p.elems, parse_const_default(s), Role::Expr);
  } else {
    throw ParseError(la.error());
  }
  return p;
}

// A block after the predicates' trailing comma (`where T: Copy, $body`) ends them.
bool peek_predicate_start(const ParseStream& s) {
  if (peek_block(s)) return false;
  return s.peek_lifetime() || (s.peek_ident("for") && s.peek_punct_at(1, "<")) || peek_type_start(s);
}

Node parse_where_predicate(ParseStream& s) {
  Node p = s.node(NodeKind::WherePredicate);
  if (s.peek_lifetime()) {
    add_node(p.elems, parse_lifetime(s), Role::Lifetime);
  } else {
    if (s.peek_ident("for") && s.peek_punct_at(1, "<")) add_node(p.elems, parse_bound_lifetimes(s), Role::Generics);
    add_node(p.elems, parse_type(s), Role::Ty);
  }
  s.expect_punct(":", p.elems);
  parse_bounds(s, p.elems);
  return p;
}

}  // namespace

std::optional<Node> parse_generics(ParseStream& s) {
  if (!s.peek_punct("<")) return std::nullopt;
  Node g = s.node(NodeKind::Generics);
  s.expect_punct("<", g.elems);
  // `<>` gives a node without parameters, and in `<T,>` the test sees `>` after the comma. In `<T
  // U>` the missing comma ends the loop and the expected `>` then fails at `U`.
  while (!s.peek_punct(">")) {
    add_node(g.elems, parse_generic_param(s), Role::GenericParam);
    if (!s.eat_punct(",", g.elems)) break;
  }
  s.expect_punct(">", g.elems);
  return g;
}

std::optional<Node> parse_where_clause(ParseStream& s) {
  if (!s.peek_ident("where")) return std::nullopt;
  Node w = s.node(NodeKind::WhereClause);
  s.expect_ident("where", w.elems);
  // A bare `where` before `{` is accepted: the loop body never runs and the node holds just the
  // keyword.
  while (peek_predicate_start(s)) {
    add_node(w.elems, parse_where_predicate(s), Role::Predicate);
    if (!s.eat_punct(",", w.elems)) break;
  }
  return w;
}

}  // namespace vantel
