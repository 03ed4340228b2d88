// Patterns: every form parses and prints back its own tokens, builds the node
// kinds the layouts promise, fails with the cursor's messages, and survives
// deep nesting.
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"
#include "syntax/grammar.h"

namespace vantel {
namespace {

using testing::canon;
using testing::parse_text;
using testing::Parsed;

// Drives the pattern parser with snippets and checks the tree, the printed tokens or the error it
// yields. Most tests go from text through parse_text and this adapter, which allows top-level `|`;
// one swaps in parse_pat_single, and one splices an invisible group into lexed tokens and calls
// parse_all. Round trips show that no token is lost, while separate tables and layout checks show
// that the tokens landed in the right nodes.
Node pat_of(ParseStream& s) { return parse_pat(s); }

TEST(Patterns, EveryFormPrintsBackItsTokens) {
  // These rows check tokens only, not kinds, so a form parsed as the wrong kind could still pass
  // here; the NodeKinds table covers that side.
  const char* cases[] = {
      "x", "mut x", "ref x", "ref mut x", "x @ Some(_)", "r#type", "_", "..",
      "1", "-1", "b'a'", "b\"bytes\"", "\"str\"", "true", "1.5",
      "0..=9", "0..9", "0..", "..=9", "'a'..='z'", "-5..=-1", "0...9", "A::MIN..=A::MAX", "<T>::MIN..",
      "None", "std::option::Option::None", "<T as Trait>::CONST", "Self",
      "(a, b)", "(a,)", "()", "(a, .., b)", "(x)",
      "Some(x)", "Point(x, _, ..)", "S::<u8>(a)", "<T as Tr>::Assoc(a)",
      "Point { x, y: 0, .. }", "S { ref mut a, box b, mut c, 0: d, #[cfg(x)] e }", "S {}", "Self { x }",
      "[a, b, rest @ ..]", "[]", "[.., last]",
      "&x", "&mut x", "&&x", "&(a, b)",
      "A | B", "| A | B", "Some(A | B) | None", "(Ok(x) | Err(x), y)",
      "box x", "box (a, b)",
      "const { N + 1 }",
      "m!()", "path::m![a, b]",
  };
  for (const char* c : cases) testing::expect_round_trip(c, pat_of);
}

TEST(Patterns, NodeKinds) {
  struct Case {
    const char* source;
    NodeKind kind;
  };
  // The choice rests on syntax alone. A bare `None` is a PatIdent, since nothing in the text tells
  // a variant from a new binding, whereas `a::B` and `Self` are paths. The comma makes the tuple:
  // `(a)` is PatParen, `(a,)` is PatTuple. A leading bar gives PatOr even with one alternative, as
  // in `| a`. An identifier followed by `..` becomes a range.
  const Case cases[] = {
      {"x", NodeKind::PatIdent},       {"None", NodeKind::PatIdent},      {"a::B", NodeKind::PatPath},
      {"Self", NodeKind::PatPath},     {"_", NodeKind::PatWild},          {"..", NodeKind::PatRest},
      {"-1", NodeKind::PatLit},        {"1..=2", NodeKind::PatRange},     {"..=2", NodeKind::PatRange},
      {"x..", NodeKind::PatRange},     {"(a)", NodeKind::PatParen},       {"(a,)", NodeKind::PatTuple},
      {"()", NodeKind::PatTuple},      {"S(a)", NodeKind::PatTupleStruct}, {"S { a }", NodeKind::PatStruct},
      {"[a]", NodeKind::PatSlice},     {"&a", NodeKind::PatRef},          {"a | b", NodeKind::PatOr},
      {"| a", NodeKind::PatOr},        {"box a", NodeKind::PatBox},       {"const { 1 }", NodeKind::PatConst},
      {"m!()", NodeKind::PatMacro},    {"ref x @ 1..=2", NodeKind::PatIdent},
  };
  for (const Case& c : cases) {
    Parsed p = parse_text(c.source, pat_of);
    ASSERT_TRUE(p.ok()) << c.source << ": " << p.error;
    EXPECT_STREQ(kind_name(p.node->kind), kind_name(c.kind)) << c.source;
  }
}

TEST(Patterns, Layouts) {
  // `ref mut x @ sub`: keywords, the binding as Ident, the subpattern.
  Parsed id = parse_text("ref mut x @ Some(_)", pat_of);
  ASSERT_TRUE(id.ok());
  EXPECT_TRUE(id.node->has_keyword("ref"));
  EXPECT_TRUE(id.node->has_keyword("mut"));
  EXPECT_EQ(id.node->ident()->text, "x");
  ASSERT_NE(id.node->child(Role::Pat), nullptr);
  EXPECT_EQ(id.node->child(Role::Pat)->kind, NodeKind::PatTupleStruct);

  // `&&x` is two reference patterns, one `&` each.
  Parsed refs = parse_text("&&mut x", pat_of);
  ASSERT_TRUE(refs.ok());
  const Node* inner = refs.node->child(Role::Pat);
  ASSERT_TRUE(inner && inner->is(NodeKind::PatRef));
  // The `mut` belongs to the second `&`. If `&&` were kept as one reference, the keyword would
  // have no inner node to sit on.
  EXPECT_FALSE(refs.node->has_keyword("mut"));
  EXPECT_TRUE(inner->has_keyword("mut"));
  EXPECT_EQ(inner->child(Role::Pat)->kind, NodeKind::PatIdent);

  // Struct fields: member form and shorthand, then the rest.
  Parsed st = parse_text("P { x: (a, b), ref y, box z, 0: w, .. }", pat_of);
  ASSERT_TRUE(st.ok());
  std::vector<const Node*> fields = static_cast<const Node&>(*st.node).children(Role::Field);
  // Five entries stand between the braces, but `..` is not a field and is found under Role::Rest.
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(fields[0]->token(Role::Member)->text, "x");
  EXPECT_EQ(fields[0]->child(Role::Pat)->kind, NodeKind::PatTuple);
  // A missing Member token is what marks the shorthand form. For `ref y` the name is then found
  // only inside the field's pattern, while `0: w` does have a member, with the text "0".
  EXPECT_EQ(fields[1]->token(Role::Member), nullptr);
  EXPECT_EQ(fields[1]->child(Role::Pat)->kind, NodeKind::PatIdent);
  EXPECT_EQ(fields[2]->child(Role::Pat)->kind, NodeKind::PatBox);
  EXPECT_EQ(fields[3]->token(Role::Member)->text, "0");
  EXPECT_NE(st.node->child(Role::Rest), nullptr);

  // Tuple-struct elements.
  Parsed ts = parse_text("S(a, (b, c))", pat_of);
  ASSERT_TRUE(ts.ok());
  // `(b, c)` counts as one element, as children does not descend into it.
  EXPECT_EQ(static_cast<const Node&>(*ts.node).children(Role::Elem).size(), 2u);
}

TEST(Patterns, SingleAlternativeWithoutBar) {
  // Parameters take patterns without top-level `|`.
  Parsed p = parse_text("a | b", [](ParseStream& s) { return parse_pat_single(s); });
  EXPECT_FALSE(p.ok());
  EXPECT_EQ(p.error, "unexpected token");
  EXPECT_EQ(p.error_at, "1:3");
}

TEST(Patterns, ErrorsPointWhereThePatternStopsMatching) {
  struct Case {
    const char* source;
    const char* message;
    const char* at;
  };
  // A bar may lead a pattern but not trail it: `a |` demands another alternative. In `S { a: }`
  // the input ends inside the braces, so the position is the `}` in column 8, while at the top
  // level it is "cs".
  const Case cases[] = {
      {"", "unexpected end of input, expected pattern", "cs"},
      {"fn", "expected pattern", "1:1"},
      {"ref fn", "expected identifier, found keyword `fn`", "1:5"},
      {"x @", "unexpected end of input, expected pattern", "cs"},
      {"S { a b }", "unexpected token, expected `}`", "1:7"},
      {"S { a: }", "unexpected end of input, expected pattern", "1:8"},
      {"(a b)", "unexpected token, expected `)`", "1:4"},
      {"[a, b c]", "unexpected token, expected `]`", "1:7"},
      {"a |", "unexpected end of input, expected pattern", "cs"},
      {"&", "unexpected end of input, expected pattern", "cs"},
      {"a::", "unexpected end of input, expected identifier", "cs"},
  };
  for (const Case& c : cases) {
    Parsed p = parse_text(c.source, pat_of);
    ASSERT_FALSE(p.ok()) << c.source;
    EXPECT_EQ(p.error, c.message) << c.source;
    EXPECT_EQ(p.error_at, c.at) << c.source;
  }
}

TEST(Patterns, InvisibleGroupsHoldAPattern) {
  testing::Lexed outer = testing::lex_text("Some(X)");
  testing::Lexed inner = testing::lex_text("(a, ref b)");
  std::vector<TokenTree> trees;
  // Rebuilds `Some(X)` with X replaced by an invisible group around `(a, ref b)`. Tokens outside
  // the parentheses are copied as they are; X serves only to be dropped.
  for (const TokenTree& t : outer.tokens) {
    if (!t.is_group()) {
      trees.push_back(t);
      continue;
    }
    TokenTree g = TokenTree::make_group(Delim::None, inner.tokens, kCallSite, kCallSite, kCallSite);
    // The new parentheses take over the spans of the old ones, so only their content differs.
    trees.push_back(TokenTree::make_group(Delim::Paren, TokenStream({g}), t.group->open, t.group->close, t.span));
  }
  TokenStream tokens(std::move(trees));
  Node p = parse_all(tokens, pat_of);
  EXPECT_TRUE(same_tokens(to_tokens(p), tokens));
  const Node* elem = static_cast<const Node&>(p).children(Role::Elem).at(0);
  // The invisible group stays visible in the tree as a PatGroup with the tuple pattern beneath it.
  // Code that looks for a PatTuple among the elements has to step through it.
  ASSERT_EQ(elem->kind, NodeKind::PatGroup);
  EXPECT_EQ(elem->child(Role::Pat)->kind, NodeKind::PatTuple);
}

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(Patterns, DeepNesting) {
  // 1000 levels of parentheses must parse and print back in full.
  Parsed ok = parse_text(repeat("Some(", 1000) + "x" + repeat(")", 1000), pat_of);
  ASSERT_TRUE(ok.ok()) << ok.error;
  EXPECT_EQ(canon(*ok.node), canon(ok.lexed.tokens));

  // A million `&` nest patterns without opening a single delimiter, so the depth limit has to
  // count the pattern parser's own recursion and not just groups.
  Parsed refs = parse_text(repeat("&", 1000000) + "x", pat_of);
  EXPECT_FALSE(refs.ok());
  EXPECT_EQ(refs.error, "nesting too deep to parse");
}

}  // namespace
}  // namespace vantel
