// Types: paths (qualified too), references, raw pointers, slices, arrays,
// tuples, `!`, `_`, parenthesised types, `fn` pointers, `impl` and `dyn` bounds,
// bare trait objects, macro invocations and invisible groups. Also the bounds
// that `impl`, `dyn`, generic parameters and where predicates share.
#include "syntax/grammar.h"

namespace vantel {

// Shared with the signature and generics grammar (item.cpp, generics.cpp).
Node parse_abi(ParseStream& s);
// Shared by `fn` pointer types, trait bounds and trait objects written without `dyn`, which all
// may open with `for<...>`.
Node parse_bound_lifetimes(ParseStream& s);
bool peek_type_start(const ParseStream& s);

namespace {

// Looks at the next tokens without consuming them. A leading `::` counts, so `::a::T` is a path as
// much as `a::T` is.
bool peek_path_start(const ParseStream& s) {
  return is_segment_ident(s.peek()) || s.peek_punct("::");
}

// Decides whether parse_bounds goes round again, so a form missing here would end a bound list
// early. `for` and `use` count only with `<` behind them.
bool peek_bound_start(const ParseStream& s) {
  if (peek_path_start(s) || s.peek_lifetime() || s.peek_punct("?") || s.peek_group(Delim::Paren) ||
      s.peek_group(Delim::None))
    return true;
  if (s.peek_ident("for")) return s.peek_punct_at(1, "<");
  if (s.peek_ident("use")) return s.peek_punct_at(1, "<");
  return false;
}

// `use<'a, T, Self>`: the generic parameters an `impl Trait` captures.
void parse_precise_capture(ParseStream& s, Elements& into) {
  s.expect_ident("use", into);
  s.expect_punct("<", into);
  // The list may be empty or end in a comma. Without a comma the loop stops, and the `>` check
  // below reports whatever stands there instead.
  while (!s.peek_punct(">")) {
    if (s.peek_lifetime())
      add_node(into, parse_lifetime(s), Role::Lifetime);
    else
      add_token(into, s.parse_any_ident(), Role::Ident);
    if (!s.eat_punct(",", into)) break;
  }
  s.expect_punct(">", into);
}

// Recursion from a bound goes through parse_type (generic arguments) or, for
// `((Trait))`, through the guarded parenthesised branch.
Node parse_bound(ParseStream& s) {
  Node b = s.node(NodeKind::Bound);
  if (s.peek_lifetime()) {
    add_node(b.elems, parse_lifetime(s), Role::Lifetime);
    return b;
  }
  if (s.peek_group(Delim::Paren) || s.peek_group(Delim::None)) {
    // This branch calls parse_bound directly and not through parse_type, so nested groups need a
    // depth guard of their own.
    DepthGuard guard(s);
    TokenTree group = s.next();
    ParseStream in = s.enter(group);
    Elements inner = s.elements();
    add_node(inner, parse_bound(in), Role::Bound);
    // A group holds exactly one bound: in `(A + B)` the inner call takes `A`, and the leftover `+
    // B` is an error here.
    in.expect_empty();
    add_group(b.elems, group, std::move(inner), Role::Bound);
    return b;
  }
  if (s.peek_ident("use") && s.peek_punct_at(1, "<")) {
    parse_precise_capture(s, b.elems);
    return b;
  }
  // The `?` may stand before or after the binder, as in `?for<'a> T` or `for<'a> ?T`. Once the
  // first is taken the second is not tried, so `?for<'a> ?T` reaches parse_path with a `?` still
  // in front.
  bool maybe = s.eat_punct("?", b.elems);
  if (s.peek_ident("for") && s.peek_punct_at(1, "<"))
    add_node(b.elems, parse_bound_lifetimes(s), Role::Generics);
  if (!maybe) s.eat_punct("?", b.elems);
  add_node(b.elems, parse_path(s, PathStyle::Type), Role::Path);
  return b;
}

// The bounds of `impl`/`dyn`: all of them when `plus`, else exactly one.
void parse_type_bounds(ParseStream& s, Elements& into, bool plus) {
  // parse_bounds accepts an empty list, so a keyword such as `impl` with nothing usable after it
  // has to be refused here.
  if (!peek_bound_start(s)) s.fail("expected trait bound");
  if (plus)
    parse_bounds(s, into);
  else
    add_node(into, parse_bound(s), Role::Bound);
}

// `dyn` is a keyword from the 2018 edition on; before, it is an identifier
// that may name a type or module (`dyn::T`).
bool peek_dyn(const ParseStream& s) {
  if (!s.peek_ident("dyn")) return false;
  if (s.peek_punct_at(1, "::")) {
    const TokenTree* t = s.peek(3);
    return t && t->is_ident();  // `dyn ::a::Trait`
  }
  // The fork steps over `dyn` while `s` stays where it is. When no bound follows, as in `dyn>`,
  // the answer is false and parse_type_impl goes on to its later branches.
  ParseStream f = s.fork();
  f.next();
  return peek_bound_start(f);
}

// The name is optional, so it is read only when an identifier and a single colon are seen ahead;
// otherwise the whole argument is a type.
Node parse_bare_fn_arg(ParseStream& s) {
  Node arg = s.node(NodeKind::BareFnArg);
  parse_outer_attrs(s, arg.elems);
  const TokenTree* t = s.peek();
  // A raw identifier may spell a reserved word, and `_` is let in by name. The `::` test keeps
  // `a::B` from being split into a name `a` and a type.
  if (t && t->is_ident() && (t->raw || !is_reserved_word(t->text) || t->text == "_") &&
      s.peek_punct_at(1, ":") && !s.peek_punct_at(1, "::")) {
    // `_` gets the keyword role, which keeps VisitMut from handing it to visit_ident as if it were
    // a name.
    add_token(arg.elems, s.next(), t->is_ident("_") ? Role::Keyword : Role::Ident);
    s.expect_punct(":", arg.elems);
  }
  add_node(arg.elems, parse_type(s), Role::Ty);
  return arg;
}

// `for<'a> unsafe extern "C" fn(x: u8, ...) -> u8`.
Node parse_bare_fn(ParseStream& s, std::optional<Node> binder) {
  Node f = s.node(NodeKind::TypeBareFn);
  if (binder) add_node(f.elems, std::move(*binder), Role::Generics);
  s.eat_ident("unsafe", f.elems);
  if (s.peek_ident("extern")) add_node(f.elems, parse_abi(s), Role::Abi);
  s.expect_ident("fn", f.elems);
  parse_params(s, f.elems, parse_bare_fn_arg);
  if (s.peek_punct("->")) add_node(f.elems, parse_return_type(s), Role::Ret);
  return f;
}

// After `for<...>` these three words mean a function pointer; anything else is read as the path of
// a trait.
bool peek_bare_fn_after_binder(const ParseStream& s) {
  return s.peek_ident("fn") || s.peek_ident("unsafe") || s.peek_ident("extern");
}

// `(T)`, `(T,)`, `(A, B)`, `()`.
Node parse_paren_type(ParseStream& s) {
  TokenTree group = s.next();
  ParseStream in = s.enter(group);
  Elements inner = s.elements();
  if (in.is_empty()) {
    Node t = s.node(NodeKind::TypeTuple);
    add_group(t.elems, group, std::move(inner), Role::Elem);
    return t;
  }
  // Whether this is a tuple is not known yet. `(T)` leaves nothing behind and becomes TypeParen,
  // while `(T,)` leaves a comma and becomes a tuple of one.
  Node first = parse_type(in);
  if (in.is_empty()) {
    Node t = s.node(NodeKind::TypeParen);
    add_node(inner, std::move(first), Role::Ty);
    add_group(t.elems, group, std::move(inner), Role::Ty);
    return t;
  }
  add_node(inner, std::move(first), Role::Elem);
  while (in.eat_punct(",", inner)) {
    if (in.is_empty()) break;
    add_node(inner, parse_type(in), Role::Elem);
  }
  // Catches a missing comma: for `(A B)` the loop above does not run and `B` is left over.
  in.expect_empty();
  Node t = s.node(NodeKind::TypeTuple);
  add_group(t.elems, group, std::move(inner), Role::Elem);
  return t;
}

// `[T]` and `[T; N]`.
Node parse_bracket_type(ParseStream& s) {
  TokenTree group = s.next();
  ParseStream in = s.enter(group);
  Elements inner = s.elements();
  add_node(inner, parse_type(in), Role::Elem);
  // The element type comes first in both forms, so the `;` decides between array and slice, and
  // the node is created only once that is known.
  bool array = in.eat_punct(";", inner);
  if (array) add_node(inner, parse_expr(in), Role::Len);
  in.expect_empty();
  Node t(array ? NodeKind::TypeArray : NodeKind::TypeSlice);
  add_group(t.elems, group, std::move(inner), Role::Elem);
  return t;
}

// A type that starts with a path: a path type, a macro invocation, or (when
// `+` follows and is allowed) a bare trait object of the 2015 edition.
Node parse_path_type(ParseStream& s, bool plus) {
  Node path = parse_path(s, PathStyle::Type);
  if (peek_macro_bang(s)) {
    Node m = s.node(NodeKind::TypeMacro);
    add_node(m.elems, std::move(path), Role::Path);
    add_token(m.elems, s.next(), Role::Punct);
    // The macro's delimited body is stored as one unparsed token tree.
    add_token(m.elems, s.next(), Role::Tokens);
    return m;
  }
  // When `plus` is false the `+` stays in the stream for the caller. The path already read becomes
  // the first bound, and parse_bounds takes the rest, which may be empty as in `A +`.
  if (plus && s.peek_punct("+")) {
    Node obj = s.node(NodeKind::TypeTraitObject);
    Node first = s.node(NodeKind::Bound);
    add_node(first.elems, std::move(path), Role::Path);
    add_node(obj.elems, std::move(first), Role::Bound);
    s.expect_punct("+", obj.elems);
    parse_bounds(s, obj.elems);
    return obj;
  }
  Node t = s.node(NodeKind::TypePath);
  add_node(t.elems, std::move(path), Role::Path);
  return t;
}

// Picks the form from the tokens ahead. `plus` says whether a `+` may extend the type into a bound
// list. Each branch that consumes input returns or throws, so `t` still points at the current
// token in every later test. The guard counts one level for each nested type.
Node parse_type_impl(ParseStream& s, bool plus) {
  DepthGuard guard(s);
  const TokenTree* t = s.peek();
  if (!t) s.fail("expected type");
  // The contents are parsed with parse_type whatever `plus` is, since the group's edge already
  // ends the bound list. parse_paren_type does the same, so `&(A + B)` is accepted.
  if (t->is_group(Delim::None)) return parse_invisible_group(s, NodeKind::TypeGroup, Role::Ty, parse_type);
  if (t->is_group(Delim::Paren)) return parse_paren_type(s);
  if (t->is_group(Delim::Bracket)) return parse_bracket_type(s);
  if (s.peek_punct("!")) {
    Node n = s.node(NodeKind::TypeNever);
    add_token(n.elems, s.next(), Role::Punct);
    return n;
  }
  if (t->is_ident("_")) {
    Node n = s.node(NodeKind::TypeInfer);
    add_token(n.elems, s.next(), Role::Keyword);
    return n;
  }
  if (s.peek_punct("&")) {
    Node r = s.node(NodeKind::TypeRef);
    add_token(r.elems, s.next(), Role::Punct);
    if (s.peek_lifetime()) add_node(r.elems, parse_lifetime(s), Role::Lifetime);
    s.eat_ident("mut", r.elems);
    // In `&A + B` the reference covers just `A`, and `+ B` is left for the caller.
    add_node(r.elems, parse_type_no_bounds(s), Role::Ty);
    return r;
  }
  if (s.peek_punct("*")) {
    Node p = s.node(NodeKind::TypePtr);
    add_token(p.elems, s.next(), Role::Punct);
    // Lookahead remembers the alternatives it was asked about, so the error can name both `const`
    // and `mut`.
    Lookahead la(s);
    if (la.peek(Keyword{"const"}) || la.peek(Keyword{"mut"}))
      add_token(p.elems, s.next(), Role::Keyword);
    else
      throw ParseError(la.error());
    add_node(p.elems, parse_type_no_bounds(s), Role::Ty);
    return p;
  }
  if (s.peek_punct("<")) {
    Node p = s.node(NodeKind::TypePath);
    add_node(p.elems, parse_qself(s), Role::QSelf);
    // A qualified self type is no type alone in this branch: `<T as Trait>` must go on with `::`
    // and a path, as in `<T as Trait>::Out`.
    s.expect_punct("::", p.elems);
    Node rest = parse_path(s, PathStyle::Type);
    add_node(p.elems, std::move(rest), Role::Path);
    return p;
  }
  if (t->is_ident("fn") || t->is_ident("unsafe") || t->is_ident("extern")) return parse_bare_fn(s, std::nullopt);
  if (t->is_ident("for") && s.peek_punct_at(1, "<")) {
    Node binder = parse_bound_lifetimes(s);
    // The binder is read before it is known what it belongs to, then moved into the function
    // pointer or into the first bound.
    if (peek_bare_fn_after_binder(s)) return parse_bare_fn(s, std::move(binder));
    // `for<'a> Trait<'a> + Send`: a trait object without `dyn`.
    Node obj = s.node(NodeKind::TypeTraitObject);
    Node first = s.node(NodeKind::Bound);
    add_node(first.elems, std::move(binder), Role::Generics);
    add_node(first.elems, parse_path(s, PathStyle::Type), Role::Path);
    add_node(obj.elems, std::move(first), Role::Bound);
    // `plus` is tested first so that a forbidden `+` is not consumed.
    if (plus && s.eat_punct("+", obj.elems)) parse_bounds(s, obj.elems);
    return obj;
  }
  if (t->is_ident("impl")) {
    Node i = s.node(NodeKind::TypeImpl);
    s.expect_ident("impl", i.elems);
    parse_type_bounds(s, i.elems, plus);
    return i;
  }
  // Must come before the path branch, because `dyn` is also allowed as a plain identifier there.
  if (peek_dyn(s)) {
    Node d = s.node(NodeKind::TypeTraitObject);
    s.expect_ident("dyn", d.elems);
    parse_type_bounds(s, d.elems, plus);
    return d;
  }
  if (s.peek_lifetime() || s.peek_punct("?")) {
    // `'a + Trait`, `?Sized + Trait`: bare trait objects of the 2015 edition.
    Node obj = s.node(NodeKind::TypeTraitObject);
    parse_type_bounds(s, obj.elems, plus);
    return obj;
  }
  if (peek_path_start(s)) return parse_path_type(s, plus);
  s.fail("expected type");
}

}  // namespace

Node parse_abi(ParseStream& s) {
  Node abi = s.node(NodeKind::Abi);
  s.expect_ident("extern", abi.elems);
  // The string is optional: a bare `extern fn()` gives an Abi node with the keyword alone.
  if (s.peek_string_literal()) add_token(abi.elems, s.next(), Role::Lit);
  return abi;
}

Node parse_bound_lifetimes(ParseStream& s) {
  Node b = s.node(NodeKind::BoundLifetimes);
  s.expect_ident("for", b.elems);
  s.expect_punct("<", b.elems);
  // Accepts `for<>` and a trailing comma. Each parameter has to be a lifetime; a type parameter
  // fails in parse_lifetime.
  while (!s.peek_punct(">")) {
    Node p = s.node(NodeKind::GenericParam);
    parse_outer_attrs(s, p.elems);
    add_node(p.elems, parse_lifetime(s), Role::Lifetime);
    if (s.eat_punct(":", p.elems)) parse_bounds(s, p.elems);
    add_node(b.elems, std::move(p), Role::GenericParam);
    if (!s.eat_punct(",", b.elems)) break;
  }
  s.expect_punct(">", b.elems);
  return b;
}

// A cheap look at the next tokens, not a promise: `for` is accepted without checking for `<`, so
// parse_type may still fail after a true result.
bool peek_type_start(const ParseStream& s) {
  const TokenTree* t = s.peek();
  if (!t) return false;
  if (t->is_group()) return t->delim() != Delim::Brace;
  // Has to precede the punctuation switch, where the `:` of a leading `::` would fall into the
  // default and give false.
  if (peek_path_start(s)) return true;
  if (t->is_punct()) {
    switch (t->punct) {
      case '<': case '&': case '*': case '!': case '?': return true;
      case '\'': return s.peek_lifetime();
      default: return false;
    }
  }
  if (t->is_ident()) {
    return t->is_ident("_") || t->is_ident("fn") || t->is_ident("unsafe") || t->is_ident("extern") ||
           t->is_ident("for") || t->is_ident("impl") || t->is_ident("dyn");
  }
  return false;
}

// Accepts an empty list and a trailing `+`: in `A + B +` the last `+` is consumed, then
// peek_bound_start ends the loop. Callers that need at least one bound check first.
void parse_bounds(ParseStream& s, Elements& into) {
  while (peek_bound_start(s)) {
    add_node(into, parse_bound(s), Role::Bound);
    if (!s.eat_punct("+", into)) break;
  }
}

Node parse_type(ParseStream& s) { return parse_type_impl(s, true); }

// For places where a following `+` belongs to the surrounding syntax, such as the target of `&` or
// `*`.
Node parse_type_no_bounds(ParseStream& s) { return parse_type_impl(s, false); }

}  // namespace vantel
