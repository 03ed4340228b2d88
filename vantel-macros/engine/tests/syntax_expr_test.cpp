// Expressions: every form parses and prints back its own tokens, operators
// bind as in the language, the layouts other layers read are in place, errors
// point at the offending token, and nesting is bounded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"
#include "syntax/grammar.h"
#include "syntax/node.h"
#include "syntax/text.h"

namespace vantel {
namespace {

using testing::canon;
using testing::canon_with_spans;
using testing::parse_text;
using testing::Parsed;

// parse_text goes through parse_all, so an expression that ends early with tokens left over counts
// as a failure.
Parsed parse_expr_text(const std::string& source) { return parse_text(source, parse_expr); }

// Parses and prints back `source`; the tokens and their spans must be the input's.
void expect_round_trip(const std::string& source, const char* kind) {
  Parsed p = parse_expr_text(source);
  // A failed ASSERT leaves this helper, not the test that calls it, so the remaining cases of the
  // table still run. It also guards the dereference of `node` below.
  ASSERT_TRUE(p.ok()) << source << "\n  error: " << p.failure();
  EXPECT_STREQ(kind_name(p.node->kind), kind) << source;
  // The text compared includes span positions, so a token printed with the right spelling but a
  // position of its own is a mismatch.
  EXPECT_EQ(canon_with_spans(to_tokens(*p.node), p.lexed.map), canon_with_spans(p.lexed.tokens, p.lexed.map))
      << source;
}

TEST(Expr, EveryFormPrintsBackItsTokens) {
  struct Case {
    const char* source;
    const char* kind;
  };
  // `kind` names the outermost node: `fut.await?.x` is a field access, whatever lies beneath it.
  // Several rows are near misses of one another: `(a)` is a parenthesised expression but `(a,)` a
  // tuple, `&raw const x` is a raw reference but `&raw` an ordinary reference to something called
  // `raw`, and `try!(f())` is a macro call while `try::replacement()` is a call through a path.
  const Case cases[] = {
      {"1", "ExprLit"},
      {"b\"x\"", "ExprLit"},
      {"true", "ExprLit"},
      {"a::b::<u8>::c", "ExprPath"},
      {"::std::mem::swap", "ExprPath"},
      {"<T as Trait>::f", "ExprPath"},
      {"<Vec<T>>::new", "ExprPath"},
      {"Self::N", "ExprPath"},
      {"[1, 2, 3,]", "ExprArray"},
      {"[]", "ExprArray"},
      {"[0u8; N * 2]", "ExprRepeat"},
      {"()", "ExprTuple"},
      {"(a,)", "ExprTuple"},
      {"(a, b, c)", "ExprTuple"},
      {"(a)", "ExprParen"},
      {"{ let x = 1; x }", "ExprBlock"},
      {"'outer: { break 'outer 1; }", "ExprBlock"},
      {"unsafe { f() }", "ExprBlock"},
      {"async { x.await }", "ExprAsync"},
      {"async move { x }", "ExprAsync"},
      {"const { N + 1 }", "ExprConst"},
      {"f(a, b,)", "ExprCall"},
      {"f()()", "ExprCall"},
      {"x.f::<u8, _>(1)", "ExprMethodCall"},
      {"x.0.1", "ExprField"},
      {"x.0.1.2", "ExprField"},
      {"x.field", "ExprField"},
      {"a[i][j]", "ExprIndex"},
      {"f()?", "ExprTry"},
      {"fut.await?.x", "ExprField"},
      {"-!*x", "ExprUnary"},
      {"&&x", "ExprRef"},
      {"& &mut x", "ExprRef"},
      {"&raw const x", "ExprRawRef"},
      {"&raw mut x", "ExprRawRef"},
      {"&raw", "ExprRef"},
      {"a >>= 1", "ExprCompoundAssign"},
      {"(a, _) = t", "ExprAssign"},
      {"x as u8 as i32", "ExprCast"},
      {"a..b", "ExprRange"},
      {"a..", "ExprRange"},
      {"..b", "ExprRange"},
      {"..", "ExprRange"},
      {"a..=b", "ExprRange"},
      {"..=b", "ExprRange"},
      {"|| 1", "ExprClosure"},
      {"| | 1", "ExprClosure"},
      {"move |a, (b, c): (u8, u8), #[attr] mut d| a + b", "ExprClosure"},
      {"async move |x| x", "ExprClosure"},
      {"static || {}", "ExprClosure"},
      {"|x: u8| -> u8 { x }", "ExprClosure"},
      {"if a { b } else if let Some(x) = y && x > 1 { c } else { d }", "ExprIf"},
      {"match x { #![allow(x)] 0 | 1 if y => {} _ => return, }", "ExprMatch"},
      {"match x { A => {}, B => match y { _ => 1 } C => { 2 } }", "ExprMatch"},
      {"'a: while let Some(x) = it.next() { continue 'a; }", "ExprWhile"},
      {"for (i, x) in v.iter().enumerate() {}", "ExprFor"},
      {"'a: loop { break 'a x; }", "ExprLoop"},
      {"break", "ExprBreak"},
      {"continue", "ExprContinue"},
      {"return Ok(())", "ExprReturn"},
      {"yield x", "ExprYield"},
      {"S { a, b: 1, 0: x, ..base }", "ExprStruct"},
      {"S { ..Default::default() }", "ExprStruct"},
      {"<T as Tr>::Assoc { x }", "ExprStruct"},
      {"vec![1, 2]", "ExprMacro"},
      {"m!(a b c)", "ExprMacro"},
      {"a::m! { x }", "ExprMacro"},
      {"try!(f())", "ExprMacro"},
      {"try::replacement()", "ExprCall"},
      {"_", "ExprInfer"},
      {"#[cfg(x)] a", "ExprPath"},
      {"#[a] #[b] || x", "ExprClosure"},
      {"#[a] async {}", "ExprAsync"},
      {"#[a] { }", "ExprBlock"},
      {"r#match.r#type()", "ExprMethodCall"},
  };
  for (const Case& c : cases) expect_round_trip(c.source, c.kind);
}

// An invisible group (a macro fragment) stays a group around its expression.
TEST(Expr, InvisibleGroupIsKept) {
  TokenStream inner = testing::lex_text("a + b").tokens;
  // The trees are built by hand with small distinct span ids; the lexer's map is dropped, since no
  // position is looked up here.
  std::vector<TokenTree> trees = {TokenTree::make_group(Delim::None, inner, 1, 1, 1),
                                  TokenTree::make_punct('*', Spacing::Alone, 2),
                                  TokenTree::make_ident("c", 3)};
  Node e = parse_all(TokenStream(trees), parse_expr);
  // As plain tokens, `a + b * c` would have `+` at the top. Here the top operator is `*`, with the
  // sum held in an ExprGroup on its left.
  ASSERT_EQ(e.kind, NodeKind::ExprBinary);
  const Node* lhs = e.child(Role::Lhs);
  ASSERT_TRUE(lhs && lhs->is(NodeKind::ExprGroup));
  EXPECT_TRUE(lhs->child(Role::Expr)->is(NodeKind::ExprBinary));
  // Printing must give back the invisible group too, as its loss would change the meaning of the
  // tokens.
  EXPECT_TRUE(same_tokens(to_tokens(e), TokenStream(trees)));
}

// Chooses the kinds that Structure wraps in parentheses. Calls, fields, `if` and `return` are not
// among them, so `return a + b` shows as `return (a + b)`. Adding a kind here changes the expected
// strings of the tables below.
bool shows_structure(NodeKind k) {
  switch (k) {
    case NodeKind::ExprBinary:
    case NodeKind::ExprUnary:
    case NodeKind::ExprCast:
    case NodeKind::ExprRange:
    case NodeKind::ExprAssign:
    case NodeKind::ExprCompoundAssign:
    case NodeKind::ExprRef:
    case NodeKind::ExprLet:
    case NodeKind::ExprClosure:
      return true;
    default:
      return false;
  }
}

// Text of an expression tree with every operator node in tight parentheses;
// the input's own groups print with spaces inside (`( a )`, `{ }`), joint
// punctuation is glued.
struct Structure {
  std::string text;
  bool glue = true;  // no space before the next piece

  // A space is written before a piece unless `glue` is set, and writing a piece clears it again.
  // Callers that want the next piece attached must set `glue` after this call.
  void word(const std::string& w) {
    if (!glue) text += ' ';
    text += w;
    glue = false;
  }
  void open() {
    if (!glue) text += ' ';
    text += '(';
    // The first piece inside follows the parenthesis directly; that tightness tells added
    // parentheses from those of the input.
    glue = true;
  }
  void close() {
    text += ')';
    glue = false;
  }

  // An element is one of three things: a node, a group whose contents were parsed into `inner`, or
  // a bare token. A group held as a bare token has no parsed contents and is printed whole.
  void elements(const Elements& elems) {
    for (const Element& e : elems) {
      if (e.is_node()) {
        node(*e.node);
      } else if (e.is_group()) {
        // Both arrays are indexed by the numeric value of Delim, so their entries must stay in the
        // order of that enum. The last entry is the invisible group, which has no text.
        static const char* const kOpen[] = {"(", "{", "[", ""};
        static const char* const kClose[] = {")", "}", "]", ""};
        int d = static_cast<int>(e.token.delim());
        word(kOpen[d]);
        elements(e.inner);
        word(kClose[d]);
      } else if (e.token.is_group()) {
        word(to_text(e.token));
      } else {
        word(to_text(e.token));
        // Set after word(), which clears it. In `&&x` the first `&` is joint, so the inner
        // reference opens right behind it, giving `(&(& x))`, while `x & &y` keeps its space.
        glue = e.token.is_punct() && e.token.joint();
      }
    }
  }

  void node(const Node& n) {
    // Other kinds add nothing of their own, but their elements are still walked, so operators
    // nested inside a call or a block are shown.
    if (!shows_structure(n.kind)) return elements(n.elems);
    open();
    elements(n.elems);
    close();
  }
};

std::string structure(const std::string& source) {
  Parsed p = parse_expr_text(source);
  // A failed parse becomes text as well, so a table can expect either a structure or an error in
  // the same column.
  if (!p.ok()) return "error: " + p.failure();
  Structure out;
  out.node(*p.node);
  return out.text;
}

TEST(Expr, OperatorsBindAsInTheLanguage) {
  struct Case {
    const char* source;
    const char* expected;
  };
  // Equal operators group to the left, as in `((a - b) - c)`, but assignment groups to the right.
  // Ranges bind looser than `||`, and a `let` condition ends before `&&` yet takes in `==`. In the
  // last row the outer `(` comes from the `*` node and the next from the input, whose parentheses
  // print with inner spaces: `(( (a + b) ) * c)`.
  const Case cases[] = {
      {"a + b * c", "(a + (b * c))"},
      {"a - b - c", "((a - b) - c)"},
      {"a * b % c / d", "(((a * b) % c) / d)"},
      {"a << b + c", "(a << (b + c))"},
      {"a >> b", "(a >> b)"},
      {"a & b ^ c | d", "(((a & b) ^ c) | d)"},
      {"a == b && c != d || e", "(((a == b) && (c != d)) || e)"},
      {"a < -b", "(a < (- b))"},
      {"a <= b", "(a <= b)"},
      {"x & &y", "(x & (& y))"},
      {"x && y & z", "(x && (y & z))"},
      {"a || b && c", "(a || (b && c))"},
      {"-a.b()?", "(- a . b ( ) ?)"},
      {"!x as u8", "((! x) as u8)"},
      {"a as u8 + b", "((a as u8) + b)"},
      {"*a * *b", "((* a) * (* b))"},
      {"&&x", "(&(& x))"},
      {"&mut a[0]", "(& mut a [ 0 ])"},
      {"a = b = c", "(a = (b = c))"},
      {"a += b << 1", "(a += (b << 1))"},
      {"a <<= b", "(a <<= b)"},
      {"a = b..c", "(a = (b .. c))"},
      {"a || b..c && d", "((a || b) .. (c && d))"},
      {"..a + 1", "(.. (a + 1))"},
      {"a + ..b", "(a + (.. b))"},
      {"0..=n - 1", "(0 ..= (n - 1))"},
      {"x = ..", "(x = (..))"},
      {"|x| x + 1", "(| x | (x + 1))"},
      {"|x| a = x", "(| x | (a = x))"},
      {"move || a || b", "(move || (a || b))"},
      {"return a + b", "return (a + b)"},
      {"f(a + b, c * d)", "f ( (a + b) , (c * d) )"},
      {"if let A = b && c {}", "if ((let A = b) && c) { }"},
      {"if let A = b == c {}", "if (let A = (b == c)) { }"},
      {"(a + b) * c", "(( (a + b) ) * c)"},
  };
  for (const Case& c : cases) EXPECT_EQ(structure(c.source), c.expected) << c.source;
}

// The element layouts that the code generators read.
TEST(Expr, LayoutsCarryTheDocumentedRoles) {
  Parsed call = parse_expr_text("Box::pin(async move { 1 }, b)");
  ASSERT_TRUE(call.ok());
  ASSERT_TRUE(call.node->child(Role::Callee)->is(NodeKind::ExprPath));
  std::vector<Node*> args = call.node->children(Role::Arg);
  // The separating comma is not counted, as children() picks elements by role.
  ASSERT_EQ(args.size(), 2u);
  EXPECT_TRUE(args[0]->is(NodeKind::ExprAsync));
  EXPECT_TRUE(args[0]->has_keyword("move"));
  EXPECT_TRUE(args[0]->child(Role::Block)->is(NodeKind::Block));

  Parsed method = parse_expr_text("#[a] v.iter::<u8>(x)");
  ASSERT_TRUE(method.ok());
  // The attribute belongs to the whole method call, not to its receiver, which prints as plain `v`
  // in the next check.
  EXPECT_TRUE(method.node->elems[0].role == Role::Attr);
  EXPECT_EQ(canon(*method.node->child(Role::Receiver)), "v");
  EXPECT_EQ(method.node->token(Role::Method)->text, "iter");
  EXPECT_EQ(canon(*method.node->child(Role::GenericArgs)), "< u8 >");
  EXPECT_EQ(method.node->children(Role::Arg).size(), 1u);

  // `x.0.1`: two fields over one literal token.
  Parsed pair = parse_expr_text("x.0.1");
  ASSERT_TRUE(pair.ok());
  // The lexer delivers `0.1` as a single literal. The inner field node holds that token and the
  // outer one holds nothing but the inner node, so the token is printed once although the tree
  // shows two accesses.
  ASSERT_EQ(pair.node->elems.size(), 1u);
  const Node* inner = pair.node->child(Role::Expr);
  ASSERT_TRUE(inner && inner->is(NodeKind::ExprField));
  EXPECT_EQ(inner->token(Role::Member)->text, "0.1");
  EXPECT_EQ(canon(*inner->child(Role::Expr)), "x");

  Parsed strct = parse_expr_text("S { a, b: 2, ..c }");
  ASSERT_TRUE(strct.ok());
  std::vector<Node*> fields = strct.node->children(Role::Field);
  ASSERT_EQ(fields.size(), 2u);
  // The shorthand `a` still gets an expression child, so a reader of the fields need not treat it
  // apart from `b: 2`.
  EXPECT_TRUE(fields[0]->child(Role::Expr)->is(NodeKind::ExprPath));
  EXPECT_EQ(fields[1]->token(Role::Member)->text, "b");
  EXPECT_EQ(canon(*strct.node->child(Role::Rest)), "c");

  Parsed closure = parse_expr_text("async move |a: u8, b| -> u8 { a }");
  ASSERT_TRUE(closure.ok());
  EXPECT_EQ(closure.node->children(Role::Param).size(), 2u);
  EXPECT_TRUE(closure.node->child(Role::Ret)->is(NodeKind::ReturnType));
  EXPECT_TRUE(closure.node->child(Role::Expr)->is(NodeKind::ExprBlock));
}

// No struct literal in the head of `if`, `while`, `match`, `for`; parentheses lift the rule.
TEST(Expr, StructLiteralsAreRefusedInConditionHeads) {
  struct Case {
    const char* source;
    const char* expected;  // structure, or the error
  };
  // In `while S { a: 1 } {}` the condition is just `S`, so the brace opens the loop body, where
  // `a` is a statement and the colon at column 12 is unexpected. Parentheses, including those of a
  // call, allow the literal again. In the last row the `if` ends at its block and becomes the left
  // operand of `+`.
  const Case cases[] = {
      {"if x == S {}", "if (x == S) { }"},
      {"match S { _ => 1 }", "match S { _ => 1 }"},
      {"while S { a: 1 } {}", "error: expected `;` @ 1:12"},
      {"for x in S {}", "for x in S { }"},
      {"for x in 0.. {}", "for x in (0 ..) { }"},
      {"if (S { a: 1 }) == x {}", "if (( S { a : 1 } ) == x) { }"},
      {"if f(S {}) {}", "if f ( S { } ) { }"},
      {"if x == S {} + 1", "(if (x == S) { } + 1)"},
  };
  for (const Case& c : cases) EXPECT_EQ(structure(c.source), c.expected) << c.source;
}

TEST(Expr, ErrorsPointAtTheOffendingToken) {
  struct Case {
    const char* source;
    const char* expected;
  };
  // A chained comparison is reported at its second operator: column 7 in `a < b < c`. A missing
  // operand points at the closing delimiter inside a group, and at the call site at top level.
  // Leftovers name the delimiter they were found before, so `f(a b)` mentions `)` while `a b` has
  // none to mention.
  const Case cases[] = {
      {"", "unexpected end of input, expected expression @ cs"},
      {"a +", "unexpected end of input, expected expression @ cs"},
      {"a + else", "expected expression @ 1:5"},
      {"(a +)", "unexpected end of input, expected expression @ 1:5"},
      {"f(a b)", "unexpected token, expected `)` @ 1:5"},
      {"[a b]", "unexpected token, expected `]` @ 1:4"},
      {"a < b < c", "comparison operators cannot be chained @ 1:7"},
      {"a == b != c", "comparison operators cannot be chained @ 1:8"},
      {"x.f::<u8>", "unexpected end of input, expected `(` @ cs"},
      {"x.1u8", "expected identifier or integer @ 1:3"},
      {"|a b| a", "expected `,` or `|` @ 1:4"},
      {"|| -> u8 a", "expected `{` @ 1:10"},
      {"if a { } else b", "expected `{` or `if` @ 1:15"},
      {"if a b", "expected `{` @ 1:6"},
      {"match x { A => 1 B => 2 }", "expected `,` @ 1:18"},
      {"'a: x", "expected `while`, `for`, `loop` or `{` after a label @ 1:5"},
      {"S { a: 1 b }", "unexpected token, expected `}` @ 1:10"},
      {"a b", "unexpected token @ 1:3"},
  };
  for (const Case& c : cases) {
    Parsed p = parse_expr_text(c.source);
    // A source that is wrongly accepted yields "ok", which then shows up as a mismatch with the
    // expected message.
    EXPECT_EQ(p.ok() ? std::string("ok") : p.failure(), c.expected) << c.source;
  }
}

std::string repeat(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// Real code nests a thousand levels deep and parses; absurd nesting is a
// parse error, never a stack overflow.
TEST(Expr, NestingIsBounded) {
  const int kReal = 1000;
  // The first rows nest to the right or inside delimiters. The last two are flat text whose tree
  // grows on the left, one level for each call or `+`.
  const std::string nested[] = {
      repeat("(", kReal) + "x" + repeat(")", kReal),
      repeat("{ ", kReal) + "x" + repeat(" }", kReal),
      repeat("f(", kReal) + "x" + repeat(")", kReal),
      repeat("[", kReal) + "x" + repeat("]", kReal),
      repeat("if a { ", kReal) + "x" + repeat(" }", kReal),
      repeat("|a| ", kReal) + "x",
      repeat("- ", kReal) + "x",
      "x" + repeat(".f()", kReal),
      "x" + repeat(" + x", kReal),
  };
  for (const std::string& source : nested) {
    // Parsing, printing, comparing and the destruction of `p` all take place inside this lambda,
    // because a tree this deep can need the larger stack for more than the parse.
    testing::on_expansion_stack([&] {
      Parsed p = parse_expr_text(source);
      EXPECT_TRUE(p.ok()) << source.substr(0, 40) << "...: " << p.error;
      // `node` is empty after a failed parse, so the tree is printed only on success.
      if (p.ok()) EXPECT_TRUE(same_tokens(to_tokens(*p.node), p.lexed.tokens)) << source.substr(0, 40);
    });
  }
  const int kAbsurd = 1000000;  // flat input that nests a million levels deep
  // Together with the table above, the parentheses show where the bound lies: 1000 levels parse,
  // 2040 do not. The chains `.f`, `* x` and `as T` must be refused as well, since they build a
  // tree a million nodes deep even though their text has no nested groups.
  const std::string absurd[] = {
      repeat("(", 2040) + "x" + repeat(")", 2040),
      repeat("- ", kAbsurd) + "x",
      repeat("& ", kAbsurd) + "x",
      repeat("a = ", kAbsurd) + "x",
      repeat("|a| ", kAbsurd) + "x",
      repeat("..= ", kAbsurd) + "x",
      repeat("return ", kAbsurd),
      repeat("if a {} else ", kAbsurd) + "{}",
      "x" + repeat(".f", kAbsurd),
      "x" + repeat(" * x", kAbsurd),
      "x" + repeat(" as T", kAbsurd),
  };
  for (const std::string& source : absurd) {
    testing::on_expansion_stack([&] {
      Parsed p = parse_expr_text(source);
      // The exact message matters: a parse that fails for some other reason does not show that the
      // depth limit was what stopped it.
      EXPECT_EQ(p.error, "nesting too deep to parse") << source.substr(0, 40);
    });
  }
}

}  // namespace
}  // namespace vantel
