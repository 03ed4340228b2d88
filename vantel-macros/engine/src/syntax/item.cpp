// Signatures and items: functions, structs, enums, unions, type aliases,
// constants, statics, traits (and trait aliases), impls, modules, extern
// crates, extern blocks, `use` trees and macro items; whole files.
#include "syntax/grammar.h"

namespace vantel {

// Turns signatures, items and whole files into nodes whose elements follow the source order.
// parse_item reads attributes and visibility into a node, picks its kind by lookahead and moves it
// into the matching finish function, which appends the rest. Traits, impls, modules and extern
// blocks come back to parse_item for their contents through parse_item_body. The lookahead helpers
// peek at offsets or work on a fork, so the caller's stream stays where it is. peek_item_start
// tells a statement parser whether to call parse_item, so a new item form needs a branch in both.
Node parse_abi(ParseStream& s);  // ty.cpp

namespace {

// Like the other offset helpers, gives false past the end of the stream, so callers may add up
// offsets without checking the length first.
bool ident_at(const ParseStream& s, size_t n, std::string_view text) {
  const TokenTree* t = s.peek(n);
  return t && t->is_ident(text);
}

// A raw identifier counts even when its text is reserved: `r#type` passes, `type` does not.
bool plain_ident_at(const ParseStream& s, size_t n) {
  const TokenTree* t = s.peek(n);
  return t && t->is_ident() && (t->raw || !is_reserved_word(t->text));
}

bool group_at(const ParseStream& s, size_t n, Delim d) {
  const TokenTree* t = s.peek(n);
  return t && t->is_group(d);
}

// Matches a literal of any kind, not strings alone. It serves to step over the ABI in fn_at and
// extern_block_at; reading the ABI is left to parse_abi.
bool string_at(const ParseStream& s, size_t n) {
  const TokenTree* t = s.peek(n);
  return t && t->is_literal();
}

// `const`? `async`? (`unsafe` | `safe`)? (`extern` "abi"?)? `fn`, starting n tokens ahead.
bool fn_at(const ParseStream& s, size_t n) {
  // Each qualifier found moves n on by one, in this fixed order. `const unsafe extern "C" fn` from
  // 0 goes to 1, 2, 3 and, past the literal, 4, where `fn` is found. `unsafe const fn` stops at 1
  // on `const` and gives false.
  if (ident_at(s, n, "const")) ++n;
  if (ident_at(s, n, "async")) ++n;
  if (ident_at(s, n, "unsafe") || ident_at(s, n, "safe")) ++n;
  if (ident_at(s, n, "extern")) {
    ++n;
    if (string_at(s, n)) ++n;
  }
  return ident_at(s, n, "fn");
}

// `extern` "abi"? `{`, starting n tokens ahead.
bool extern_block_at(const ParseStream& s, size_t n) {
  if (!ident_at(s, n, "extern")) return false;
  ++n;
  if (string_at(s, n)) ++n;
  return group_at(s, n, Delim::Brace);
}

// A macro invocation `path!` followed by a delimited group.
bool macro_call_ahead(const ParseStream& s) {
  // The path has no fixed length, so it is parsed on a fork instead of being tested by offsets.
  // `t` keeps pointing at the first token after the fork has moved past the path.
  ParseStream f = s.fork();
  const TokenTree* t = f.peek();
  if (!t || !(t->is_ident() || f.peek_punct("::"))) return false;
  // A reserved word cannot begin a macro's path, apart from the path keywords and `try`, which
  // names the old `try!` macro.
  if (t->is_ident() && !t->raw && is_reserved_word(t->text) && t->text != "self" && t->text != "super" &&
      t->text != "crate" && t->text != "Self" && t->text != "try")
    return false;
  try {
    parse_path(f, PathStyle::Mod);
  } catch (const ParseError&) {
    return false;
  }
  // The second test keeps a comparison such as `a != b` from passing as a macro call.
  if (!f.peek_punct("!") || f.peek_punct("!=")) return false;
  // n counts from the `!`: in `foo! { .. }` the group is at 1, while in `macro_rules! name { .. }`
  // the name is at 1 and the group at 2.
  size_t n = 1;
  if (t->is_ident("macro_rules") && (plain_ident_at(f, 1) || ident_at(f, 1, "try"))) n = 2;  // `macro_rules! name { .. }`
  const TokenTree* g = f.peek(n);
  return g && g->is_group() && g->delim() != Delim::None;
}

// n ends up at the place where `self` must stand. A lifetime takes two tokens, the quote and its
// name, so `&'a mut self` goes 1, 3, 4 and finds `self` at 4. A `::` after it means a path such as
// `self::A`, which is a pattern or type and not a receiver.
bool peek_receiver(const ParseStream& s) {
  size_t n = 0;
  if (s.peek_punct("&")) {
    n = 1;
    if (s.peek_punct_at(1, "'")) n += 2;
    if (ident_at(s, n, "mut")) ++n;
  } else if (ident_at(s, 0, "mut")) {
    n = 1;
  }
  return ident_at(s, n, "self") && !s.peek_punct_at(n + 1, "::");
}

// The attributes were read before the receiver was recognised, so they are handed over and become
// its first elements. The `&` form returns early: a `: Type` is read just for the forms by value,
// as in `self: Box<Self>`.
Node parse_receiver(ParseStream& s, Elements attrs) {
  Node r = s.node(NodeKind::Receiver);
  r.elems = std::move(attrs);
  if (s.peek_punct("&")) {
    add_token(r.elems, s.next(), Role::Punct);
    if (s.peek_lifetime()) add_node(r.elems, parse_lifetime(s), Role::Lifetime);
    s.eat_ident("mut", r.elems);
    s.expect_ident("self", r.elems);
    return r;
  }
  s.eat_ident("mut", r.elems);
  s.expect_ident("self", r.elems);
  if (s.peek_punct(":") && !s.peek_punct("::")) {
    s.expect_punct(":", r.elems);
    add_node(r.elems, parse_type(s), Role::Ty);
  }
  return r;
}

// `pat: Type`; also a bare `Type` (anonymous parameters of 2015 trait methods).
Node parse_fn_param(ParseStream& s) {
  // Collected apart from any node because the parameter may still turn out to be a Receiver or an
  // FnParam.
  Elements attrs = s.elements();
  parse_outer_attrs(s, attrs);
  if (peek_receiver(s)) return parse_receiver(s, std::move(attrs));
  Node p = s.node(NodeKind::FnParam);
  p.elems = std::move(attrs);
  {
    // First trial, on a fork: a bare `u8` also reads as a pattern, so the single `:` after it is
    // what decides. Without it `s` has not moved and the type trial below starts from the same
    // token.
    ParseStream f = s.fork();
    std::optional<Node> pat;
    try {
      pat = parse_pat_single(f);
    } catch (const ParseError&) {
    }
    if (pat && f.peek_punct(":") && !f.peek_punct("::")) {
      // Commits the trial: `s` jumps to the fork's position and the pattern already parsed is
      // used, not read again.
      s.advance_to(f);
      add_node(p.elems, std::move(*pat), Role::Pat);
      s.expect_punct(":", p.elems);
      add_node(p.elems, parse_type(s), Role::Ty);
      return p;
    }
  }
  {
    ParseStream f = s.fork();
    std::optional<Node> ty;
    try {
      ty = parse_type(f);
    } catch (const ParseError&) {
    }
    // The type must reach the end of the parameter. With other tokens left over, this trial is
    // dropped too and the last form reports the error.
    if (ty && (f.is_empty() || f.peek_punct(","))) {
      s.advance_to(f);
      add_node(p.elems, std::move(*ty), Role::Ty);
      return p;
    }
  }
  // Neither form: report the error of the `pat: Type` form.
  add_node(p.elems, parse_pat_single(s), Role::Pat);
  s.expect_punct(":", p.elems);
  add_node(p.elems, parse_type(s), Role::Ty);
  return p;
}

void parse_opt_generics(ParseStream& s, Elements& into) {
  if (auto g = parse_generics(s)) add_node(into, std::move(*g), Role::Generics);
}

void parse_opt_where(ParseStream& s, Elements& into) {
  if (auto w = parse_where_clause(s)) add_node(into, std::move(*w), Role::Where);
}

// The name of an item. Words that became reserved in the 2018 edition
// (`async`, `await`, `dyn`, `try`) still name items of 2015 code (`mod try;`).
void parse_name(ParseStream& s, Elements& into) {
  // The test is limited to words not written raw; `r#try` takes the ordinary way through
  // parse_ident.
  const TokenTree* t = s.peek();
  if (t && t->is_ident() && !t->raw &&
      (t->text == "try" || t->text == "async" || t->text == "await" || t->text == "dyn")) {
    add_token(into, s.next(), Role::Ident);
    return;
  }
  add_token(into, s.parse_ident(), Role::Ident);
}

// `{ inner attributes, items }` of a trait, impl, module or extern block.
void parse_item_body(ParseStream& s, Elements& into) {
  TokenTree group = s.expect_group(Delim::Brace, "expected curly braces");
  ParseStream in = s.enter(group);
  // Gathers the contents apart from `into`, because they belong inside the group element that
  // add_group builds from the brace token and this list.
  Elements inner = s.elements();
  parse_inner_attrs(in, inner);
  while (!in.is_empty()) add_node(inner, parse_item(in), Role::Item);
  add_group(into, group, std::move(inner), Role::Items);
}

// As with the other finish functions, `item` arrives with attributes and visibility already among
// its elements. A `;` instead of a body is accepted here, as trait methods and extern functions
// need it, with no check of where the item stands.
Node finish_fn(ParseStream& s, Node item) {
  add_node(item.elems, parse_signature(s), Role::Sig);
  if (!s.eat_punct(";", item.elems)) {
    if (!peek_block(s)) s.fail("expected curly braces");
    add_node(item.elems, parse_block(s), Role::Block);
  }
  return item;
}

Node parse_struct_field(ParseStream& s, bool named) {
  Node f = s.node(NodeKind::StructField);
  parse_outer_attrs(s, f.elems);
  if (auto v = parse_visibility(s)) add_node(f.elems, std::move(*v), Role::Vis);
  if (named) {
    parse_name(s, f.elems);
    s.expect_punct(":", f.elems);
  }
  add_node(f.elems, parse_type(s), Role::Ty);
  return f;
}

Node parse_named_field(ParseStream& s) { return parse_struct_field(s, true); }
Node parse_tuple_field(ParseStream& s) { return parse_struct_field(s, false); }

// `{ a: A, b: B }` or `(A, B)`.
void parse_fields(ParseStream& s, Elements& into) {
  // Takes the next token unchecked, so callers must have seen a brace or parenthesis group. The
  // delimiter then decides whether the fields have names.
  TokenTree group = s.next();
  bool named = group.delim() == Delim::Brace;
  parse_comma_group(s, group, Role::Field, named ? parse_named_field : parse_tuple_field, into, Role::Field);
}

// `struct`, `enum` or `union`, then the name, generics and where clause.
void parse_type_head(ParseStream& s, std::string_view keyword, Elements& into) {
  s.expect_ident(keyword, into);
  parse_name(s, into);
  parse_opt_generics(s, into);
  parse_opt_where(s, into);
}

Node finish_struct(ParseStream& s, Node item) {
  parse_type_head(s, "struct", item.elems);
  if (s.eat_punct(";", item.elems)) return item;
  if (s.peek_group(Delim::Brace)) {
    parse_fields(s, item.elems);
    return item;
  }
  // A unit struct has returned by now, as has one with braces, whose where clause came before the
  // fields in parse_type_head.
  if (!s.peek_group(Delim::Paren)) s.fail("expected `;`, `{` or `(`");
  parse_fields(s, item.elems);
  // A tuple struct has its where clause after the fields: `struct P<T>(T) where T: Copy;`.
  parse_opt_where(s, item.elems);
  s.expect_punct(";", item.elems);
  return item;
}

Node parse_variant(ParseStream& s) {
  Node v = s.node(NodeKind::EnumVariant);
  parse_outer_attrs(s, v.elems);
  if (auto vis = parse_visibility(s)) add_node(v.elems, std::move(*vis), Role::Vis);
  parse_name(s, v.elems);
  // Fields and discriminant are independent of each other, so `A`, `A(u8)`, `A = 3` and `A(u8) =
  // 3` are all read.
  if (s.peek_group(Delim::Brace) || s.peek_group(Delim::Paren)) parse_fields(s, v.elems);
  if (s.eat_punct("=", v.elems)) add_node(v.elems, parse_expr(s), Role::Expr);
  return v;
}

Node finish_enum(ParseStream& s, Node item) {
  parse_type_head(s, "enum", item.elems);
  TokenTree group = s.expect_group(Delim::Brace, "expected curly braces");
  parse_comma_group(s, group, Role::Variant, parse_variant, item.elems, Role::Variant);
  return item;
}

Node finish_union(ParseStream& s, Node item) {
  parse_type_head(s, "union", item.elems);
  // Checked here because parse_fields would take a parenthesis group as well.
  if (!s.peek_group(Delim::Brace)) s.fail("expected curly braces");
  parse_fields(s, item.elems);
  return item;
}

// `type Name<..>: Bounds where .. = Type where ..;`
Node finish_type_alias(ParseStream& s, Node item) {
  s.expect_ident("type", item.elems);
  parse_name(s, item.elems);
  parse_opt_generics(s, item.elems);
  // Excluding `::` makes sure that a lone colon, the start of the bounds, is next.
  if (s.peek_punct(":") && !s.peek_punct("::")) {
    s.expect_punct(":", item.elems);
    parse_bounds(s, item.elems);
  }
  // The clause may stand on either side of the `=`, so it is tried both here and after the type.
  // Each one found becomes its own element with role Where.
  parse_opt_where(s, item.elems);
  if (s.eat_punct("=", item.elems)) {
    add_node(item.elems, parse_type(s), Role::Ty);
    parse_opt_where(s, item.elems);
  }
  s.expect_punct(";", item.elems);
  return item;
}

// A name or `_` (constants, renames).
void parse_name_or_underscore(ParseStream& s, Elements& into) {
  if (s.peek_ident("_"))
    add_token(into, s.next(), Role::Keyword);
  else
    parse_name(s, into);
}

// `: Type = expr;` or `: Type;` closing a constant or static.
Node finish_typed_value(ParseStream& s, Node item) {
  s.expect_punct(":", item.elems);
  add_node(item.elems, parse_type(s), Role::Ty);
  if (s.eat_punct("=", item.elems)) add_node(item.elems, parse_expr(s), Role::Expr);
  s.expect_punct(";", item.elems);
  return item;
}

// `const NAME: Type = expr;` (also `const _`, and without a value in traits).
Node finish_const(ParseStream& s, Node item) {
  s.expect_ident("const", item.elems);
  parse_name_or_underscore(s, item.elems);
  return finish_typed_value(s, std::move(item));
}

Node finish_static(ParseStream& s, Node item) {
  // Takes at most one of the two words: `safe` is tried when `unsafe` was not there.
  if (!s.eat_ident("unsafe", item.elems)) s.eat_ident("safe", item.elems);
  s.expect_ident("static", item.elems);
  s.eat_ident("mut", item.elems);
  parse_name(s, item.elems);
  return finish_typed_value(s, std::move(item));
}

Node finish_trait(ParseStream& s, Node item) {
  s.eat_ident("unsafe", item.elems);
  s.eat_ident("auto", item.elems);
  s.expect_ident("trait", item.elems);
  parse_name(s, item.elems);
  parse_opt_generics(s, item.elems);
  // An alias (`trait A = B + C;`) cannot be told from a trait until its name and generics are
  // read, so the kind parse_item chose is changed here. An alias ends in `;` and has no body.
  if (s.peek_punct("=")) {
    item.kind = NodeKind::ItemTraitAlias;
    s.expect_punct("=", item.elems);
    parse_bounds(s, item.elems);
    parse_opt_where(s, item.elems);
    s.expect_punct(";", item.elems);
    return item;
  }
  if (s.peek_punct(":") && !s.peek_punct("::")) {
    s.expect_punct(":", item.elems);
    parse_bounds(s, item.elems);
  }
  parse_opt_where(s, item.elems);
  parse_item_body(s, item.elems);
  return item;
}

// `impl dyn A + B {}`: the self type was read without bounds; the rest of
// the bounds follow.
Node continue_bounds(ParseStream& s, Node first) {
  // Called with `+` next. `dyn A` is already a trait object and is extended in place; a plain path
  // `A`, as in `impl A + B {}`, becomes the first Bound of a new one. Any other type is returned
  // unchanged with the `+` unread, and finish_impl then fails on it where it expects the body.
  Node obj = s.node(NodeKind::TypeTraitObject);
  if (first.is(NodeKind::TypeTraitObject)) {
    obj = std::move(first);
  } else if (first.is(NodeKind::TypePath) && !first.child(Role::QSelf) && first.elems.size() == 1) {
    Node bound = s.node(NodeKind::Bound);
    add_node(bound.elems, std::move(*first.elems.front().node), Role::Path);
    add_node(obj.elems, std::move(bound), Role::Bound);
  } else {
    return first;
  }
  s.expect_punct("+", obj.elems);
  parse_bounds(s, obj.elems);
  return obj;
}

// The trait of `impl Trait for Type`, read first as a type: a path type, or
// an invisible group around one (`$t:path`, `$t:ty`), which stays around the path.
std::optional<Node> trait_path_of(Node ty) {
  bool grouped = ty.is(NodeKind::TypeGroup);
  const Element* group = grouped ? ty.group(Role::Ty) : nullptr;
  Node* inner = grouped ? ty.child(Role::Ty) : &ty;
  // The size test requires the path to be the type's sole element, and a QSelf rules out `<T as
  // A>::B`, which names a type and not a trait.
  if (!inner || !inner->is(NodeKind::TypePath) || inner->child(Role::QSelf) || inner->elems.size() != 1)
    return std::nullopt;
  // Moves the path out of `ty`. `group` still points into `ty`, which is a parameter by value and
  // so lives until the return.
  Node path = std::move(*inner->elems.front().node);
  if (!grouped) return path;
  // There is no stream here to make a node from, so the new Path node takes the arena of the path
  // it wraps.
  Node wrapped(NodeKind::Path, path.elems.arena());
  add_group(wrapped.elems, group->token, std::move(path.elems), Role::Fragment);
  return wrapped;
}

Node finish_impl(ParseStream& s, Node item) {
  s.eat_ident("unsafe", item.elems);
  s.expect_ident("impl", item.elems);
  parse_opt_generics(s, item.elems);
  // Null when nothing follows the next token, hence the check before it is dereferenced.
  const TokenTree* after_bang = s.peek(1);
  if (s.peek_punct("!") && after_bang &&
      (after_bang->is_ident() || after_bang->is_group(Delim::None) || s.peek_punct_at(1, "::"))) {
    // `impl !Trait for T`, also with a path fragment (`impl !⟦Trait⟧ for T`);
    // `impl ! {}` is an impl for the never type.
    s.expect_punct("!", item.elems);
    add_node(item.elems, parse_path(s, PathStyle::Type), Role::Path);
    s.expect_ident("for", item.elems);
    add_node(item.elems, parse_type(s), Role::Ty);
  } else {
    // `impl A {}` and `impl A for B {}` look alike until `for`, so what follows `impl` is read as
    // a type first. Reading it without bounds leaves a `+` for continue_bounds.
    Node first = parse_type_no_bounds(s);
    if (s.peek_ident("for")) {
      // `impl Trait for Type`: the type read first names the trait.
      SpanId at = first.span();
      // `at` had to be taken before this move, as the error for something like `impl &T for U`
      // points at the type that was read.
      std::optional<Node> trait = trait_path_of(std::move(first));
      if (!trait) throw ParseError(Error(at, "expected a trait path"));
      add_node(item.elems, std::move(*trait), Role::Path);
      s.expect_ident("for", item.elems);
      add_node(item.elems, parse_type(s), Role::Ty);
    } else {
      if (s.peek_punct("+")) first = continue_bounds(s, std::move(first));
      add_node(item.elems, std::move(first), Role::Ty);
    }
  }
  parse_opt_where(s, item.elems);
  parse_item_body(s, item.elems);
  return item;
}

Node finish_mod(ParseStream& s, Node item) {
  s.eat_ident("unsafe", item.elems);
  s.expect_ident("mod", item.elems);
  parse_name(s, item.elems);
  if (!s.eat_punct(";", item.elems)) parse_item_body(s, item.elems);
  return item;
}

// `as name` or `as _`, renaming an extern crate or a `use` path.
void parse_opt_rename(ParseStream& s, Elements& into) {
  if (s.eat_ident("as", into)) parse_name_or_underscore(s, into);
}

Node finish_extern_crate(ParseStream& s, Node item) {
  s.expect_ident("extern", item.elems);
  s.expect_ident("crate", item.elems);
  // `extern crate self as name;` is the form in which a keyword stands for the crate; it is stored
  // with role Keyword instead of Ident.
  if (s.peek_ident("self"))
    add_token(item.elems, s.next(), Role::Keyword);
  else
    parse_name(s, item.elems);
  parse_opt_rename(s, item.elems);
  s.expect_punct(";", item.elems);
  return item;
}

Node finish_foreign_mod(ParseStream& s, Node item) {
  s.eat_ident("unsafe", item.elems);
  add_node(item.elems, parse_abi(s), Role::Abi);
  parse_item_body(s, item.elems);
  return item;
}

// `a::b::{self, c as d, e::*}`, `::std`, `*`.
Node parse_use_tree(ParseStream& s) {
  // Nested braces come back here through parse_comma_group, so the guard is taken once for each
  // level of nesting.
  DepthGuard guard(s);
  Node t = s.node(NodeKind::UseTree);
  s.eat_punct("::", t.elems);
  // Each round reads one segment and goes on after `::`. `a::b::{c as d, e::*}` takes `a` and `b`
  // in two rounds, then the group, whose two elements are trees of their own. A `*`, a group or a
  // segment without `::` ends the tree.
  for (;;) {
    if (s.peek_punct("*")) {
      add_token(t.elems, s.next(), Role::Punct);
      return t;
    }
    if (s.peek_group(Delim::Brace)) {
      parse_comma_group(s, s.next(), Role::Elem, parse_use_tree, t.elems, Role::Elem);
      return t;
    }
    // Any identifier is taken, since `self`, `super` and `crate` are valid segments here.
    add_token(t.elems, s.parse_any_ident(), Role::Ident);
    if (s.peek_punct("::")) {
      s.expect_punct("::", t.elems);
      continue;
    }
    parse_opt_rename(s, t.elems);
    return t;
  }
}

Node finish_use(ParseStream& s, Node item) {
  s.expect_ident("use", item.elems);
  add_node(item.elems, parse_use_tree(s), Role::Elem);
  s.expect_punct(";", item.elems);
  return item;
}

// `macro_rules! name { .. }`, `foo! { .. }`, `foo!(..);`.
Node finish_macro(ParseStream& s, Node item) {
  Node path = parse_path(s, PathStyle::Mod);
  // Just a path of the single segment `macro_rules` has a name between `!` and the group; a longer
  // path is an ordinary macro call.
  const Node* seg = path.elems.size() == 1 ? path.child(Role::Segment) : nullptr;
  bool rules = seg && seg->ident() && seg->ident()->is_ident("macro_rules");
  add_node(item.elems, std::move(path), Role::Path);
  s.expect_punct("!", item.elems);
  if (rules) parse_name(s, item.elems);
  const TokenTree* g = s.peek();
  if (!g || !g->is_group() || g->delim() == Delim::None) s.fail("expected one of: `(`, `[`, `{`");
  bool braced = g->delim() == Delim::Brace;
  // The group is stored whole with role Tokens: a macro's input follows no grammar known here, so
  // it is not parsed.
  add_token(item.elems, s.next(), Role::Tokens);
  // `foo! { .. }` is complete without `;`, though one is kept if present, while `foo!(..)` and
  // `foo![..]` require it.
  if (braced)
    s.eat_punct(";", item.elems);
  else
    s.expect_punct(";", item.elems);
  return item;
}

// Contextual keywords that start an item with the next token(s).
bool default_at(const ParseStream& s) {
  // `default` is an ordinary identifier unless one of the words below follows, so a macro call
  // such as `default! { .. }` still reaches the macro branch.
  if (!s.peek_ident("default")) return false;
  const TokenTree* t = s.peek(1);
  return t && t->is_ident() && !t->raw &&
         (t->text == "fn" || t->text == "const" || t->text == "type" || t->text == "impl" || t->text == "unsafe" ||
          t->text == "async" || t->text == "extern" || t->text == "safe");
}

bool union_at(const ParseStream& s) { return s.peek_ident("union") && plain_ident_at(s, 1); }

bool auto_trait_at(const ParseStream& s, size_t n) { return ident_at(s, n, "auto") && ident_at(s, n + 1, "trait"); }

}  // namespace

bool peek_variadic(const ParseStream& s) {
  // A variadic parameter has its `...` before the next `,` of this level
  // (first, or after `pat:`; neither attributes nor a pattern hold a comma
  // outside a group). Without one there, no pattern need be parsed to tell.
  for (size_t n = 0;; ++n) {
    // A group is a single token at this level, so commas inside parentheses, brackets or braces do
    // not end the scan.
    const TokenTree* t = s.peek(n);
    if (!t || t->is_punct(',')) return false;
    if (s.peek_punct_at(n, "...")) break;
  }
  // A `...` ahead is not yet proof, because the old range pattern `0...9` holds one too. The
  // pattern is therefore read on a fork, and `...` must come straight after its colon.
  ParseStream f = s.fork();
  Elements ignored = s.elements();
  parse_outer_attrs(f, ignored);
  if (f.peek_punct("...")) return true;
  try {
    parse_pat_single(f);
  } catch (const ParseError&) {
    return false;
  }
  return f.peek_punct(":") && !f.peek_punct("::") && f.peek_punct_at(1, "...");
}

Node parse_variadic(ParseStream& s) {
  Node v = s.node(NodeKind::Variadic);
  parse_outer_attrs(s, v.elems);
  if (!s.peek_punct("...")) {
    add_node(v.elems, parse_pat_single(s), Role::Pat);
    s.expect_punct(":", v.elems);
  }
  s.expect_punct("...", v.elems);
  return v;
}

void parse_params(ParseStream& s, Elements& into, Node (*parse_param)(ParseStream&)) {
  TokenTree group = s.expect_group(Delim::Paren, "expected parentheses");
  ParseStream in = s.enter(group);
  Elements inner = s.elements();
  while (!in.is_empty()) {
    // Tested before parse_param on each round, as a variadic closes the list. After it and an
    // optional comma the loop ends, and expect_empty rejects any further parameter.
    if (peek_variadic(in)) {
      add_node(inner, parse_variadic(in), Role::Variadic);
      in.eat_punct(",", inner);
      break;
    }
    add_node(inner, parse_param(in), Role::Param);
    if (!in.eat_punct(",", inner)) break;
  }
  in.expect_empty();
  add_group(into, group, std::move(inner), Role::Params);
}

Node parse_signature(ParseStream& s) {
  Node sig = s.node(NodeKind::Signature);
  s.eat_ident("const", sig.elems);
  s.eat_ident("async", sig.elems);
  // `safe` is not a reserved word, so it counts as a qualifier just before `fn` or `extern`. When
  // `unsafe` was taken, the short circuit skips it.
  if (!s.eat_ident("unsafe", sig.elems) && (ident_at(s, 1, "fn") || ident_at(s, 1, "extern")))
    s.eat_ident("safe", sig.elems);
  if (s.peek_ident("extern")) add_node(sig.elems, parse_abi(s), Role::Abi);
  s.expect_ident("fn", sig.elems);
  parse_name(s, sig.elems);
  parse_opt_generics(s, sig.elems);
  parse_params(s, sig.elems, parse_fn_param);
  if (s.peek_punct("->")) {
    // A function's return type may have bounds: `-> impl Trait + 'a`.
    Node ret = s.node(NodeKind::ReturnType);
    // Built here and not by parse_return_type, whose type stops before a top-level `+`.
    s.expect_punct("->", ret.elems);
    add_node(ret.elems, parse_type(s), Role::Ty);
    add_node(sig.elems, std::move(ret), Role::Ret);
  }
  parse_opt_where(s, sig.elems);
  return sig;
}

// An invisible group around a whole item (`$i:item`).
static bool peek_item_fragment(const ParseStream& s) {
  // A visibility fragment is an invisible group too, but stands before an item instead of around
  // one. Otherwise the group's contents are put to peek_item_start again, which may find a further
  // group inside; the guard is taken for each such level.
  const TokenTree* t = s.peek();
  if (!t || !t->is_group(Delim::None) || is_visibility_fragment(*t)) return false;
  DepthGuard guard(s);
  return peek_item_start(s.enter(*t));
}

bool peek_item_start(const ParseStream& start) {
  // Works on a fork and throws the attributes away; parse_item reads them again from the caller's
  // position.
  ParseStream s = start.fork();
  Elements ignored = s.elements();
  parse_outer_attrs(s, ignored);
  const TokenTree* t = s.peek();
  if (t && is_visibility_fragment(*t)) return true;
  if (peek_item_fragment(s)) return true;
  // A raw word such as `r#struct` is an ordinary name and starts no item.
  if (!t || !t->is_ident() || t->raw) return false;
  // A view: each test against a keyword is then a length test first, not a
  // strlen and a comparison.
  std::string_view w = t->text;
  // An item starts with a reserved word or with one of these four: any
  // other identifier (most statements start with one) is decided here.
  if (!is_reserved_word(w) && w != "safe" && w != "union" && w != "auto" && w != "macro_rules") return false;
  if (w == "pub" || w == "struct" || w == "enum" || w == "type" || w == "trait" || w == "impl" || w == "mod" ||
      w == "use")
    return true;
  // Covers each mix of function qualifiers. `const fn f` must be caught here: `fn` is reserved and
  // would fail the name test for `const` on the next line.
  if (fn_at(s, 0)) return true;
  // A name or `_` must follow, which leaves `const { .. }` blocks and `const` closures to the
  // expression parser.
  if (w == "const") return plain_ident_at(s, 1) || ident_at(s, 1, "_");
  // In the same way, a `static` closure is not taken for an item.
  if (w == "static") return plain_ident_at(s, 1) || ident_at(s, 1, "mut");
  // `union` may also be a variable's name, so three tokens are checked: the word, a name, then `{`
  // or `<`.
  if (w == "union") return plain_ident_at(s, 1) && (group_at(s, 2, Delim::Brace) || s.peek_punct_at(2, "<"));
  // An `unsafe { .. }` block matches none of these and stays an expression.
  if (w == "unsafe")
    return ident_at(s, 1, "trait") || ident_at(s, 1, "impl") || ident_at(s, 1, "mod") || auto_trait_at(s, 1) ||
           extern_block_at(s, 1);
  if (w == "auto") return auto_trait_at(s, 0);
  if (w == "extern") return ident_at(s, 1, "crate") || extern_block_at(s, 0);
  // Without a name after the `!` this is no macro definition, and the answer is false as for other
  // macro calls.
  if (w == "macro_rules") return s.peek_punct_at(1, "!") && !s.peek_punct_at(1, "!=") && plain_ident_at(s, 2);
  return false;
}

Node parse_item(ParseStream& s) {
  DepthGuard guard(s);
  // Where an item must stand, an invisible group other than a visibility is
  // an item fragment (also a macro invocation, which starts no item by itself).
  const TokenTree* first = s.peek();
  if (first && first->is_group(Delim::None) && !is_visibility_fragment(*first))
    return parse_transparent_group(s, parse_item);
  // The kind is provisional. The node has to exist before the kind is known, because attributes
  // and visibility are its first elements.
  Node item = s.node(NodeKind::ItemFn);
  parse_outer_attrs(s, item.elems);
  if (auto v = parse_visibility(s)) add_node(item.elems, std::move(*v), Role::Vis);
  if (default_at(s)) s.expect_ident("default", item.elems);
  const TokenTree* t = s.peek();
  if (!t) s.fail("expected item");
  // Sets the kind and returns a reference, so that each branch can move `item` into its finish
  // function; `item` must not be used after that.
  auto as = [&](NodeKind k) -> Node& {
    item.kind = k;
    return item;
  };
  // Has to come first, since functions share leading words with later branches: `const fn f() {}`
  // would otherwise go to finish_const.
  if (fn_at(s, 0)) return finish_fn(s, std::move(as(NodeKind::ItemFn)));
  if (s.peek_ident("const")) return finish_const(s, std::move(as(NodeKind::ItemConst)));
  if (s.peek_ident("static") || ((s.peek_ident("unsafe") || s.peek_ident("safe")) && ident_at(s, 1, "static")))
    return finish_static(s, std::move(as(NodeKind::ItemStatic)));
  if (s.peek_ident("struct")) return finish_struct(s, std::move(as(NodeKind::ItemStruct)));
  if (s.peek_ident("enum")) return finish_enum(s, std::move(as(NodeKind::ItemEnum)));
  // A name after `union` is enough here, unlike in peek_item_start, because an item is already
  // known to be required.
  if (union_at(s)) return finish_union(s, std::move(as(NodeKind::ItemUnion)));
  if (s.peek_ident("type")) return finish_type_alias(s, std::move(as(NodeKind::ItemType)));
  if (s.peek_ident("trait") || auto_trait_at(s, 0) ||
      (s.peek_ident("unsafe") && (ident_at(s, 1, "trait") || auto_trait_at(s, 1))))
    return finish_trait(s, std::move(as(NodeKind::ItemTrait)));
  if (s.peek_ident("impl") || (s.peek_ident("unsafe") && ident_at(s, 1, "impl")))
    return finish_impl(s, std::move(as(NodeKind::ItemImpl)));
  if (s.peek_ident("mod") || (s.peek_ident("unsafe") && ident_at(s, 1, "mod")))
    return finish_mod(s, std::move(as(NodeKind::ItemMod)));
  if (s.peek_ident("extern") && ident_at(s, 1, "crate"))
    return finish_extern_crate(s, std::move(as(NodeKind::ItemExternCrate)));
  if (extern_block_at(s, 0) || (s.peek_ident("unsafe") && extern_block_at(s, 1)))
    return finish_foreign_mod(s, std::move(as(NodeKind::ItemForeignMod)));
  if (s.peek_ident("use")) return finish_use(s, std::move(as(NodeKind::ItemUse)));
  // Tried last, so that words which also begin items, such as `union` or `auto`, reach it when no
  // item form above matched.
  if (macro_call_ahead(s)) return finish_macro(s, std::move(as(NodeKind::ItemMacro)));
  s.fail("expected item");
}

namespace {

// Reads a function and nothing else: the body is required, so `fn f();` fails here although
// finish_fn accepts it. A null observer selects the plain parse_block.
Node parse_item_fn_with(ParseStream& s, BodyObserver* observer) {
  Node item = s.node(NodeKind::ItemFn);
  parse_outer_attrs(s, item.elems);
  if (auto v = parse_visibility(s)) add_node(item.elems, std::move(*v), Role::Vis);
  add_node(item.elems, parse_signature(s), Role::Sig);
  if (!peek_block(s)) s.fail("expected curly braces");
  add_node(item.elems, observer ? parse_fn_body(s, *observer) : parse_block(s), Role::Block);
  return item;
}

}  // namespace

Node parse_item_fn(ParseStream& s) { return parse_item_fn_with(s, nullptr); }

Node parse_item_fn_observed(ParseStream& s, BodyObserver& observer) { return parse_item_fn_with(s, &observer); }

Node parse_file(ParseStream& s) {
  Node file = s.node(NodeKind::File);
  // Inner attributes must come before the first item; parse_item is then called until the stream
  // is empty, and an error in any item leaves this function as an exception.
  parse_inner_attrs(s, file.elems);
  while (!s.is_empty()) add_node(file.elems, parse_item(s), Role::Item);
  return file;
}

}  // namespace vantel
