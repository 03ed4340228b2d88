// Attributes, visibility, generics, signatures and items: every form parses
// and prints back its own tokens, the layouts hold what other layers read,
// errors point where the parse stops, and peek_item_start tells items from
// expressions.
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"
#include "syntax/grammar.h"

namespace vantel {
namespace {

using testing::canon;
using testing::parse_text;
using testing::Parsed;

// Runs short source snippets through parser entry points and inspects what comes back. Small
// adapters give the grammar functions one shape, a node from a ParseStream, so a table row or a
// shared helper can take any of them. Text usually goes through parse_text, whose Parsed result
// carries either a node or an error with its position, so tests check ok() before touching the
// node. Two tests work below that level: one builds tokens by hand and calls parse_all, the other
// opens a ParseStream itself to watch its position.
Node item_of(ParseStream& s) { return parse_item(s); }
Node sig_of(ParseStream& s) { return parse_signature(s); }
// Narrower than item_of: a body is required. `fn f();` parses through item_of as an ItemFn, but
// here it fails at the `;` with "expected curly braces".
Node item_fn_of(ParseStream& s) { return parse_item_fn(s); }
Node file_of(ParseStream& s) { return parse_file(s); }

// Extends the shared helper of the same name with a check on the root node's kind. The inner call
// must stay qualified with testing:: so that it reaches the two-argument helper.
void expect_round_trip(const char* source, const std::function<Node(ParseStream&)>& parse, NodeKind kind) {
  Parsed p = testing::expect_round_trip(source, parse);
  // The node is read only after a successful parse. Kinds are compared through kind_name, so a
  // mismatch prints two readable names instead of two enum values.
  if (p.ok()) EXPECT_STREQ(kind_name(p.node->kind), kind_name(kind)) << source;
}

TEST(Items, EveryKindPrintsBackItsTokens) {
  struct Case {
    const char* source;
    NodeKind kind;
  };
  // Near-identical rows pin down choices the parser has to make. `impl !Send for S {}` negates a
  // trait, while `impl ! {}` implements on the never type. `trait Alias<T> = ...` becomes
  // ItemTraitAlias, not ItemTrait. `const X: u8;`, `fn f();` and `type Item: ...;` have no value
  // or body because traits and extern blocks need those forms, and parse_item takes them at the
  // top level too. A type alias may carry its `where` before the `=`.
  const Case cases[] = {
      {"fn f() {}", NodeKind::ItemFn},
      {"#[inline] pub(crate) const unsafe fn f<T: Copy>(x: T) -> T where T: Send { x }", NodeKind::ItemFn},
      {"pub(in crate::a) async fn f() {}", NodeKind::ItemFn},
      {"extern \"C\" fn f() {}", NodeKind::ItemFn},
      {"unsafe extern \"C\" fn f(a: i32, mut args: ...) {}", NodeKind::ItemFn},
      {"fn f() -> impl Iterator<Item = u8> + 'a { loop {} }", NodeKind::ItemFn},
      {"fn f();", NodeKind::ItemFn},
      {"struct S;", NodeKind::ItemStruct},
      {"pub struct S<T>(pub T, pub(crate) u8, pub (u8, u8)) where T: Clone;", NodeKind::ItemStruct},
      {"struct S<'a, T: 'a + ?Sized, const N: usize = 3> where T: Send { a: &'a T, pub b: [u8; N], }",
       NodeKind::ItemStruct},
      {"enum E<T> { A, B(T, u8), C { x: u8 } = 3, #[cfg(x)] D = 1 << 2, }", NodeKind::ItemEnum},
      {"union U { a: u8, b: u16 }", NodeKind::ItemUnion},
      {"type A<T> = Vec<T>;", NodeKind::ItemType},
      {"type A<T> where T: Copy = Vec<T>;", NodeKind::ItemType},
      {"type Item: Iterator<Item = u8> + Send where Self: Sized;", NodeKind::ItemType},
      {"const _: () = ();", NodeKind::ItemConst},
      {"pub const X: u8 = 1;", NodeKind::ItemConst},
      {"const X: u8;", NodeKind::ItemConst},
      {"static mut Y: &str = \"s\";", NodeKind::ItemStatic},
      {"pub unsafe auto trait Au {}", NodeKind::ItemTrait},
      {"trait Tr<T>: Clone + 'static where T: Copy { type I; const C: u8 = 1; fn f(&self); fn g() {} m!(); }",
       NodeKind::ItemTrait},
      {"trait Alias<T> = Clone + Into<T> where T: Send;", NodeKind::ItemTraitAlias},
      {"impl<T> Tr<T> for S<T> where T: Copy { type I = u8; default fn f(&self) {} }", NodeKind::ItemImpl},
      {"impl !Send for S {}", NodeKind::ItemImpl},
      {"unsafe impl<T: Send> Send for S<T> {}", NodeKind::ItemImpl},
      {"impl dyn Any + Send { #![allow(x)] }", NodeKind::ItemImpl},
      {"impl<F> Fn<(u8,)> for X<F> {}", NodeKind::ItemImpl},
      {"impl ! {}", NodeKind::ItemImpl},
      {"mod m;", NodeKind::ItemMod},
      {"pub mod m { #![allow(x)] use super::*; fn f() {} }", NodeKind::ItemMod},
      {"mod try;", NodeKind::ItemMod},
      {"extern crate alloc;", NodeKind::ItemExternCrate},
      {"extern crate self as me;", NodeKind::ItemExternCrate},
      {"#[macro_use] extern crate foo as _;", NodeKind::ItemExternCrate},
      {"extern { fn old(); }", NodeKind::ItemForeignMod},
      {"unsafe extern \"C\" { safe fn f(x: f64) -> f64; pub unsafe static E: i32; fn p(f: *const u8, ...); type O; }",
       NodeKind::ItemForeignMod},
      {"use std::{self, io::{Read, Write as W}, *};", NodeKind::ItemUse},
      {"use ::a::b;", NodeKind::ItemUse},
      {"pub(crate) use super::x as _;", NodeKind::ItemUse},
      {"use ::{a, b};", NodeKind::ItemUse},
      {"macro_rules! mac { () => {}; }", NodeKind::ItemMacro},
      {"macro_rules! mac ( () => {} );", NodeKind::ItemMacro},
      {"mac! { }", NodeKind::ItemMacro},
      {"a::mac!(x);", NodeKind::ItemMacro},
  };
  for (const Case& c : cases) expect_round_trip(c.source, item_of, c.kind);
}

TEST(Items, WholeFile) {
  // The body of `new` mixes a nested item with a tail expression, so the round trip also crosses
  // from the item grammar into the statement grammar and back.
  expect_round_trip(
      "#![allow(dead_code)]\n//! docs\n/// doc\n#[derive(Debug)] pub struct S;\n"
      "impl S { pub fn new() -> Self { fn inner() {} S } }\n",
      file_of, NodeKind::File);
  // Both `#!` attributes stand directly before `fn f`, yet they must be counted on the File node
  // and not on the function: two attributes and two items.
  Parsed p = parse_text("#![a] #![b] fn f() {} struct S;", file_of);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(static_cast<const Node&>(*p.node).children(Role::Attr).size(), 2u);
  EXPECT_EQ(static_cast<const Node&>(*p.node).children(Role::Item).size(), 2u);
}

TEST(Signatures, EveryFormPrintsBackItsTokens) {
  // None of these sources has a body or a `;`, so parse_signature has to finish at the end of
  // input. Parameters may lack a name, as in `fn f(u8, Box<T>)`, and a variadic may be bare, named
  // or carry an attribute.
  const char* cases[] = {
      "fn f()",
      "const fn f()",
      "async fn f()",
      "unsafe fn f()",
      "safe fn f()",
      "const async unsafe extern \"C\" fn f()",
      "extern fn f()",
      "fn f(self)",
      "fn f(mut self)",
      "fn f(&self)",
      "fn f(&mut self)",
      "fn f(&'a self)",
      "fn f(&'a mut self, x: u8)",
      "fn f(self: Box<Self>)",
      "fn f(mut self: Pin<&mut Self>)",
      "fn f(#[attr] self)",
      "fn f(#[cfg(x)] mut a: u8, (b, c): (u8, u8), S { d, .. }: S, &e: &u8, _: u8,)",
      "fn f(fmt: *const u8, ...)",
      "fn f(fmt: *const u8, args: ...)",
      "fn f(#[attr] ...)",
      "fn f<'a, 'b: 'a, T: ?Sized + 'a, const N: usize>(x: &'a T) -> &'b [u8; N] where T: for<'c> Fn(&'c u8)",
      "fn f(u8, Box<T>)",
      "fn r#try(r#type: u8)",
  };
  for (const char* c : cases) expect_round_trip(c, sig_of, NodeKind::Signature);
}

TEST(Signatures, Layout) {
  // One signature fills nearly every role at once. `async` is left out on purpose, so that
  // has_keyword is also seen to answer false.
  Parsed p = parse_text("const unsafe extern \"C\" fn name<T>(&'a mut self, #[a] x: u8, ...) -> T where T: Copy",
                        sig_of);
  ASSERT_TRUE(p.ok()) << p.error;
  const Node& sig = *p.node;
  EXPECT_TRUE(sig.has_keyword("const"));
  EXPECT_TRUE(sig.has_keyword("unsafe"));
  EXPECT_FALSE(sig.has_keyword("async"));
  EXPECT_TRUE(sig.has_keyword("fn"));
  ASSERT_NE(sig.ident(), nullptr);
  EXPECT_EQ(sig.ident()->text, "name");
  ASSERT_NE(sig.child(Role::Abi), nullptr);
  EXPECT_EQ(canon(*sig.child(Role::Abi)), "extern \"C\"");
  ASSERT_NE(sig.child(Role::Generics), nullptr);
  // canon separates tokens with spaces, so expected strings are written `< T >` and not as in the
  // source.
  EXPECT_EQ(canon(*sig.child(Role::Generics)), "< T >");

  // The parentheses are an element of their own under Role::Params, while the parameters are
  // looked up on the signature itself under Role::Param. Code that walks parameters need not go
  // through the group.
  const Element* params = sig.group(Role::Params);
  ASSERT_NE(params, nullptr);
  EXPECT_EQ(params->token.delim(), Delim::Paren);
  std::vector<const Node*> ps = sig.children(Role::Param);
  // The parentheses hold three entries but only two count as parameters: `...` sits apart under
  // Role::Variadic. The receiver does count, so ps[0] is `&'a mut self` and the first ordinary
  // parameter is ps[1].
  ASSERT_EQ(ps.size(), 2u);
  EXPECT_EQ(ps[0]->kind, NodeKind::Receiver);
  EXPECT_TRUE(ps[0]->has_keyword("self"));
  EXPECT_TRUE(ps[0]->has_keyword("mut"));
  EXPECT_NE(ps[0]->child(Role::Lifetime), nullptr);
  EXPECT_EQ(ps[1]->kind, NodeKind::FnParam);
  EXPECT_EQ(ps[1]->children(Role::Attr).size(), 1u);
  EXPECT_EQ(ps[1]->child(Role::Pat)->kind, NodeKind::PatIdent);
  EXPECT_EQ(canon(*ps[1]->child(Role::Ty)), "u8");
  EXPECT_NE(sig.child(Role::Variadic), nullptr);
  ASSERT_NE(sig.child(Role::Ret), nullptr);
  // Role::Ret yields a node wrapping the return type, so the type is one step further down, under
  // Role::Ty.
  EXPECT_EQ(canon(*sig.child(Role::Ret)->child(Role::Ty)), "T");
  EXPECT_NE(sig.child(Role::Where), nullptr);

  // `self: Type` keeps its type; the typed receiver is still a Receiver.
  Parsed typed = parse_text("fn f(self: Box<Self>)", sig_of);
  ASSERT_TRUE(typed.ok());
  const Node* recv = typed.node->child(Role::Param);
  // The null test comes first because is() is called through the pointer, and the ASSERT keeps the
  // next line from dereferencing a missing receiver or type owner.
  ASSERT_TRUE(recv && recv->is(NodeKind::Receiver));
  EXPECT_EQ(canon(*recv->child(Role::Ty)), "Box < Self >");
}

TEST(Items, FunctionItemLayout) {
  Parsed p = parse_text("#[inline] pub fn f() { #![allow(x)] let x = 1; }", item_fn_of);
  ASSERT_TRUE(p.ok()) << p.error;
  const Node& f = *p.node;
  EXPECT_EQ(f.kind, NodeKind::ItemFn);
  EXPECT_EQ(f.children(Role::Attr).size(), 1u);  // the inner attribute belongs to the block
  EXPECT_NE(f.child(Role::Vis), nullptr);
  EXPECT_NE(f.child(Role::Sig), nullptr);
  ASSERT_NE(f.child(Role::Block), nullptr);
  // The source has two attributes: the outer one was counted on the function, and this string
  // shows that the inner one is still printed inside the braces, ahead of the first statement.
  EXPECT_EQ(canon(*f.child(Role::Block)), "{ #! [ allow ( x ) ] let x = 1 ; }");

  // Visibility restrictions are a group; `pub (a, b)` in a tuple struct is a type.
  Parsed v = parse_text("struct S(pub (u8, u8), pub(crate) u8, pub(in a::b) u8);", item_of);
  ASSERT_TRUE(v.ok()) << v.error;
  // The cast selects the const overload of children, which returns const pointers. Called on a
  // mutable node it returns a vector of Node*, which does not convert to this type.
  std::vector<const Node*> fields = static_cast<const Node&>(*v.node).children(Role::Field);
  ASSERT_EQ(fields.size(), 3u);
  // The first field does have a Vis node for `pub`, but with no group in it, so `(u8, u8)` was
  // left for the type. In the second field `(crate)` went to the visibility, leaving `u8` as the
  // type.
  EXPECT_EQ(fields[0]->child(Role::Vis)->group(Role::Tokens), nullptr);
  EXPECT_EQ(fields[0]->child(Role::Ty)->kind, NodeKind::TypeTuple);
  EXPECT_NE(fields[1]->child(Role::Vis)->group(Role::Tokens), nullptr);
  EXPECT_EQ(canon(*fields[2]->child(Role::Vis)), "pub ( in a :: b )");

  // Outer and inner attributes.
  Parsed a = parse_text("#[a] #[b = \"c\"] fn f() {}", item_of);
  ASSERT_TRUE(a.ok());
  std::vector<const Node*> attrs = static_cast<const Node&>(*a.node).children(Role::Attr);
  ASSERT_EQ(attrs.size(), 2u);
  EXPECT_FALSE(is_inner_attribute(*attrs[0]));
  // The bracketed part of an attribute is held as one group token under Role::Tokens, so `[b =
  // "c"]` is a single token here and not a list of them.
  EXPECT_TRUE(attrs[1]->token(Role::Tokens)->is_group(Delim::Bracket));
}

TEST(Items, InvisibleVisibilityGroups) {
  // `$vis:vis` arrives as an invisible group, empty for the inherited visibility.
  for (const char* vis : {"", "pub", "pub(crate)"}) {
    testing::Lexed fn = testing::lex_text("fn f() {}");
    testing::Lexed v = testing::lex_text(vis);
    // Invisible delimiters have no spelling in source text, so the group is assembled by hand from
    // separately lexed pieces. For the empty string the lexer supplies no tokens and the group is
    // empty, yet it still stands in front of `fn`.
    std::vector<TokenTree> trees{TokenTree::make_group(Delim::None, v.tokens, kCallSite, kCallSite, kCallSite)};
    trees.insert(trees.end(), fn.tokens.begin(), fn.tokens.end());
    TokenStream tokens(std::move(trees));
    Node f = parse_all(tokens, item_fn_of);
    // The printed tokens must include the invisible group itself. Dropping it would leave tokens
    // that look the same as text but differ from the input.
    EXPECT_TRUE(same_tokens(to_tokens(f), tokens)) << vis;
    ASSERT_NE(f.child(Role::Vis), nullptr) << vis;
    // The outer Vis node stands for the group and is present in all three rounds. A nested Vis
    // exists only when the group has content: *vis is the terminating zero for "", so no inner
    // node is expected there, while "pub" and "pub(crate)" each give one.
    EXPECT_EQ(f.child(Role::Vis)->child(Role::Vis) != nullptr, *vis != 0) << vis;
  }
}

TEST(Items, ErrorsPointWhereTheParseStops) {
  // Positions are "line:column", counted from 1. When input runs out at the top level there is no
  // token to point at and the position reads "cs".
  struct Case {
    std::function<Node(ParseStream&)> parse;
    const char* source;
    const char* message;
    const char* at;
  };
  // Input that runs out inside a group points at the closing delimiter instead: in `trait T { fn
  // f() }` the missing body is reported at the `}` in column 18. Punctuation is taken one
  // character at a time, so in `struct S<=>;` the `<` in column 9 opens the generics and the error
  // lands on the `=` in column 10.
  const Case cases[] = {
      {sig_of, "struct S;", "expected `fn`", "1:1"},
      {sig_of, "fn fn()", "expected identifier, found keyword `fn`", "1:4"},
      {sig_of, "fn f", "unexpected end of input, expected parentheses", "cs"},
      {sig_of, "fn f(a u8)", "expected `:`", "1:8"},
      {sig_of, "fn f(a: u8 b: u8)", "unexpected token, expected `)`", "1:12"},
      {item_fn_of, "fn f();", "expected curly braces", "1:7"},
      {item_fn_of, "fn f()", "unexpected end of input, expected curly braces", "cs"},
      {item_fn_of, "struct S;", "expected `fn`", "1:1"},
      {item_of, "const X = 1;", "expected `:`", "1:9"},
      {item_of, "static X: u8 = 1", "unexpected end of input, expected `;`", "cs"},
      {item_of, "type A = ;", "expected type", "1:10"},
      {item_of, "impl X", "unexpected end of input, expected curly braces", "cs"},
      {item_of, "enum E { A B }", "unexpected token, expected `}`", "1:12"},
      {item_of, "use a::{b c};", "unexpected token, expected `}`", "1:11"},
      {item_of, "trait T { fn f() }", "unexpected end of input, expected curly braces", "1:18"},
      {item_of, "struct S<T U>;", "expected `>`", "1:12"},
      {item_of, "struct S<=>;", "expected one of: lifetime, identifier, `const`", "1:10"},
      {item_of, "let x = 1;", "expected item", "1:1"},
      {item_of, "foo!(x)", "unexpected end of input, expected `;`", "cs"},
      {item_of, "mod m", "unexpected end of input, expected curly braces", "cs"},
  };
  for (const Case& c : cases) {
    Parsed p = parse_text(c.source, c.parse);
    // An unexpected success ends the whole test here, since the message and position checks below
    // make sense only for a failed parse.
    ASSERT_FALSE(p.ok()) << c.source;
    EXPECT_EQ(p.error, c.message) << c.source;
    EXPECT_EQ(p.error_at, c.at) << c.source;
  }
}

TEST(Items, PeekItemStartTellsItemsFromExpressions) {
  struct Case {
    const char* source;
    bool item;
  };
  // A first keyword often does not decide. `const X` is an item but `const {` is not, `static` may
  // begin a closure, `union` and `auto` may be plain identifiers, and attributes must be looked
  // past. False does not mean that parse_item would fail: `foo!(x)` is false here, although a
  // macro call such as `mac! { }` parses as an ItemMacro.
  const Case cases[] = {
      {"fn f() {}", true},          {"const fn f() {}", true},     {"async fn f() {}", true},
      {"unsafe fn f() {}", true},   {"extern \"C\" fn f() {}", true}, {"const X: u8 = 1;", true},
      {"const _: () = ();", true},  {"const { 1 }", false},        {"static X: u8 = 1;", true},
      {"static mut X: u8 = 1;", true}, {"static || 1", false},     {"static move || 1", false},
      {"struct S;", true},          {"enum E {}", true},           {"union U { a: u8 }", true},
      {"union U<T> { a: T }", true}, {"union(1)", false},          {"union.f()", false},
      {"type A = u8;", true},       {"trait T {}", true},          {"unsafe trait T {}", true},
      {"auto trait T {}", true},    {"unsafe auto trait T {}", true}, {"impl S {}", true},
      {"unsafe impl S {}", true},   {"unsafe { 1 }", false},       {"mod m;", true},
      {"extern crate a;", true},    {"extern { }", true},          {"extern \"C\" { }", true},
      {"unsafe extern \"C\" { }", true}, {"use a::b;", true},      {"macro_rules! m { }", true},
      {"foo!(x)", false},           {"pub fn f() {}", true},       {"pub(crate) struct S;", true},
      {"#[inline] fn f() {}", true}, {"#[attr] x + 1", false},     {"async { }", false},
      {"async move { }", false},    {"async || 1", false},         {"auto", false},
      {"x", false},                 {"let x = 1;", false},
  };
  for (const Case& c : cases) {
    testing::Lexed lexed = testing::lex_text(c.source);
    ParseContext ctx;
    ParseStream s(lexed.tokens, ctx);
    EXPECT_EQ(peek_item_start(s), c.item) << c.source;
    // Peeking must leave the stream at its start whichever answer it gives, even after looking
    // past attributes or a visibility, so that the caller can still parse from the first token.
    EXPECT_EQ(s.position(), 0u) << c.source;
  }
}

// Joins n copies of s, giving an empty string for n = 0. Equal counts of openers and closers make
// balanced nesting of any depth.
std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(Items, DeepNesting) {
  // 500 modules, each inside the one before and the innermost empty, must still parse.
  Parsed ok = parse_text(repeat("mod m { ", 500) + repeat("}", 500), item_of);
  ASSERT_TRUE(ok.ok()) << ok.error;
  // At 2040 levels the parser has to give up with an ordinary error instead of exhausting the
  // stack. For nested modules the limit therefore lies above 500 and at or below 2040, and
  // changing it outside that range breaks one of the two halves.
  Parsed deep = parse_text(repeat("mod m { ", 2040) + repeat("}", 2040), item_of);
  EXPECT_FALSE(deep.ok());
  EXPECT_EQ(deep.error, "nesting too deep to parse");
}

}  // namespace
}  // namespace vantel
