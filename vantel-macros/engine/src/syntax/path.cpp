// Paths, qualified selves, generic arguments and lifetimes.
#include <vector>

#include "syntax/grammar.h"

namespace vantel {

bool is_segment_ident(const TokenTree* t) {
  if (!t || !t->is_ident()) return false;
  if (t->raw || !is_reserved_word(t->text)) return true;
  return t->text == "self" || t->text == "super" || t->text == "crate" || t->text == "Self";
}

namespace {

// An identifier that may name a path segment once a path has started. `try`
// is reserved only from the 2018 edition on (and `try` blocks are unstable),
// so 2015 code's `try!(..)` and `try::f` keep parsing.
bool is_segment_ident_or_try(const TokenTree* t) { return is_segment_ident(t) || (t && t->is_ident("try")); }

TokenTree parse_segment_ident(ParseStream& s) {
  if (is_segment_ident_or_try(s.peek())) return s.next();
  return s.parse_ident();  // throws the identifier message
}

// Parses `tokens` (a complete const argument) as an expression.
Node parse_const_expr(ParseStream& s, std::vector<TokenTree> tokens) {
  ParseStream sub(TokenStream(std::move(tokens)), s.ctx());
  return parse_expr(sub);
}

// A literal, also one still inside the invisible group of a literal fragment.
bool is_literal_token(const TokenTree* t) {
  if (!t) return false;
  if (t->is_literal()) return true;
  if (!t->is_group(Delim::None)) return false;
  std::vector<TokenTree> inner = token_fragment(*t);
  return inner.size() == 1 && inner[0].is_literal();
}

}  // namespace

bool peek_const_arg_start(const ParseStream& s) {
  const TokenTree* t = s.peek();
  const TokenTree* n = s.peek(1);
  // A block or expression fragment holding a const argument (`⟦{ N + 1 }⟧`,
  // `⟦-1⟧`, `⟦true⟧`): no type starts like one, so its first tokens decide.
  // A loop, since nesting has no bound.
  while (t && t->is_group(Delim::None)) {
    const TokenStream& in = t->stream();
    t = in.size() > 0 ? &in[0] : nullptr;
    n = in.size() > 1 ? &in[1] : nullptr;
  }
  if (!t) return false;
  if (t->is_literal() || t->is_group(Delim::Brace)) return true;
  if (t->is_ident("true") || t->is_ident("false")) return true;
  return t->is_punct('-') && is_literal_token(n);
}

// `{ N }`, `3`, `-1`, `true`: the whole argument is one or two tokens, or the
// invisible group a macro left around it, which stays around it.
Node parse_const_arg(ParseStream& s) {
  if (s.peek_group(Delim::None)) return parse_invisible_group(s, NodeKind::ExprGroup, Role::Expr, parse_expr);
  std::vector<TokenTree> tokens;
  if (s.peek_punct("-")) tokens.push_back(s.next());
  tokens.push_back(s.next());
  return parse_const_expr(s, std::move(tokens));
}

namespace {

// `Item = u8`, `Item: Bound`: an identifier followed by `=` or `:`.
bool peek_plain_constraint(const ParseStream& s) {
  if (!s.peek_plain_ident()) return false;
  return (s.peek_punct_at(1, "=") && !s.peek_punct_at(1, "==") && !s.peek_punct_at(1, "=>")) ||
         (s.peek_punct_at(1, ":") && !s.peek_punct_at(1, "::"));
}

// The rest of a constraint after its name and arguments (already in `c`).
// Constraints nest through their bounds (`A<T: B<U: C<..>>>`) without passing
// a type, so each counts a level of its own.
Node parse_constraint_tail(ParseStream& s, Node c) {
  DepthGuard guard(s);
  if (s.eat_punct(":", c.elems)) {
    parse_bounds(s, c.elems);
  } else {
    s.expect_punct("=", c.elems);
    if (peek_const_arg_start(s))
      add_node(c.elems, parse_const_arg(s), Role::Expr);
    else
      add_node(c.elems, parse_type(s), Role::Ty);
  }
  return c;
}

Node parse_constraint(ParseStream& s) {
  Node c = s.node(NodeKind::AssocItemConstraint);
  add_token(c.elems, s.parse_ident(), Role::Ident);
  return parse_constraint_tail(s, std::move(c));
}

// The one segment of `ty` when it is the path type `Name<...>` (no `::`, no
// qualified self), else null.
Node* lone_generic_segment(Node& ty) {
  if (!ty.is(NodeKind::TypePath) || ty.elems.size() != 1) return nullptr;
  Node* path = ty.child(Role::Path);
  if (!path || path->elems.size() != 1) return nullptr;
  Node* seg = path->child(Role::Segment);
  if (!seg || !seg->child(Role::GenericArgs)) return nullptr;
  return seg;
}

// `Item<'a> = &'a T` and `Item<T>: Bound` start like the type `Item<T>`: the
// argument is parsed as a type, and becomes a constraint's head when `=` or
// `:` follows. Parsing the arguments once keeps nested arguments linear;
// looking ahead for the matching `>` would rescan the rest at every level.
Node parse_type_or_generic_constraint(ParseStream& s) {
  Node ty = parse_type(s);
  bool constraint = (s.peek_punct("=") && !s.peek_punct("==")) || (s.peek_punct(":") && !s.peek_punct("::"));
  Node* seg = constraint ? lone_generic_segment(ty) : nullptr;
  if (!seg) return ty;
  Node c = s.node(NodeKind::AssocItemConstraint);
  c.elems = std::move(seg->elems);
  return parse_constraint_tail(s, std::move(c));
}

Node parse_generic_arg(ParseStream& s) {
  // `'a + Trait` is a bare trait object of the 2015 edition.
  if (s.peek_lifetime() && !s.peek_punct_at(2, "+")) return parse_lifetime(s);
  if (peek_const_arg_start(s)) return parse_const_arg(s);
  if (peek_plain_constraint(s)) return parse_constraint(s);
  if (s.peek_plain_ident() && s.peek_punct_at(1, "<")) return parse_type_or_generic_constraint(s);
  return parse_type(s);
}

// `Fn(A, B) -> C`.
Node parse_paren_args(ParseStream& s) {
  Node args = s.node(NodeKind::GenericArgs);
  parse_comma_group(s, s.next(), Role::Arg, parse_type, args.elems, Role::Args);
  if (s.peek_punct("->")) add_node(args.elems, parse_return_type(s), Role::Ret);
  return args;
}

bool peek_turbofish(const ParseStream& s) {
  if (!s.peek_punct("::")) return false;
  const TokenTree* t = s.peek(2);
  return t && t->is_punct('<');
}

Node parse_segment(ParseStream& s, PathStyle style) {
  Node seg = s.node(NodeKind::PathSegment);
  add_token(seg.elems, parse_segment_ident(s), Role::Ident);
  if (style == PathStyle::Mod) return seg;
  if (peek_turbofish(s)) {
    s.expect_punct("::", seg.elems);
    add_node(seg.elems, parse_generic_args(s), Role::GenericArgs);
  } else if (style == PathStyle::Type) {
    if (s.peek_punct("<") && !s.peek_punct("<=") && !s.peek_punct("<-"))
      add_node(seg.elems, parse_generic_args(s), Role::GenericArgs);
    else if (s.peek_group(Delim::Paren))
      add_node(seg.elems, parse_paren_args(s), Role::GenericArgs);
  }
  return seg;
}

// The contents of a path fragment, a path as a type names it (`Vec<u8>`).
Node parse_fragment_path(ParseStream& s) { return parse_path(s, PathStyle::Type); }

}  // namespace

bool peek_path_fragment(const ParseStream& s, bool (*continues)(const TokenTree* after)) {
  const TokenTree* t = s.peek();
  if (!t || !t->is_group(Delim::None) || t->stream().empty() || !continues(s.peek(1))) return false;
  ParseStream in = s.enter(*t);
  if (!is_segment_ident(in.peek()) && !in.peek_punct("::")) return false;
  try {
    parse_path(in, PathStyle::Type);
  } catch (const ParseError&) {
    return false;
  }
  return in.is_empty();
}

Node parse_path(ParseStream& s, PathStyle style) {
  if (s.peek_group(Delim::None)) return parse_transparent_group(s, parse_fragment_path);
  Node path = s.node(NodeKind::Path);
  s.eat_punct("::", path.elems);
  for (;;) {
    add_node(path.elems, parse_segment(s, style), Role::Segment);
    if (!s.peek_punct("::")) break;
    // Only a `use` path may go on with `::{` or `::*`; elsewhere a segment must
    // follow, and its absence is the error.
    const TokenTree* next = s.peek(2);
    if (style == PathStyle::Mod && (!next || !next->is_ident())) break;
    s.expect_punct("::", path.elems);
  }
  return path;
}

Node parse_lifetime(ParseStream& s) {
  if (!s.peek_lifetime()) s.fail("expected lifetime");
  Node lt = s.node(NodeKind::Lifetime);
  add_token(lt.elems, s.next(), Role::Punct);
  add_token(lt.elems, s.next(), Role::Ident);
  return lt;
}

Node parse_qself(ParseStream& s) {
  Node q = s.node(NodeKind::QSelf);
  s.expect_punct("<", q.elems);
  add_node(q.elems, parse_type(s), Role::Ty);
  if (s.eat_ident("as", q.elems)) add_node(q.elems, parse_path(s, PathStyle::Type), Role::Path);
  s.expect_punct(">", q.elems);
  return q;
}

Node parse_generic_args(ParseStream& s) {
  Node args = s.node(NodeKind::GenericArgs);
  s.expect_punct("<", args.elems);
  while (!s.peek_punct(">")) {
    add_node(args.elems, parse_generic_arg(s), Role::GenericArg);
    if (!s.eat_punct(",", args.elems)) break;
  }
  s.expect_punct(">", args.elems);
  return args;
}

bool peek_macro_bang(const ParseStream& s) {
  const TokenTree* after = s.peek(1);
  return s.peek_punct("!") && !s.peek_punct("!=") && after && after->is_group() && after->delim() != Delim::None;
}

Node parse_invisible_group(ParseStream& s, NodeKind kind, Role role, Node (*parse_inner)(ParseStream&)) {
  TokenTree group = s.next();
  ParseStream in = s.enter(group);
  Elements inner = s.elements();
  add_node(inner, parse_inner(in), role);
  in.expect_empty();
  Node g = s.node(kind);
  add_group(g.elems, group, std::move(inner), role);
  return g;
}

Node parse_transparent_group(ParseStream& s, Node (*parse_inner)(ParseStream&)) {
  DepthGuard guard(s);
  TokenTree group = s.next();
  ParseStream in = s.enter(group);
  Node inner = parse_inner(in);
  in.expect_empty();
  Node n(inner.kind);
  add_group(n.elems, group, std::move(inner.elems), Role::Fragment);
  return n;
}

void parse_comma_group(ParseStream& s, const TokenTree& group, Role elem, Node (*parse_elem)(ParseStream&),
                       Elements& into, Role role) {
  ParseStream in = s.enter(group);
  Elements inner = s.elements();
  while (!in.is_empty()) {
    add_node(inner, parse_elem(in), elem);
    if (!in.eat_punct(",", inner)) break;
  }
  in.expect_empty();
  add_group(into, group, std::move(inner), role);
}

Node parse_return_type(ParseStream& s) {
  Node ret = s.node(NodeKind::ReturnType);
  s.expect_punct("->", ret.elems);
  add_node(ret.elems, parse_type_no_bounds(s), Role::Ty);
  return ret;
}

}  // namespace vantel
