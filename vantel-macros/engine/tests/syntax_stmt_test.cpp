// Blocks and statements: where a statement ends (the block-like rules), tail
// expressions, `let` with `else`, macro statements, items inside blocks, and
// the errors of statements that do not end.
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"
#include "syntax/grammar.h"
#include "syntax/node.h"

namespace vantel {
namespace {

using testing::canon_with_spans;
using testing::parse_text;
using testing::Parsed;

// One entry per statement: the expression kind of an expression statement,
// `let`/`let-else`, `item <kind>`, `macro`, or `;` for an empty statement; a
// trailing `;` when the statement has one.
std::string statements(const Node& block) {
  std::string out;
  for (const Node* stmt : block.children(Role::Stmt)) {
    if (!out.empty()) out += " | ";
    switch (stmt->kind) {
      case NodeKind::StmtExpr: out += kind_name(stmt->child(Role::Expr)->kind); break;
      case NodeKind::StmtLocal: out += stmt->child(Role::Else) ? "let-else" : "let"; break;
      case NodeKind::StmtItem: out += std::string("item ") + kind_name(stmt->child(Role::Item)->kind); break;
      case NodeKind::StmtMacro: out += "macro"; break;
      case NodeKind::StmtEmpty: out += ";"; continue;
      default: out += "?"; break;
    }
    if (stmt->token(Role::Semi)) out += ";";
  }
  return out;
}

std::string parse_statements(const std::string& source) {
  Parsed p = parse_text(source, parse_block);
  if (!p.ok()) return "error: " + p.failure();
  EXPECT_EQ(canon_with_spans(to_tokens(*p.node), p.lexed.map), canon_with_spans(p.lexed.tokens, p.lexed.map))
      << source;
  return statements(*p.node);
}

TEST(Stmt, BlockLikeExpressionsEndTheirStatement) {
  struct Case {
    const char* source;
    const char* expected;
  };
  const Case cases[] = {
      // A leading block-like expression is a statement of its own ...
      {"{ { 1 } - 1 }", "ExprBlock | ExprUnary"},
      {"{ match x { _ => {} } - 1 }", "ExprMatch | ExprUnary"},
      {"{ unsafe { f() } (a, b) }", "ExprBlock | ExprTuple"},
      {"{ 'a: { } [1] }", "ExprBlock | ExprArray"},
      {"{ const { 1 } *x }", "ExprConst | ExprUnary"},
      {"{ while a {} for x in y {} loop {} if a {} else {} x }",
       "ExprWhile | ExprFor | ExprLoop | ExprIf | ExprPath"},
      {"{ if a {}; b }", "ExprIf; | ExprPath"},
      // ... unless a member access or `?` continues it, after which it is an
      // ordinary expression.
      {"{ match x {}.len() + 1 }", "ExprBinary"},
      {"{ loop {}? }", "ExprTry"},
      {"{ if a { b } else { c }.f()(1); }", "ExprCall;"},
      // Block-like expressions elsewhere in a statement do not end it.
      {"{ x = match y { _ => 1 }; z }", "ExprAssign; | ExprPath"},
      {"{ let v = if a { 1 } else { 2 } + 3; }", "let;"},
      // Tail expressions and `;`.
      {"{ a; b }", "ExprPath; | ExprPath"},
      {"{ a; }", "ExprPath;"},
      {"{ ; ; }", "; | ;"},
      {"{ }", ""},
      {"{ async {} }", "ExprAsync"},
      {"{ async move {}; f(|| {}) }", "ExprAsync; | ExprCall"},
      // `let`, with type, initializer and `else`.
      {"{ let x; let y: u8 = 1; let Some(z) = w else { return; }; }", "let; | let; | let-else;"},
      {"{ #[cfg(a)] let (a, b) = t; }", "let;"},
      // Macro statements: `;` or braces make a statement; otherwise an expression.
      {"{ foo!(a); bar![b]; baz! { c } qux!(d) }", "macro; | macro; | macro | ExprMacro"},
      {"{ m! {}.f() }", "ExprMethodCall"},
      {"{ m!(x) + 1 }", "ExprBinary"},
      {"{ #[rustfmt::skip] m! { } }", "macro"},
      {"{ let v = try!(f()); try!(g()); }", "let; | macro;"},
      // Items.
      {"{ fn f() {} struct S; impl S {} x }", "item ItemFn | item ItemStruct | item ItemImpl | ExprPath"},
      {"{ macro_rules! m { () => {} } m!() }", "item ItemMacro | ExprMacro"},
      {"{ impl ! {} }", "item ItemImpl"},
      {"{ unsafe fn f() {} unsafe { } }", "item ItemFn | ExprBlock"},
      {"{ async fn f() {} async {} }", "item ItemFn | ExprAsync"},
      {"{ #[inline] pub(crate) const fn f() {} const { 1 } }", "item ItemFn | ExprConst"},
      {"{ const N: u8 = 1; static S: u8 = 2; use a::b; N }",
       "item ItemConst | item ItemStatic | item ItemUse | ExprPath"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_statements(c.source), c.expected) << c.source;
}

TEST(Stmt, AttributesLandOnTheirStatement) {
  Parsed p = parse_text("{ #![allow(x)] #[a] x; #[b] m!(); #[c] let y = 1; #[d] fn f() {} }", parse_block);
  ASSERT_TRUE(p.ok()) << p.error;
  EXPECT_EQ(p.node->children(Role::Attr).size(), 1u);  // the inner attribute
  std::vector<Node*> stmts = p.node->children(Role::Stmt);
  ASSERT_EQ(stmts.size(), 4u);
  EXPECT_EQ(stmts[0]->child(Role::Expr)->children(Role::Attr).size(), 1u);
  EXPECT_EQ(stmts[1]->children(Role::Attr).size(), 1u);
  EXPECT_EQ(stmts[1]->child(Role::Expr)->children(Role::Attr).size(), 0u);
  EXPECT_EQ(stmts[2]->children(Role::Attr).size(), 1u);
  EXPECT_EQ(stmts[3]->child(Role::Item)->children(Role::Attr).size(), 1u);
}

TEST(Stmt, StatementsThatDoNotEndAreErrors) {
  struct Case {
    const char* source;
    const char* expected;
  };
  const Case cases[] = {
      {"{ a b }", "error: expected `;` @ 1:5"},
      {"{ let x = 1 }", "error: unexpected end of input, expected `;` @ 1:13"},
      {"{ if a {} else {} as u8 }", "error: expected expression @ 1:19"},
      {"{ async {} x }", "error: expected `;` @ 1:12"},
      {"{ foo!(a) b }", "error: expected `;` @ 1:11"},
      {"{ x = match y {} z }", "error: expected `;` @ 1:18"},
      {"{ let x = 1 else }", "error: unexpected end of input, expected `{` @ 1:18"},
      {"x", "error: expected `{` @ 1:1"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_statements(c.source), c.expected) << c.source;
}

}  // namespace
}  // namespace vantel
