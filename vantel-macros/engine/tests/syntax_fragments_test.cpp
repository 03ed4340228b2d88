// Macro fragments: the invisible groups a declarative macro hands over are
// accepted wherever their content may stand, and print back as the same
// group (the input group itself while its contents are unchanged).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/test_support.h"
#include "syntax/grammar.h"

namespace vantel {
namespace {

using testing::canon;
using testing::Lexed;
using testing::lex_text;

Node item_fn_of(ParseStream& s) { return parse_item_fn(s); }
Node file_of(ParseStream& s) { return parse_file(s); }
Node expr_of(ParseStream& s) { return parse_expr(s); }

// A copy of `tokens` in which every tree has an origin of its own, as input
// trees from the compiler have.
TokenStream with_origins(const TokenStream& tokens, uint32_t& next) {
  std::vector<TokenTree> out;
  for (const TokenTree& t : tokens) {
    TokenTree c = t;
    if (t.is_group()) {
      GroupData g = *t.group;
      g.stream = with_origins(t.stream(), next);
      c.group = GroupRef::make(std::move(g));
    }
    c.origin = next++;
    out.push_back(std::move(c));
  }
  return TokenStream(std::move(out));
}

// Every invisible group of `printed` is the input group at the same place
// (same origin), not a rebuilt one.
void expect_input_groups(const TokenStream& printed, const TokenStream& input, const std::string& source) {
  ASSERT_EQ(printed.size(), input.size()) << source;
  for (size_t i = 0; i < printed.size(); ++i) {
    const TokenTree& p = printed[i];
    const TokenTree& in = input[i];
    if (!in.is_group()) continue;
    ASSERT_TRUE(p.is_group()) << source;
    if (in.is_group(Delim::None)) {
      EXPECT_EQ(p.origin, in.origin) << source << ": invisible group " << canon(TokenStream({in}));
    } else {
      expect_input_groups(p.stream(), in.stream(), source);
    }
  }
}

TEST(Fragments, AcceptedWhereTheirContentStandsAndPrintedBackAsTheGroup) {
  struct Case {
    const char* source;
    std::function<Node(ParseStream&)> parse;
  };
  const Case cases[] = {
      // block: function bodies, sync and async, and every block of an expression
      {"fn f(x: u8) -> u8 ⟦{ x + 1 }⟧", item_fn_of},
      {"pub async fn f() -> u8 ⟦{ 1 }⟧", item_fn_of},
      {"fn f() { if c ⟦{ a(); }⟧ else ⟦{ b(); }⟧ }", item_fn_of},
      {"fn f() { let _ = async move ⟦{ 1 }⟧; unsafe ⟦{ g() }⟧; loop ⟦{}⟧ }", item_fn_of},
      {"fn f() { ⟦{ a(); }⟧ let y = 2; y }", item_fn_of},
      {"fn f() { let Some(x) = o else ⟦{ return; }⟧; }", item_fn_of},
      {"fn f<T>() where T: Copy, ⟦{}⟧", item_fn_of},
      {"fn f() { g(⟦⟦1⟧⟧) }", item_fn_of},
      // lifetime: generics, bounds, references, receivers, labels, jump targets
      {"fn f<⟦'a⟧>(s: &⟦'a⟧ str) -> &⟦'a⟧ str { s }", item_fn_of},
      {"fn f<⟦'a⟧, ⟦'b⟧: ⟦'a⟧, T: ⟦'a⟧>(x: &⟦'b⟧ mut T) where T: ⟦'b⟧ {}", item_fn_of},
      {"fn m(&⟦'a⟧ self) -> Box<dyn Fn() + ⟦'a⟧> { todo!() }", item_fn_of},
      {"fn m(&⟦'a⟧ mut self) {}", item_fn_of},
      {"fn f() { ⟦'outer⟧: loop { for x in y { if x { break ⟦'outer⟧; } continue ⟦'outer⟧; } } }", item_fn_of},
      {"fn f() -> u8 { ⟦'b⟧: { break ⟦'b⟧ 1; } }", item_fn_of},
      {"fn f(s: &⟦⟦'a⟧⟧ str) {}", item_fn_of},
      // literal: ABI strings, literal patterns and expressions
      {"extern ⟦\"C\"⟧ fn f() {}", item_fn_of},
      {"unsafe extern ⟦\"C\"⟧ fn f(a: i32) {}", item_fn_of},
      {"fn f(x: u8) -> u8 { match x { ⟦1⟧ => ⟦10⟧, ⟦2⟧..=5 => 20, _ => 0 } }", item_fn_of},
      // item and stmt inside blocks
      {"fn f() { ⟦fn inner() {}⟧ inner(); }", item_fn_of},
      {"fn f() { ⟦#[inline] async fn __f(_self: &S) {}⟧ Box::pin(__f(self)) }", item_fn_of},
      {"fn f() { ⟦struct S;⟧ ⟦impl S {}⟧ }", item_fn_of},
      {"fn f() { mod m { ⟦m! { x }⟧ ⟦fn g() {}⟧ } }", item_fn_of},
      {"fn f() { ⟦let x = 1⟧; ⟦let y: u8 = x;⟧ ⟦let z = y⟧ ⟦g(x)⟧; x }", item_fn_of},
      // vis, meta, ident, path, ty, pat, pat_param, expr
      {"⟦pub(crate)⟧ fn f() {}", item_fn_of},
      {"⟦⟧ fn f() {}", item_fn_of},
      {"#[⟦inline⟧] #[⟦cfg(test)⟧] fn f() {}", item_fn_of},
      {"fn ⟦name⟧() {}", item_fn_of},
      {"impl ⟦a::Tr<u8>⟧ for S { ⟦pub⟧ fn f() {} }", file_of},
      {"impl ⟦Tr⟧ for ⟦S⟧ {}", file_of},
      {"fn f() -> Vec<u8> { ⟦std::vec⟧![1] }", item_fn_of},
      {"fn f(e: E) { match e { ⟦E::V⟧(x) => {} ⟦E::W⟧ { .. } => {} ⟦E::X⟧ => {} } }", item_fn_of},
      {"fn f(⟦Point⟧ { x, y }: Point, ⟦Wrap⟧(v): Wrap) -> bool { ⟦x⟧ != ⟦y⟧ }", item_fn_of},
      {"fn f() { if ⟦a⟧ { ⟦m⟧!(x); } while ⟦S⟧ {} }", item_fn_of},
      {"fn f(⟦x⟧: ⟦Vec<u8>⟧, ⟦(a, b)⟧: ⟦(u8, u8)⟧) -> ⟦Option<u8>⟧ { ⟦x⟧.first().copied() }", item_fn_of},
      {"fn f(x: Option<u8>) { match x { ⟦Some(y) | None⟧ => {} } }", item_fn_of},
      {"fn f() -> u8 { ⟦1 + 2⟧ * 3 }", item_fn_of},
      {"fn f() { ⟦m!(a)⟧; }", item_fn_of},
      // block and expr as const arguments, in paths, constraints and parameter defaults
      {"fn f() { g::<⟦{ 2 }⟧>(); g::<⟦⟦{ N + 1 }⟧⟧, ⟦-1⟧, ⟦true⟧, ⟦3⟧>(); }", item_fn_of},
      {"fn f(x: S<⟦{ 2 }⟧, ⟦u8⟧>) -> impl Tr<N = ⟦{ 2 }⟧> {}", item_fn_of},
      {"fn f<const N: usize = ⟦{ 2 }⟧, const M: i8 = ⟦-1⟧, const K: usize = ⟦N⟧>() {}", item_fn_of},
      // ty holding the never type; path after the `!` of a negative impl
      {"impl ⟦!⟧ {} impl Tr for ⟦!⟧ {} fn f() -> ⟦!⟧ { loop {} }", file_of},
      {"fn f() { impl !⟦Trait⟧ for ⟦T⟧ {} impl<T> !⟦a::Tr<T>⟧ for S<T> {} impl ! {} }", item_fn_of},
  };
  for (const Case& c : cases) {
    Lexed l = lex_text(c.source);
    uint32_t next = 0;
    TokenStream input = with_origins(l.tokens, next);
    Node n(NodeKind::File);
    try {
      n = parse_all(input, c.parse);
    } catch (const ParseError& e) {
      ADD_FAILURE() << c.source << ": " << testing::describe(e.error, l.map);
      continue;
    }
    TokenStream printed = to_tokens(n);
    EXPECT_EQ(canon(printed), canon(input)) << c.source;
    expect_input_groups(printed, input, c.source);
    // The printed tokens parse again to the same tree.
    Node again = parse_all(printed, c.parse);
    EXPECT_TRUE(same_node(n, again)) << c.source;
  }
}

// A fragment whose contents changed prints as a new invisible group around
// the new contents, with the group's spans.
TEST(Fragments, ChangedContentsStayInsideTheirGroup) {
  Lexed l = lex_text("fn f(s: &⟦'a⟧ str) {}");
  uint32_t next = 0;
  Node f = parse_all(with_origins(l.tokens, next), item_fn_of);
  Node* lt = f.child(Role::Sig)->children(Role::Param)[0]->child(Role::Ty)->child(Role::Lifetime);
  ASSERT_NE(lt, nullptr);
  lt->elems[1].token.text = "b";
  lt->elems[1].token.origin = kNoOrigin;
  EXPECT_EQ(canon(to_tokens(f)), "fn f ( s : & ⟦ 'b ⟧ str ) { }");
}

// What other layers read through a fragment: lookups see the construct the
// group holds.
TEST(Fragments, LookupsSeeThroughTheGroup) {
  Lexed body = lex_text("fn f() -> u8 ⟦{ #![allow(x)] ⟦fn g() {}⟧ ⟦let y = 1⟧; y }⟧");
  Node f = parse_all(body.tokens, item_fn_of);
  const Node* block = f.child(Role::Block);
  ASSERT_NE(block, nullptr);
  const Element* braces = block->group(Role::Body);
  ASSERT_NE(braces, nullptr);
  EXPECT_TRUE(braces->token.is_group(Delim::Brace));
  EXPECT_EQ(block->children(Role::Attr).size(), 1u);
  std::vector<const Node*> stmts = block->children(Role::Stmt);
  ASSERT_EQ(stmts.size(), 3u);
  ASSERT_TRUE(stmts[0]->is(NodeKind::StmtItem));
  const Node* inner = stmts[0]->child(Role::Item);
  ASSERT_NE(inner, nullptr);
  EXPECT_TRUE(inner->is(NodeKind::ItemFn));
  EXPECT_EQ(inner->child(Role::Sig)->ident()->text, "g");
  EXPECT_TRUE(stmts[1]->is(NodeKind::StmtLocal));
  EXPECT_NE(stmts[1]->child(Role::Init), nullptr);
  EXPECT_NE(stmts[1]->token(Role::Semi), nullptr);

  Lexed sig = lex_text("fn ⟦name⟧<⟦'a⟧>() {}");
  Node g = parse_all(sig.tokens, item_fn_of);
  EXPECT_EQ(g.child(Role::Sig)->ident()->text, "name");
  const Node* param = g.child(Role::Sig)->child(Role::Generics)->child(Role::GenericParam);
  ASSERT_NE(param, nullptr);
  EXPECT_EQ(param->child(Role::Lifetime)->ident()->text, "a");

  // An expression fragment keeps its grouping: `⟦1 + 2⟧ * 3` multiplies the group.
  Lexed e = lex_text("⟦1 + 2⟧ * 3");
  Node mul = parse_all(e.tokens, expr_of);
  ASSERT_TRUE(mul.is(NodeKind::ExprBinary));
  EXPECT_TRUE(mul.child(Role::Lhs)->is(NodeKind::ExprGroup));
}

// Deeply nested invisible groups end the parse cleanly (too deep around a
// block), or are read through (around a lifetime) and kept.
TEST(Fragments, DeepNestingIsBounded) {
  auto nested = [](TokenTree inner, size_t depth) {
    for (size_t i = 0; i < depth; ++i)
      inner = TokenTree::make_group(Delim::None, TokenStream({inner}), kCallSite, kCallSite, kCallSite);
    return inner;
  };
  Lexed head = lex_text("fn f() -> u8");
  Lexed body = lex_text("{ 1 }");
  std::vector<TokenTree> fn(head.tokens.begin(), head.tokens.end());
  fn.push_back(nested(body.tokens[0], 5000));
  EXPECT_THROW(parse_all(TokenStream(fn), item_fn_of), ParseError);

  Lexed ref = lex_text("fn f(s: & X str) {}");
  Lexed lt = lex_text("'a");
  std::vector<TokenTree> sig;
  for (const TokenTree& t : ref.tokens) {
    if (t.is_group(Delim::Paren)) {
      std::vector<TokenTree> params;
      for (const TokenTree& p : t.stream())
        params.push_back(p.is_ident("X") ? nested(TokenTree::make_group(Delim::None, lt.tokens, 0, 0, 0), 5000) : p);
      sig.push_back(TokenTree::make_group(Delim::Paren, TokenStream(params), t.group->open, t.group->close, t.span));
    } else {
      sig.push_back(t);
    }
  }
  TokenStream input(sig);
  Node f = parse_all(input, item_fn_of);
  EXPECT_TRUE(same_tokens(to_tokens(f), input));

  // Around a block standing as a const argument: the lookahead walks the
  // groups, the parse (on the stack an expansion runs on) stops at the depth
  // guard.
  Lexed call = lex_text("fn f() { g::<X>(); }");
  Lexed block = lex_text("{ 2 }");
  std::function<TokenStream(const TokenStream&)> replace = [&](const TokenStream& in) {
    std::vector<TokenTree> out;
    for (const TokenTree& t : in) {
      if (t.is_ident("X"))
        out.push_back(nested(block.tokens[0], 5000));
      else if (t.is_group())
        out.push_back(TokenTree::make_group(t.delim(), replace(t.stream()), t.group->open, t.group->close, t.span));
      else
        out.push_back(t);
    }
    return TokenStream(std::move(out));
  };
  TokenStream deep = replace(call.tokens);
  testing::on_expansion_stack([&] {
    try {
      parse_all(deep, item_fn_of);
      ADD_FAILURE() << "parsed 5000 groups deep";
    } catch (const ParseError& e) {
      EXPECT_EQ(e.error.first().message, "nesting too deep to parse");
    }
  });
}

TEST(Fragments, GroupsHoldingSomethingElseFail) {
  struct Case {
    const char* source;
    const char* error;  // "message @ position"
  };
  const Case cases[] = {
      {"fn f() ⟦x⟧", "expected curly braces @ 1:8"},
      {"fn f() ⟦{} {}⟧", "expected curly braces @ 1:8"},
      {"fn f<⟦1⟧>() {}", "expected one of: lifetime, identifier, `const` @ 1:7"},
      {"extern ⟦1 + 1⟧ fn f() {}", "expected `fn` @ 1:8"},
      {"fn f() { ⟦let x = 1 2⟧ }", "expected `;` @ 1:21"},
      {"fn f() { g::<⟦{ 2 } x⟧>(); }", "unexpected token @ 1:21"},
  };
  for (const Case& c : cases) {
    testing::Parsed p = testing::parse_text(c.source, item_fn_of);
    EXPECT_FALSE(p.ok()) << c.source;
    EXPECT_EQ(p.failure(), c.error) << c.source;
  }
}

}  // namespace
}  // namespace vantel
