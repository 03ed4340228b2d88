// Paths and types: every form parses and prints back its own tokens, builds
// the node kinds the layouts promise, fails with the cursor's messages, and
// survives deep nesting.
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"
#include "syntax/grammar.h"

namespace vantel {
namespace {

using testing::canon;
using testing::parse_text;
using testing::Parsed;

// The tests that parse types hand this one function to the parse helpers, so a case's source text
// enters the parser through parse_type and nothing else. PathStyles is the exception and calls
// parse_path itself.
Node type_of(ParseStream& s) { return parse_type(s); }

// Parses `source` as a type; checks that it prints back the same canonical
// text and that parsing the printed tokens again gives the same tree.
void expect_round_trip(const char* source) { testing::expect_round_trip(source, type_of); }

// Many of these spellings differ only in tokens that a tree could easily drop: `Vec<u8>` and
// `Vec::<u8>`, `(u8)` and `(u8,)`, or the trailing comma in `Fn(u8, u16,)`. Printing back the same
// tokens means the tree must record such details instead of normalising them.
TEST(Types, EveryFormPrintsBackItsTokens) {
  const char* cases[] = {
      "u8",
      "::std::vec::Vec<u8>",
      "Vec<Vec<u8>>",
      "Vec::<u8>",
      "HashMap<&'static str, Box<dyn Fn(u8) -> u8 + Send + Sync + 'static>>",
      "<T as Iterator>::Item",
      "<T>::Assoc",
      "<Vec<T> as IntoIterator>::IntoIter",
      "Self",
      "self::a::B",
      "super::super::C",
      "crate::D<'a, T>",
      "&'a mut [u8]",
      "&&str",
      "*const T",
      "*mut *const u8",
      "[u8; 4]",
      "[[u8; N * 2]; { N + 1 }]",
      "(u8,)",
      "(u8, String, ())",
      "()",
      "(u8)",
      "!",
      "_",
      "fn()",
      "fn(u8, &str) -> bool",
      "unsafe extern \"C\" fn(*const u8, ...) -> i32",
      "extern \"C\" fn(fmt: *const u8, args: ...)",
      "for<'a> fn(&'a u8) -> &'a u8",
      "fn(_: u8, #[attr] x: u16)",
      "impl Iterator<Item = u8> + Send + 'a",
      "impl ?Sized + (Trait)",
      "impl Sized + use<'a, T>",
      "impl for<'a> Fn(&'a u8)",
      "dyn Error + Send + Sync",
      "dyn for<'a> Fn(&'a u8) -> &'a u8",
      "dyn ::core::fmt::Debug",
      "dyn (Trait) + Send",
      "Box<Trait + Send>",
      "Box<'a + Trait>",
      "for<'a> Trait<'a> + Send",
      "Array<3, -1, { N }, true, 'x', b'y'>",
      "Foo<Item: Clone + 'static, Gat<'a> = &'a u8, N = 3>",
      "Fn(u8, u16,) -> (u8, u16)",
      "FnOnce()",
      "a::Fn(u8) -> u8",
      "mac!(u8)",
      "path::mac![x; 2]",
      "Vec<u8>",
  };
  // Adding a string to the array is enough to cover another form, since the helper compares the
  // result with the source itself and needs no expected tree.
  for (const char* c : cases) expect_round_trip(c);
}

TEST(Types, NodeKinds) {
  // Several pairs sit close together on purpose. `(u8)` is a TypeParen but `(u8,)` and `()` are
  // tuples, so the comma decides. `for<'a>` decides nothing alone: what follows it gives either a
  // TypeBareFn or a TypeTraitObject. `Tr + Send` is a trait object even without `dyn`.
  struct Case {
    const char* source;
    NodeKind kind;
  };
  const Case cases[] = {
      {"u8", NodeKind::TypePath},
      {"<T as Tr>::X", NodeKind::TypePath},
      {"&u8", NodeKind::TypeRef},
      {"*const u8", NodeKind::TypePtr},
      {"[u8]", NodeKind::TypeSlice},
      {"[u8; 3]", NodeKind::TypeArray},
      {"(u8)", NodeKind::TypeParen},
      {"(u8,)", NodeKind::TypeTuple},
      {"()", NodeKind::TypeTuple},
      {"!", NodeKind::TypeNever},
      {"_", NodeKind::TypeInfer},
      {"fn()", NodeKind::TypeBareFn},
      {"for<'a> fn(&'a u8)", NodeKind::TypeBareFn},
      {"impl Tr", NodeKind::TypeImpl},
      {"dyn Tr", NodeKind::TypeTraitObject},
      {"Tr + Send", NodeKind::TypeTraitObject},
      {"for<'a> Tr<'a>", NodeKind::TypeTraitObject},
      {"m!()", NodeKind::TypeMacro},
  };
  for (const Case& c : cases) {
    Parsed p = parse_text(c.source, type_of);
    // The assertion leaves the test at once, because the next line reads p.node, which is only
    // meaningful after a successful parse. The cases after a failing one are therefore not run.
    ASSERT_TRUE(p.ok()) << c.source << ": " << p.error;
    // Comparing the names instead of the enum values makes a mismatch print as two readable kinds.
    EXPECT_STREQ(kind_name(p.node->kind), kind_name(c.kind)) << c.source;
  }
}

TEST(Types, LayoutsOfReferencesPathsAndArguments) {
  Parsed r = parse_text("&'a mut Vec<u8>", type_of);
  ASSERT_TRUE(r.ok());
  // child() gives null for a role that the node lacks, so each pointer is asserted before it is
  // followed.
  ASSERT_NE(r.node->child(Role::Lifetime), nullptr);
  // The lifetime's identifier is stored without its quote: `'a` has the text "a".
  EXPECT_EQ(r.node->child(Role::Lifetime)->ident()->text, "a");
  // `mut` is found as a keyword of the reference node itself, not as a child under a role of its
  // own.
  EXPECT_TRUE(r.node->has_keyword("mut"));
  const Node* inner = r.node->child(Role::Ty);
  ASSERT_TRUE(inner && inner->is(NodeKind::TypePath));
  // The way down is reference, Ty, Path, Segment. The generic arguments hang on the segment and
  // not on the path, so in `a<T>::b<U>` each segment can carry its own list.
  const Node* seg = inner->child(Role::Path)->child(Role::Segment);
  EXPECT_EQ(seg->ident()->text, "Vec");
  ASSERT_NE(seg->child(Role::GenericArgs), nullptr);
  EXPECT_EQ(seg->child(Role::GenericArgs)->children(Role::GenericArg).size(), 1u);

  // `<T as Trait>::Item`: QSelf, then `::`, then the remaining path.
  Parsed q = parse_text("<T as Trait>::Item", type_of);
  ASSERT_TRUE(q.ok());
  const Node* qself = q.node->child(Role::QSelf);
  ASSERT_NE(qself, nullptr);
  // The QSelf holds both halves of `T as Trait`, while the outer node's Path holds only what comes
  // after the `>::`. The separating `::` is not part of that path, which is why it prints as plain
  // `Item`.
  EXPECT_EQ(canon(*qself->child(Role::Ty)), "T");
  EXPECT_EQ(canon(*qself->child(Role::Path)), "Trait");
  EXPECT_EQ(canon(*q.node->child(Role::Path)), "Item");

  // Constraints and const arguments are told from types.
  Parsed a = parse_text("X<Item = u8, Out: Clone, 3, N>", type_of);
  ASSERT_TRUE(a.ok());
  const Node& xa = *a.node;
  // One argument list holds four sorts of argument in source order. `Item = u8` and `Out: Clone`
  // share one kind, so code that handles constraints must look further to tell an equality from a
  // bound.
  std::vector<const Node*> args =
      xa.child(Role::Path)->child(Role::Segment)->child(Role::GenericArgs)->children(Role::GenericArg);
  ASSERT_EQ(args.size(), 4u);
  EXPECT_EQ(args[0]->kind, NodeKind::AssocItemConstraint);
  EXPECT_EQ(args[1]->kind, NodeKind::AssocItemConstraint);
  // Only the category is checked, so the test does not depend on which expression kind a literal
  // argument gets.
  EXPECT_EQ(args[2]->category(), NodeCategory::Expr);
  // A bare `N` could name a type or a constant, and syntax alone cannot tell. The parser settles
  // on a TypePath, so later stages must expect const parameters in that shape.
  EXPECT_EQ(args[3]->kind, NodeKind::TypePath);

  // `impl A + B` holds one Bound per trait; `&impl A` takes no `+`.
  Parsed i = parse_text("impl A + B", type_of);
  ASSERT_TRUE(i.ok());
  // The `+` between the bounds is not counted: only A and B carry the Bound role.
  EXPECT_EQ(i.node->children(Role::Bound).size(), 2u);
}

// A generic argument that starts `Name<...>` is a constraint exactly when `=`
// or `:` follows its arguments, however deep they nest.
TEST(Types, GenericArgumentsWithArgumentsAreToldFromConstraints) {
  struct Case {
    const char* source;
    NodeKind kind;  // of X's one argument
  };
  // Each case has a trap for a lookahead past the arguments. In `Item<A<B<C = u8>>> = D<E: F>` the
  // inner `=` must not decide, only the one after the third `>`. In `Item<T>::Out` the colon
  // belongs to `::` and starts no bound. In `Item<fn() -> u8>` the `>` of the arrow must not close
  // the list.
  const Case cases[] = {
      {"X<Item<'a> = &'a T>", NodeKind::AssocItemConstraint},
      {"X<Item<T>: Clone + 'a>", NodeKind::AssocItemConstraint},
      {"X<Item<A<B<C = u8>>> = D<E: F>>", NodeKind::AssocItemConstraint},
      {"X<Item<N> = 3>", NodeKind::AssocItemConstraint},
      {"X<Item<T>>", NodeKind::TypePath},
      {"X<Item<T>::Out>", NodeKind::TypePath},
      {"X<Item<fn() -> u8>>", NodeKind::TypePath},
      {"X<Item<T> + Send>", NodeKind::TypeTraitObject},
      {"X<Self<T>>", NodeKind::TypePath},
  };
  for (const Case& c : cases) {
    Parsed p = testing::expect_round_trip(c.source, type_of);
    ASSERT_TRUE(p.ok()) << c.source << ": " << p.failure();
    const Node& x = *p.node;
    std::vector<const Node*> args =
        x.child(Role::Path)->child(Role::Segment)->child(Role::GenericArgs)->children(Role::GenericArg);
    // The count comes before args[0] is read, and it also shows that commas or `>` tokens within
    // the argument did not split it.
    ASSERT_EQ(args.size(), 1u) << c.source;
    EXPECT_EQ(args[0]->kind, c.kind) << c.source;
    if (c.kind == NodeKind::AssocItemConstraint) {
      EXPECT_EQ(args[0]->ident()->text, "Item") << c.source;
      // The constraint keeps its own `<...>` as a child, apart from the argument list of X that
      // contains it.
      EXPECT_NE(args[0]->child(Role::GenericArgs), nullptr) << c.source;
    }
  }
  // Only a plain identifier names an associated item.
  for (const char* source : {"X<Self<T> = u8>", "X<a::Item<T> = u8>", "X<Item<T> = >", "X<Item<T>:: = u8>"})
    EXPECT_FALSE(parse_text(source, type_of).ok()) << source;
}

TEST(Types, PathStyles) {
  // Expression paths take generic arguments only after `::`; module paths none.
  struct Case {
    const char* source;
    PathStyle style;
    const char* expected;  // "ok" or "message @ position"
  };
  // Columns count from 1. For `a::b<u8>` the expression style ends the path after `b`, so the
  // leftover `<` at column 5 is reported. For `a::<u8>` the module style stops already after `a`,
  // and the error points at the `::` in column 2, not at the `<`.
  const Case cases[] = {
      {"Vec::<u8>::new", PathStyle::Expr, "ok"},
      {"a::b<u8>", PathStyle::Type, "ok"},
      {"a::b<u8>", PathStyle::Expr, "unexpected token @ 1:5"},
      {"a::b::c", PathStyle::Mod, "ok"},
      {"a::<u8>", PathStyle::Mod, "unexpected token @ 1:2"},
      {"a::fn", PathStyle::Type, "expected identifier, found keyword `fn` @ 1:4"},
      {"try::f", PathStyle::Expr, "ok"},
  };
  for (const Case& c : cases) {
    Parsed p = parse_text(c.source, [&](ParseStream& s) { return parse_path(s, c.style); });
    // failure() joins message and position, so success and failure can be compared with the single
    // expected string.
    std::string got = p.ok() ? "ok" : p.failure();
    EXPECT_EQ(got, c.expected) << c.source;
    // Only accepted paths have a tree to print, and it must account for every token of the source.
    if (p.ok()) EXPECT_EQ(canon(*p.node), canon(p.lexed.tokens));
  }
}

TEST(Types, ErrorsPointWhereTheTypeStopsMatching) {
  struct Case {
    const char* source;
    const char* message;
    const char* at;
  };
  // Angle brackets are plain punctuation, so an unclosed `Vec<u8` reaches the parser and fails at
  // the end of the input, where the position is "cs" because no token is left to point at. Round
  // and square brackets arrive as whole groups, so `[u8 u8]` fails on the extra token at 1:5. `dyn
  // + A` is reported at the `dyn`, not at the `+`.
  const Case cases[] = {
      {"*u8", "expected `const` or `mut`", "1:2"},
      {"Vec<u8", "unexpected end of input, expected `>`", "cs"},
      {"Vec<u8 u16>", "expected `>`", "1:8"},
      {"&'a", "unexpected end of input, expected type", "cs"},
      {"impl", "unexpected end of input, expected trait bound", "cs"},
      {"dyn + A", "expected type", "1:1"},
      {"u8 u8", "unexpected token", "1:4"},
      {"[u8 u8]", "unexpected token, expected `]`", "1:5"},
      {"(u8, u8 u8)", "unexpected token, expected `)`", "1:9"},
      {"<T as>::X", "expected identifier", "1:6"},
      {"Foo<fn>", "expected parentheses", "1:7"},
      {"fn(u8) -> ", "unexpected end of input, expected type", "cs"},
      {"struct", "expected type", "1:1"},
  };
  for (const Case& c : cases) {
    Parsed p = parse_text(c.source, type_of);
    // A source that parses by mistake has no message to compare, so the test ends here and names
    // it.
    ASSERT_FALSE(p.ok()) << c.source;
    EXPECT_EQ(p.error, c.message) << c.source;
    EXPECT_EQ(p.error_at, c.at) << c.source;
  }
}

// `source` with every identifier `X` replaced by an invisible group holding
// the tokens of `fragment`, the way a declarative macro hands over `$t:ty`.
TokenStream with_invisible_group(const char* source, const char* fragment) {
  testing::Lexed outer = testing::lex_text(source);
  testing::Lexed inner = testing::lex_text(fragment);
  std::vector<TokenTree> trees;
  for (const TokenTree& t : outer.tokens) {
    if (t.is_ident("X"))
      trees.push_back(TokenTree::make_group(Delim::None, inner.tokens, kCallSite, kCallSite, kCallSite));
    else
      trees.push_back(t);
  }
  return TokenStream(std::move(trees));
}

TEST(Types, InvisibleGroupsHoldATypeAndAreKept) {
  // In `Vec<X>` with `Box<dyn Error>` the argument is a single token tree, so the `>` inside the
  // fragment cannot be taken for the one that closes `Vec<`.
  const std::pair<const char*, const char*> cases[] = {
      {"X", "u8"}, {"Vec<X>", "Box<dyn Error>"}, {"&X", "[u8]"}, {"(X, X)", "&'a str"},
  };
  for (const auto& [source, fragment] : cases) {
    TokenStream tokens = with_invisible_group(source, fragment);
    // parse_all throws ParseError instead of returning a result object, so a source that fails to
    // parse ends the test with an exception.
    Node t = parse_all(tokens, type_of);
    // The token streams are compared, not their text, because invisible delimiters have no
    // characters whose loss a reader of the text could notice.
    EXPECT_TRUE(same_tokens(to_tokens(t), tokens)) << source;
  }
  Node g = parse_all(with_invisible_group("X", "u8"), type_of);
  ASSERT_EQ(g.kind, NodeKind::TypeGroup);
  // The same role serves two lookups: group() returns the delimited element, whose token has the
  // delimiter, and child() returns the type parsed from its contents.
  const Element* group = g.group(Role::Ty);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->token.delim(), Delim::None);
  EXPECT_EQ(g.child(Role::Ty)->kind, NodeKind::TypePath);

  // An invisible group holding something that is no type fails inside it.
  EXPECT_THROW(parse_all(with_invisible_group("X", "1"), type_of), ParseError);
}

// The text is joined n times with no separator, and an empty `s` gives an empty result, as the `&`
// shape below needs for its closing part.
std::string repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(Types, ThousandLevelsOfNestingParse) {
  // Each pair wraps `u8` from both sides. Two levels of the last shape give `<<u8 as T>::X as
  // T>::X`, which nests through the qualified self type, and two levels of `[` give `[[u8; 1];
  // 1]`.
  const std::pair<std::string, std::string> shapes[] = {
      {"Vec<", ">"}, {"(", ")"}, {"[", "; 1]"}, {"&", ""}, {"fn(", ")"}, {"<", " as T>::X"},
  };
  for (const auto& [open, close] : shapes) {
    std::string source = repeat(open, 1000) + "u8" + repeat(close, 1000);
    Parsed p = parse_text(source, type_of);
    ASSERT_TRUE(p.ok()) << open << ": " << p.error;
    // Printing the tree has to cope with the same thousand levels as parsing it.
    EXPECT_EQ(canon(*p.node), canon(p.lexed.tokens)) << open;
  }
}

TEST(Types, TooDeepNestingFailsCleanly) {
  // A million `&` are flat tokens: only the parser's depth guard stops them.
  Parsed refs = parse_text(repeat("&", 1000000) + "u8", type_of);
  EXPECT_FALSE(refs.ok());
  EXPECT_EQ(refs.error, "nesting too deep to parse");

  // Arguments that nest through constraints and bounds, never through a type.
  for (const char* open : {"T: B<", "T: for<'a> B<", "T: 'a + ?B<"}) {
    testing::on_expansion_stack([&] {
      // The lists are never closed: two rounds of the first shape give `X<T: B<T: B<u8`. The depth
      // error must therefore come before the parser reaches the end of the input, or the message
      // would be a different one.
      Parsed p = parse_text("X<" + repeat(open, 100000) + "u8", type_of);
      EXPECT_EQ(p.error, "nesting too deep to parse") << open;
    });
  }

  // Groups nested deeper than the parser allows (but lexable).
  Parsed parens = parse_text(repeat("(", 2040) + "u8" + repeat(")", 2040), type_of);
  EXPECT_FALSE(parens.ok());
  EXPECT_EQ(parens.error, "nesting too deep to parse");

  // A million nested `(`: refused before any recursion, without a crash.
  SourceMap map;
  LexResult lexed = lex(repeat("(", 1000000) + repeat(")", 1000000), map);
  // Either stage may be the one that refuses. If the lexer accepts the text, the parser must
  // throw; if the lexer gives up, it must say why.
  if (lexed.ok) {
    EXPECT_THROW(parse_all(lexed.stream, type_of), ParseError);
  } else {
    EXPECT_FALSE(lexed.error.empty());
  }
}

}  // namespace
}  // namespace vantel
