// Patterns: identifiers, `_`, `..`, literals, ranges, paths, tuples, tuple
// structs, structs, slices, references, or-patterns, parenthesised patterns,
// macros, `box`, `const` blocks and invisible groups.
#include "syntax/grammar.h"

namespace vantel {

namespace {

// Tells whether a path can begin here. A leading `<` starts the qualified form that parse_pat_path
// reads through parse_qself.
bool peek_pat_path_start(const ParseStream& s) {
  return is_segment_ident(s.peek()) || s.peek_punct("::") || s.peek_punct("<");
}

// The literal test also covers `true` and `false`, which arrive as identifier tokens, and a minus
// sign only when a literal follows it: `-1` passes, `-x` does not.
bool peek_lit_start(const ParseStream& s) {
  const TokenTree* t = s.peek();
  if (!t) return false;
  if (t->is_literal() || t->is_ident("true") || t->is_ident("false")) return true;
  const TokenTree* n = s.peek(1);
  return t->is_punct('-') && n && n->is_literal();
}

// `..=`, `...` or `..` (not the start of `..=` written with a space).
bool peek_pat_range_op(const ParseStream& s) {
  return s.peek_punct("..=") || s.peek_punct("...") || s.peek_punct("..");
}

// Longer operators are tried first because peek_punct ignores what follows the operator: `..` also
// matches the first two characters of `..=`, and taking it would leave the `=` behind. Throws if
// none of the three is next.
void eat_range_op(ParseStream& s, Elements& into) {
  if (!s.eat_punct("..=", into, Role::Op) && !s.eat_punct("...", into, Role::Op)) s.expect_punct("..", into, Role::Op);
}

// The caller must have seen peek_lit_start succeed, since the token after the optional minus is
// taken without a check of its kind.
Node parse_pat_lit(ParseStream& s) {
  Node p = s.node(NodeKind::PatLit);
  if (s.peek_punct("-")) add_token(p.elems, s.next(), Role::Punct);
  add_token(p.elems, s.next(), Role::Lit);
  return p;
}

// A path, possibly qualified: QSelf, `::`, Path; or Path alone.
void parse_pat_path(ParseStream& s, Elements& into) {
  if (s.peek_punct("<")) {
    add_node(into, parse_qself(s), Role::QSelf);
    s.expect_punct("::", into);
  }
  add_node(into, parse_path(s, PathStyle::Expr), Role::Path);
}

// The end of a range pattern: a literal or a path.
Node parse_range_end(ParseStream& s) {
  if (peek_lit_start(s)) return parse_pat_lit(s);
  Node p = s.node(NodeKind::PatPath);
  parse_pat_path(s, p.elems);
  return p;
}

// Must accept exactly the starts that parse_range_end can read: finish_range uses it to decide
// whether to call that function.
bool peek_range_end(const ParseStream& s) { return peek_lit_start(s) || peek_pat_path_start(s); }

// `lo..=hi`, `lo..hi`, `lo..`, `lo...hi`, with `lo` already parsed.
Node finish_range(ParseStream& s, Node lo) {
  Node r = s.node(NodeKind::PatRange);
  add_node(r.elems, std::move(lo), Role::Lhs);
  eat_range_op(s, r.elems);
  // Without a literal or path next, the range stays open: in `1.., x` the comma follows the
  // operator, so the node holds a Lhs and the operator but no Rhs.
  if (peek_range_end(s)) add_node(r.elems, parse_range_end(s), Role::Rhs);
  return r;
}

// The elements of a tuple pattern after its first `,`.
void parse_pat_list(ParseStream& in, Elements& inner) {
  // The loop test runs again after each comma, so a trailing comma is accepted: in `(a, b,)` the
  // stream is empty after the last one.
  while (!in.is_empty()) {
    add_node(inner, parse_pat(in), Role::Elem);
    if (!in.eat_punct(",", inner)) break;
  }
  in.expect_empty();
}

// Parentheses alone do not make a tuple; the comma does. `(a)` becomes PatParen, while `()` and
// `(a,)` become PatTuple. The caller must have checked that the next token is a parenthesised
// group.
Node parse_paren_pat(ParseStream& s) {
  TokenTree group = s.next();
  ParseStream in = s.enter(group);
  Elements inner = s.elements();
  if (!in.is_empty()) {
    Node first = parse_pat(in);
    if (in.is_empty()) {
      Node p = s.node(NodeKind::PatParen);
      add_node(inner, std::move(first), Role::Pat);
      add_group(p.elems, group, std::move(inner), Role::Pat);
      return p;
    }
    add_node(inner, std::move(first), Role::Elem);
    if (in.eat_punct(",", inner)) parse_pat_list(in, inner);
    // Catches a first element followed by something other than a comma, as in `(a b)`, where
    // parse_pat_list does not run and `b` is left over.
    in.expect_empty();
  }
  Node p = s.node(NodeKind::PatTuple);
  add_group(p.elems, group, std::move(inner), Role::Elem);
  return p;
}

// `ref`? `mut`? name (`@` subpattern)?
Node parse_pat_ident(ParseStream& s) {
  Node p = s.node(NodeKind::PatIdent);
  s.eat_ident("ref", p.elems);
  s.eat_ident("mut", p.elems);
  add_token(p.elems, s.parse_ident(), Role::Ident);
  if (s.peek_punct("@")) {
    s.expect_punct("@", p.elems);
    // The subpattern is read without its alternatives, so in `x @ 1 | 2` the name binds to `1`
    // alone and the bar is left for the enclosing parse_pat.
    add_node(p.elems, parse_pat_single(s), Role::Pat);
  }
  return p;
}

Node parse_rest(ParseStream& s) {
  Node r = s.node(NodeKind::PatRest);
  parse_outer_attrs(s, r.elems);
  s.expect_punct("..", r.elems);
  return r;
}

// One field of a struct pattern: `name: pat`, `0: pat`, or the shorthand
// `ref mut name`, `box name`.
Node parse_field_pat(ParseStream& s) {
  Node f = s.node(NodeKind::FieldPat);
  parse_outer_attrs(s, f.elems);
  const TokenTree* t = s.peek();
  // A single `:` also matches the first character of `::`, so the second test is needed to keep a
  // path separator from being taken as the end of a field name.
  if (t && (t->is_ident() || t->is_literal()) && s.peek_punct_at(1, ":") && !s.peek_punct_at(1, "::")) {
    // An identifier goes through parse_ident so that a non-raw reserved word is refused as a
    // member name; a literal such as the `0` in `0: pat` is taken as it stands.
    if (t->is_ident())
      add_token(f.elems, s.parse_ident(), Role::Member);
    else
      add_token(f.elems, s.next(), Role::Member);
    s.expect_punct(":", f.elems);
    add_node(f.elems, parse_pat(s), Role::Pat);
    return f;
  }
  if (s.peek_ident("box")) {
    Node b = s.node(NodeKind::PatBox);
    s.expect_ident("box", b.elems);
    add_node(b.elems, parse_pat_ident(s), Role::Pat);
    add_node(f.elems, std::move(b), Role::Pat);
  } else {
    add_node(f.elems, parse_pat_ident(s), Role::Pat);
  }
  return f;
}

// Attributes may stand before `..`, so they are skipped on a fork to see what follows them. The
// stream itself does not move, and parse_rest or parse_field_pat then reads the same attributes
// again and keeps them.
bool peek_rest_field(const ParseStream& s) {
  ParseStream f = s.fork();
  Elements ignored = s.elements();
  parse_outer_attrs(f, ignored);
  return f.peek_punct("..");
}

void parse_struct_pat_fields(ParseStream& s, Elements& into) {
  TokenTree group = s.next();
  ParseStream in = s.enter(group);
  Elements inner = s.elements();
  while (!in.is_empty()) {
    if (peek_rest_field(in)) {
      add_node(inner, parse_rest(in), Role::Rest);
      in.eat_punct(",", inner);
      // The rest must come last: after it one comma is allowed, and any further field makes
      // expect_empty throw.
      break;
    }
    add_node(inner, parse_field_pat(in), Role::Field);
    if (!in.eat_punct(",", inner)) break;
  }
  in.expect_empty();
  add_group(into, group, std::move(inner), Role::Field);
}

// What may follow a path fragment that a pattern continues.
bool continues_path_pattern(const TokenTree* after) {
  return after && (after->is_group(Delim::Paren) || after->is_group(Delim::Brace) || after->is_punct('!'));
}

// A pattern that starts with a path: a macro, tuple struct, struct, range or
// plain path.
Node parse_path_pat(ParseStream& s) {
  // The path is read before the kind of the pattern is known, so its elements are collected apart
  // and moved into whichever node the next token selects.
  Elements path = s.elements();
  parse_pat_path(s, path);
  if (peek_macro_bang(s)) {
    Node m = s.node(NodeKind::PatMacro);
    m.elems = std::move(path);
    add_token(m.elems, s.next(), Role::Punct);
    // The macro's argument group is stored as one token tree and its contents are not parsed as
    // patterns.
    add_token(m.elems, s.next(), Role::Tokens);
    return m;
  }
  if (s.peek_group(Delim::Paren)) {
    Node p = s.node(NodeKind::PatTupleStruct);
    p.elems = std::move(path);
    parse_comma_group(s, s.next(), Role::Elem, parse_pat, p.elems, Role::Elem);
    return p;
  }
  if (s.peek_group(Delim::Brace)) {
    Node p = s.node(NodeKind::PatStruct);
    p.elems = std::move(path);
    parse_struct_pat_fields(s, p.elems);
    return p;
  }
  Node p = s.node(NodeKind::PatPath);
  p.elems = std::move(path);
  // The finished path node becomes the lower end, so `A::B..=9` gives a PatRange whose Lhs is this
  // PatPath.
  if (peek_pat_range_op(s)) return finish_range(s, std::move(p));
  return p;
}

// A single identifier not followed by anything that makes it a path pattern.
bool peek_binding(const ParseStream& s) {
  if (!s.peek_plain_ident()) return false;
  // Testing `..` is enough for all three range operators, since `..=` and `...` begin with it. In
  // `lo..=9` the name is therefore read as a path that starts a range, not as a binding.
  if (s.peek_punct_at(1, "::") || s.peek_punct_at(1, "..")) return false;
  if (s.peek_punct_at(1, "!")) {
    const TokenTree* g = s.peek(2);
    // A bang makes a macro only with a group after it and when it is not the start of `!=`.
    if (g && g->is_group() && !s.peek_punct_at(1, "!=")) return false;
  }
  const TokenTree* n = s.peek(1);
  return !(n && (n->is_group(Delim::Paren) || n->is_group(Delim::Brace)));
}

}  // namespace

// Reads one pattern without top-level alternatives, choosing the form from the next tokens. The
// order of the tests matters, as several forms share a start. Nested patterns come back through
// here, so the guard taken first bounds the recursion.
Node parse_pat_single(ParseStream& s) {
  DepthGuard guard(s);
  const TokenTree* t = s.peek();
  if (!t) s.fail("expected pattern");
  if (t->is_group(Delim::None)) {
    // `$p(..)`, `$p { .. }`, `$p!(..)`: a path fragment that starts the pattern.
    if (peek_path_fragment(s, continues_path_pattern)) return parse_path_pat(s);
    return parse_invisible_group(s, NodeKind::PatGroup, Role::Pat, parse_pat);
  }
  if (t->is_group(Delim::Paren)) return parse_paren_pat(s);
  if (t->is_group(Delim::Bracket)) {
    Node p = s.node(NodeKind::PatSlice);
    parse_comma_group(s, s.next(), Role::Elem, parse_pat, p.elems, Role::Elem);
    return p;
  }
  if (t->is_ident("_")) {
    Node p = s.node(NodeKind::PatWild);
    add_token(p.elems, s.next(), Role::Keyword);
    return p;
  }
  // Separates a range without a lower end from the rest pattern: `..5` is a range because a
  // literal follows, while the `..` in `(a, ..)` is a rest. The two next calls skip the two dots
  // on a fork, which the preceding test has shown to be present.
  if (s.peek_punct("..=") || (s.peek_punct("..") && !s.peek_punct("...") && [&] {
        ParseStream f = s.fork();
        f.next();
        f.next();
        return peek_lit_start(f);
      }())) {
    Node r = s.node(NodeKind::PatRange);
    eat_range_op(s, r.elems);
    add_node(r.elems, parse_range_end(s), Role::Rhs);
    return r;
  }
  if (s.peek_punct("..")) {
    Node r = s.node(NodeKind::PatRest);
    s.expect_punct("..", r.elems);
    return r;
  }
  if (s.peek_punct("&")) {
    Node r = s.node(NodeKind::PatRef);
    // Takes a single `&`, even from a joint `&&`: `&&x` yields a PatRef that holds another PatRef,
    // with the second `&` read by the recursive call.
    add_token(r.elems, s.next(), Role::Punct);
    s.eat_ident("mut", r.elems);
    add_node(r.elems, parse_pat_single(s), Role::Pat);
    return r;
  }
  if (t->is_ident("box")) {
    Node b = s.node(NodeKind::PatBox);
    s.expect_ident("box", b.elems);
    add_node(b.elems, parse_pat_single(s), Role::Pat);
    return b;
  }
  // The block must follow at once; otherwise `const` falls through to the later tests.
  if (t->is_ident("const") && peek_block(s, 1)) {
    Node c = s.node(NodeKind::PatConst);
    s.expect_ident("const", c.elems);
    add_node(c.elems, parse_block(s), Role::Block);
    return c;
  }
  if (t->is_ident("ref") || t->is_ident("mut")) return parse_pat_ident(s);
  if (peek_lit_start(s)) {
    Node lit = parse_pat_lit(s);
    if (peek_pat_range_op(s)) return finish_range(s, std::move(lit));
    return lit;
  }
  // Bindings are tested before paths because a lone name could be either: `x` becomes a PatIdent,
  // while `x::Y`, `x(..)` and `x {..}` are refused by peek_binding and go on to parse_path_pat.
  if (peek_binding(s)) return parse_pat_ident(s);
  if (peek_pat_path_start(s)) return parse_path_pat(s);
  s.fail("expected pattern");
}

// Or-patterns recurse only through parse_pat_single, which holds the depth guard.
Node parse_pat(ParseStream& s) {
  // A lone bar separates alternatives; one that begins `||` or `|=` belongs to another operator
  // and ends the pattern.
  auto peek_bar = [&] { return s.peek_punct("|") && !s.peek_punct("||") && !s.peek_punct("|="); };
  Elements alts = s.elements();
  bool leading = false;
  if (peek_bar()) {
    s.expect_punct("|", alts);
    leading = true;
  }
  add_node(alts, parse_pat_single(s), Role::Pat);
  // A single alternative is returned without a wrapper, unless a leading bar was read: `| a` stays
  // a PatOr so that its bar token is kept.
  if (!leading && !peek_bar()) {
    Node only = std::move(*alts.front().node);
    return only;
  }
  while (peek_bar()) {
    s.expect_punct("|", alts);
    add_node(alts, parse_pat_single(s), Role::Pat);
  }
  Node p = s.node(NodeKind::PatOr);
  p.elems = std::move(alts);
  return p;
}

}  // namespace vantel
