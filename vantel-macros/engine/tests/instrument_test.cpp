// The macro entry: the function model, the two expansion passes, the
// reassembled function and what the user sees for each kind of input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "abi/wire.h"
#include "attr/args.h"
#include "expand/async_trait.h"
#include "expand/gen.h"
#include "expand/path_text.h"
#include "lib/instrument.h"
#include "lib/maybe_item_fn.h"
#include "support/test_support.h"
#include "syntax/grammar.h"

namespace vantel {
namespace {

using testing::canon;
using testing::lex_text;
using testing::Lexed;

// Span runs of `count` pieces from piece `skip` on.
std::string runs(const TokenStream& s, const SourceMap& map, size_t skip = 0, size_t count = SIZE_MAX) {
  std::vector<testing::SpanPiece> ps = testing::span_pieces(s, map);
  if (skip > ps.size()) skip = ps.size();
  return testing::span_runs(ps, skip, count < ps.size() - skip ? skip + count : ps.size());
}

// The runs of the stretch that starts at the first token reading `first`
// (a single piece) and holds `count` pieces.
std::string runs_from(const TokenStream& s, const SourceMap& map, const std::string& first, size_t count) {
  std::vector<testing::SpanPiece> ps = testing::span_pieces(s, map);
  for (size_t i = 0; i < ps.size(); ++i)
    if (ps[i].text == first) return runs(s, map, i, count);
  return "<not found: " + first + ">";
}

// `#[instrument(ARGS)] ITEM` lexed as one text, then handed to the macro.
struct Expansion : testing::AttributedItem {
  TokenStream out;
  std::string text() const { return canon(out); }
  std::string spans() const { return runs(out, lexed.map); }
};

Expansion expand(const std::string& source) {
  Expansion x{testing::split_attributed(source), {}};
  x.out = instrument(x.args, x.item);
  return x;
}

// Expected texts of the generated pieces.
const std::string kInfo = ":: vantel :: Level :: INFO";

std::string span_expr(const std::string& name = "\"f\"", const std::string& fields = "") {
  return ":: vantel :: span ! ( target : module_path ! ( ) , " + kInfo + " , " + name + " , " + fields + ")";
}

std::string guard(const std::string& type) {
  return "# [ allow ( unknown_lints , unreachable_code , clippy :: diverging_sub_expression , clippy :: empty_loop , "
         "clippy :: let_unit_value , clippy :: let_with_type_underscore , clippy :: needless_return , "
         "clippy :: unreachable ) ] if false { let __vantel_attr_fake_return : " +
         type + " = loop { } ; return __vantel_attr_fake_return ; }";
}

std::string sync_body(const std::string& body_input, const std::string& span = span_expr()) {
  return "# [ allow ( clippy :: suspicious_else_formatting ) ] { let __vantel_attr_span ; let __vantel_attr_guard ; "
         "if :: vantel :: level_enabled ! ( " + kInfo + " ) || :: vantel :: if_log_enabled ! ( " + kInfo +
         " , { true } else { false } ) { __vantel_attr_span = " + span +
         " ; __vantel_attr_guard = __vantel_attr_span . enter ( ) ; } # [ warn ( clippy :: suspicious_else_formatting ) ] " +
         body_input + " }";
}

std::string async_body(const std::string& body_input, const std::string& span = span_expr()) {
  return "let __vantel_attr_span = " + span + " ; let __vantel_instrument_future = async move " + body_input +
         " ; if ! __vantel_attr_span . is_disabled ( ) { :: vantel :: Instrument :: instrument ( "
         "__vantel_instrument_future , __vantel_attr_span ) . await } else { __vantel_instrument_future . await }";
}

// `{ guard { block } }`, the body handed to the body generator.
std::string body_input(const std::string& type, const std::string& block) {
  return "{ " + guard(type) + " { " + block + (block.empty() ? "" : " ") + "} }";
}

// ---------------------------------------------------------------- function model

TEST(MaybeItemFn, FromParsedItemSplitsInnerAttributes) {
  Lexed l = lex_text("#[inline] fn f() { #![allow(unreachable_code)] let x = 1; }");
  Node item = parse_all(l.tokens, [](ParseStream& s) { return parse_item_fn(s); });
  MaybeItemFn f = MaybeItemFn::from_item_fn(item);
  ASSERT_EQ(f.outer_attrs.size(), 1u);
  EXPECT_EQ(canon(f.outer_attrs[0]), "# [ inline ]");
  ASSERT_EQ(f.inner_attrs.size(), 1u);
  EXPECT_EQ(canon(f.inner_attrs[0]), "#! [ allow ( unreachable_code ) ]");
  EXPECT_EQ(canon(f.block), "let x = 1 ;");
  EXPECT_FALSE(f.vis.has_value());
  EXPECT_EQ(canon(f.sig), "fn f ( )");
  EXPECT_EQ(l.map.name(f.brace.group->open), "1:18");
  EXPECT_EQ(l.map.name(f.brace.group->close), "1:59");

  MaybeItemFnView v = f.as_ref();
  EXPECT_EQ(&v.block, &f.block);
  EXPECT_EQ(&v.sig, &f.sig);
}

// Trees equal in what the output encoder writes of them: the origin, and
// for a new tree its span and contents.
bool same_output_trees(const TokenStream& a, const TokenStream& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].origin != b[i].origin || a[i].span != b[i].span || !same_tokens(a[i], b[i])) return false;
    if (a[i].origin == kNoOrigin && a[i].is_group() && !same_output_trees(a[i].stream(), b[i].stream())) return false;
  }
  return true;
}

// The body of a parsed function item is the input stream itself while every
// statement prints as its input trees, and otherwise what printing the
// statements gives: also when the first, a middle or the last statement was
// changed (those before it print as input, those after it are printed), and
// with an inner attribute, which leaves the body.
TEST(MaybeItemFn, BodyIsTheInputStreamOrThePrintedStatements) {
  struct Case {
    const char* source;
    int edit;  // the statement whose last token is replaced; -1: none
    bool is_input;
  };
  const Case cases[] = {
      {"fn f() { let a = 1; g(a); let b = [a, 2]; b }", -1, true},
      {"fn f() { let a = 1; g(a); let b = [a, 2]; b }", 0, false},
      {"fn f() { let a = 1; g(a); let b = [a, 2]; b }", 2, false},
      {"fn f() { let a = 1; g(a); let b = [a, 2]; b }", 3, false},
      {"fn f() { #![allow(x)] let a = 1; g(a) }", -1, false},
      {"fn f() { #![allow(x)] let a = 1; g(a) }", 1, false},
      {"fn f() {}", -1, true},
  };
  for (const Case& c : cases) {
    Lexed l = lex_text(c.source);
    // Through the wire format, so every input tree has its origin.
    wire::Input in;
    std::string error;
    std::vector<uint8_t> bytes = wire::encode_input(static_cast<uint32_t>(l.map.size()), TokenStream(), l.tokens);
    ASSERT_TRUE(wire::decode_input(bytes.data(), bytes.size(), in, error)) << error;
    Node item = parse_all(in.item, [](ParseStream& s) { return parse_item_fn(s); });
    std::vector<Node*> stmts = item.child(Role::Block)->children(Role::Stmt);
    if (c.edit >= 0) {
      ASSERT_LT(static_cast<size_t>(c.edit), stmts.size()) << c.source;
      Element* last = &stmts[static_cast<size_t>(c.edit)]->elems.back();
      while (!last->is_token()) last = last->is_node() ? &last->node->elems.back() : &last->inner.back();
      last->token = TokenTree::make_ident("z", kCallSite);
    }
    std::vector<TokenTree> printed;
    for (const Node* stmt : stmts) print(*stmt, printed);
    const TokenStream body = item.child(Role::Block)->group(Role::Body)->token.stream();
    MaybeItemFn f = MaybeItemFn::from_item_fn(std::move(item));
    std::string where = std::string(c.source) + " edit " + std::to_string(c.edit);
    EXPECT_EQ(f.block.id() == body.id(), c.is_input) << where;
    EXPECT_TRUE(same_output_trees(f.block, TokenStream(printed))) << where;
  }
}

// An item's tokens as the bridge hands them over, every tree with its
// origin; the body's top-level tree `strip` (if any) without origins, as a
// tree that is no copy of an input tree would be.
TokenStream item_with_origins(const Lexed& l, int strip = -1) {
  wire::Input in;
  std::string error;
  std::vector<uint8_t> bytes = wire::encode_input(static_cast<uint32_t>(l.map.size()), TokenStream(), l.tokens);
  if (!wire::decode_input(bytes.data(), bytes.size(), in, error)) return TokenStream();
  if (strip < 0 || in.item.empty() || !in.item.back().is_group()) return in.item;
  std::vector<TokenTree> item = in.item.to_vector();
  const TokenTree& body = item.back();
  std::vector<TokenTree> trees = body.stream().to_vector();
  if (static_cast<size_t>(strip) < trees.size()) trees[static_cast<size_t>(strip)] = without_origin(trees[static_cast<size_t>(strip)]);
  TokenTree changed = TokenTree::make_group(Delim::Brace, TokenStream(std::move(trees)), body.group->open,
                                            body.group->close, body.span);
  changed.origin = body.origin;
  item.back() = changed;
  return TokenStream(std::move(item));
}

// What the body reader leaves of the statements: the prefix that prints as
// input is checked as it is parsed, and of it only the item statements and
// the last expression statement are kept ('k'; '-' released); nothing after
// a statement that does not print as its input trees is released.
TEST(BodyReader, KeepsWhatAsyncDetectionReads) {
  struct Case {
    const char* source;
    int strip;  // a body tree without origin
    const char* kept;
    size_t printed;  // statements known to print as input
  };
  const Case cases[] = {
      {"fn f() { let a = 1; g(a); h(); fn i() {} let b = 2; b }", -1, "---k-k", 6},
      {"fn f() { let a = 1; g(a); h(); fn i() {} let b = 2; }", -1, "--kk-", 5},
      {"fn f() { let a = 1; g(a); let b = 2; }", 5, "-kk", 1},
      {"fn f() { let a = 1; g(a); let b = 2; }", 0, "kkk", 0},
      {"fn f() { #![allow(x)] let a = 1; }", -1, "k", 0},
      {"fn f() {}", -1, "", 0},
  };
  for (const Case& c : cases) {
    Lexed l = lex_text(c.source);
    BodyReader reader;
    Node item = parse_all(item_with_origins(l, c.strip),
                          [&reader](ParseStream& s) { return parse_item_fn_observed(s, reader); });
    std::string kept;
    for (const Node* stmt : static_cast<const Node&>(item).child(Role::Block)->children(Role::Stmt))
      kept += stmt->elems.empty() ? '-' : 'k';
    EXPECT_EQ(kept, c.kept) << c.source << " strip " << c.strip;
    EXPECT_EQ(reader.printed().stmts, c.printed) << c.source << " strip " << c.strip;
    EXPECT_EQ(reader.released(), kept.find('-') != std::string::npos) << c.source;
  }
}

// The precise pass, which releases statements while it parses, gives what
// the whole parsed tree gives: the plain function, each async shape (whose
// re-emission prints every statement, so the item is parsed again), and
// bodies with a statement that is no copy of its input trees.
TEST(InstrumentPrecise, SameAsFromTheWholeTree) {
  struct Case {
    const char* source;
    int strip;
  };
  const Case cases[] = {
      {"fn f(x: u8) -> u8 { let a = x; g(a); h(); a }", -1},
      {"fn f(x: u8) -> u8 { let a = x; g(a); h(); a }", 4},
      {"fn f(x: u8) -> u8 { let a = x; g(a); h(); a }", 9},
      {"fn f() { #![allow(x)] let a = 1; g(a); }", -1},
      {"fn f() -> impl Future<Output = u8> { let a = 1; g(a); async move { a } }", -1},
      {"fn f() -> Pin<Box<dyn Future<Output = ()>>> { let a = 1; h(); Box::pin(async move { g(a) }) }", -1},
      {"fn f(&self) -> Pin<Box<dyn Future<Output = ()>>> { let a = 1; async fn inner(_self: &S) { g() } "
       "h(a); Box::pin(inner(self)) }", -1},
      {"fn f() -> impl Future<Output = u8> { let a = 1; g(a); async move { a } }", 5},
  };
  for (const Case& c : cases) {
    Lexed l = lex_text(c.source);
    TokenStream item = item_with_origins(l, c.strip);
    PreciseResult precise = instrument_precise(parse_instrument_args(TokenStream()), item);
    ASSERT_TRUE(precise.tokens.has_value()) << c.source;

    Node whole = parse_all(item, [](ParseStream& s) { return parse_item_fn(s); });
    std::string name = ident_to_string(*static_cast<const Node&>(whole).child(Role::Sig)->ident());
    TokenStream expected;
    if (auto info = AsyncInfo::from_fn(whole)) {
      expected = AsyncInfo::gen_async(std::move(*info), parse_instrument_args(TokenStream()), name);
    } else {
      MaybeItemFn model = MaybeItemFn::from_item_fn(std::move(whole));
      expected = gen_function(model.as_ref(), parse_instrument_args(TokenStream()), name, nullptr);
    }
    EXPECT_TRUE(same_output_trees(*precise.tokens, expected)) << c.source << " strip " << c.strip << "\n"
                                                              << canon(*precise.tokens) << "\n" << canon(expected);
  }
}

TEST(MaybeItemFn, RawBodyParse) {
  struct Case {
    const char* source;
    size_t outer;
    const char* block;
  };
  const Case cases[] = {
      // Inner attributes stay in the body tokens.
      {"#[inline] fn f() { #![allow(unreachable_code)] let x = 1; }", 1, "#! [ allow ( unreachable_code ) ] let x = 1 ;"},
      {"fn f() {}", 0, ""},
      // Tokens no statement grammar accepts are kept as they are.
      {"pub(crate) async fn f() -> u8 { a b => c ; }", 0, "a b => c ;"},
      {"#[a] #[b] unsafe extern \"C\" fn f<T>(x: T) where T: Copy { x }", 2, "x"},
  };
  for (const Case& c : cases) {
    Lexed l = lex_text(c.source);
    MaybeItemFn f = parse_all(l.tokens, [](ParseStream& s) { return MaybeItemFn::parse(s); });
    EXPECT_EQ(f.outer_attrs.size(), c.outer) << c.source;
    EXPECT_TRUE(f.inner_attrs.empty()) << c.source;
    EXPECT_EQ(canon(f.block), c.block) << c.source;
    EXPECT_TRUE(f.brace.is_group(Delim::Brace)) << c.source;
  }
}

TEST(MaybeItemFn, RawBodyParseErrors) {
  struct Case {
    const char* source;
    const char* error;
  };
  const Case cases[] = {
      {"fn f();", "expected curly braces @ 1:7"},
      {"fn f(&self) -> u8;", "expected curly braces @ 1:18"},
      {"fn f() [x]", "expected curly braces @ 1:8"},
      {"fn f()", "unexpected end of input, expected curly braces @ cs"},
      {"fn f() {} x", "unexpected token @ 1:11"},
  };
  for (const Case& c : cases) {
    Lexed l = lex_text(c.source);
    try {
      parse_all(l.tokens, [](ParseStream& s) { return MaybeItemFn::parse(s); });
      ADD_FAILURE() << "parsed: " << c.source;
    } catch (const ParseError& e) {
      EXPECT_EQ(testing::describe(e.error, l.map), c.error) << c.source;
    }
  }
  // Not a function: the error points at the first token.
  Lexed l = lex_text("struct S;");
  try {
    parse_all(l.tokens, [](ParseStream& s) { return MaybeItemFn::parse(s); });
    ADD_FAILURE() << "parsed a struct";
  } catch (const ParseError& e) {
    EXPECT_EQ(l.map.name(e.error.first().span), "1:1");
  }
}

// ---------------------------------------------------------------- reassembly

TEST(Instrument, ReassembledFunctions) {
  struct Case {
    const char* source;
    std::string expected;
  };
  const Case cases[] = {
      {"#[instrument] fn f() {}", "fn f ( ) { { } " + sync_body(body_input("( )", "")) + " }"},
      {"#[instrument] fn f() -> impl Iterator<Item = u8> { 0..1 }",
       "fn f ( ) -> impl Iterator < Item = u8 > { { } " + sync_body(body_input("_", "0 .. 1")) + " }"},
      {"#[instrument] fn f() -> Result<impl Display, Box<impl Error>> { x }",
       "fn f ( ) -> Result < impl Display , Box < impl Error >> { { } " +
           sync_body(body_input("Result < _ , Box < _ >>", "x")) + " }"},
      {"#[instrument] fn f() -> impl Iterator<Item = impl Debug> { x }",
       "fn f ( ) -> impl Iterator < Item = impl Debug > { { } " + sync_body(body_input("_", "x")) + " }"},
      // The never type may not annotate a binding on stable: the guard infers it.
      {"#[instrument] fn f() -> ! { loop {} }", "fn f ( ) -> ! { { } " + sync_body(body_input("_", "loop { }")) + " }"},
      {"#[instrument] async fn f() -> u32 { 1 }",
       "async fn f ( ) -> u32 { { } " + async_body(body_input("u32", "1")) + " }"},
      {"#[instrument] #[inline] fn f() { #![allow(unreachable_code)] let x = 1; }",
       "# [ inline ] fn f ( ) { #! [ allow ( unreachable_code ) ] { } " + sync_body(body_input("( )", "let x = 1 ;")) +
           " }"},
      {"#[instrument] pub unsafe extern \"C\" fn f(a: i32) {}",
       "pub unsafe extern \"C\" fn f ( a : i32 ) { { } " + sync_body(body_input("( )", ""), span_expr("\"f\"", "a = a , ")) +
           " }"},
      {"#[instrument] unsafe extern \"C\" fn f(a: i32, args: ...) {}",
       "unsafe extern \"C\" fn f ( a : i32 , args : ... ) { { } " +
           sync_body(body_input("( )", ""), span_expr("\"f\"", "a = a , ")) + " }"},
      {"#[instrument] unsafe extern \"C\" fn f(a: i32, ...) {}",
       "unsafe extern \"C\" fn f ( a : i32 , ... ) { { } " +
           sync_body(body_input("( )", ""), span_expr("\"f\"", "a = a , ")) + " }"},
      {"#[instrument] fn f<>() {}", "fn f <> ( ) { { } " + sync_body(body_input("( )", "")) + " }"},
      {"#[instrument] pub(crate) fn f<'a, T: Tr>(t: &'a T) -> &'a T where T: Debug { t }",
       "pub ( crate ) fn f < 'a , T : Tr > ( t : & 'a T ) -> & 'a T where T : Debug { { } " +
           sync_body(body_input("& 'a T", "t"), span_expr("\"f\"", "t = :: vantel :: field :: debug ( & t ) , ")) + " }"},
      {"#[instrument] fn r#type() {}", "fn r#type ( ) { { } " + sync_body(body_input("( )", ""), span_expr("\"r#type\"")) + " }"},
  };
  for (const Case& c : cases) EXPECT_EQ(expand(c.source).text(), c.expected) << c.source;
}

TEST(Instrument, GuardAndDelimiterSpans) {
  // No return type: every guard token at the name `f` (2:4), `()` at the call
  // site; the signature's parentheses and the body's braces keep the user's spans.
  Expansion x = expand("#[instrument]\nfn f() {}");
  EXPECT_EQ(x.spans(),
            "@2:1 fn @2:4 f @2:5 ( @2:6 ) @2:8 { @cs { } # [ allow ( clippy : : suspicious_else_formatting ) ] { "
            "let __vantel_attr_span ; let __vantel_attr_guard ; if : : vantel : : level_enabled ! ( : : vantel : : "
            "Level : : INFO ) | | : : vantel : : if_log_enabled ! ( : : vantel : : Level : : INFO , { true } else { "
            "false } ) { __vantel_attr_span = : : vantel : : span ! ( target : module_path ! ( ) , : : vantel : : "
            "Level : : INFO , \"f\" , ) ; __vantel_attr_guard = __vantel_attr_span . enter ( ) ; } # [ warn ( clippy "
            ": : suspicious_else_formatting ) ] { @2:4 # [ allow ( unknown_lints , unreachable_code , clippy : : "
            "diverging_sub_expression , clippy : : empty_loop , clippy : : let_unit_value , clippy : : "
            "let_with_type_underscore , clippy : : needless_return , clippy : : unreachable ) ] if false { let "
            "__vantel_attr_fake_return : @cs ( ) @2:4 = loop { } ; return __vantel_attr_fake_return ; } @cs { } } } "
            "@2:9 }");

  // A return type: the guard at the type's span (2:11, not the `->`), the
  // type's own tokens at theirs; `_` at the span of the erased `impl`.
  Expansion r = expand("#[instrument]\nfn f() -> Result<impl A, E> { x }");
  EXPECT_EQ(runs_from(r.out, r.lexed.map, "unknown_lints", 1), "@2:11 unknown_lints");
  EXPECT_EQ(runs_from(r.out, r.lexed.map, "__vantel_attr_fake_return", 13),
            "@2:11 __vantel_attr_fake_return : Result @2:17 < @2:18 _ @2:24 , @2:26 E @2:27 > @2:11 = loop { } ;");
  Expansion i = expand("#[instrument]\nfn f() -> impl A { x }");
  EXPECT_EQ(runs_from(i.out, i.lexed.map, "__vantel_attr_fake_return", 5),
            "@2:11 __vantel_attr_fake_return : _ = loop");
}

TEST(Instrument, InnerAttributesThroughEitherPass) {
  // Precise pass: first inside the output body, before the warnings.
  Expansion p = expand("#[instrument] fn f() { #![allow(unused)] let x = 1; }");
  EXPECT_EQ(p.text(), "fn f ( ) { #! [ allow ( unused ) ] { } " + sync_body(body_input("( )", "let x = 1 ;")) + " }");
  // Speculative pass (a body the grammar rejects): the attribute stays at the
  // start of the user's block, inside the guard's block.
  Expansion s = expand("#[instrument] fn f() { #![allow(unused)] a b }");
  EXPECT_EQ(s.text(), "fn f ( ) { { } " + sync_body(body_input("( )", "#! [ allow ( unused ) ] a b")) + " }");
}

// ---------------------------------------------------------------- outputs by situation

std::string compile_error(const std::string& message, SpanId span = kCallSite) {
  return canon(Error(span, message).to_compile_error());
}

TEST(Instrument, ArgumentErrorIsTheWholeOutput) {
  for (const char* source : {"#[instrument(level = \"info\", level = \"debug\")] fn f() {}",
                             "#[instrument(level = \"info\", level = \"debug\")] const fn f() {}",
                             "#[instrument(skip(a), fields(=))] struct S;"}) {
    Expansion x = expand(source);
    std::string expected;
    try {
      parse_instrument_args(x.args);
      ADD_FAILURE() << "arguments parsed: " << source;
    } catch (const ParseError& e) {
      expected = canon(e.error.to_compile_error());
    }
    EXPECT_EQ(x.text(), expected) << source;
    EXPECT_NE(x.text().find("compile_error"), std::string::npos) << source;
  }
}

TEST(Instrument, ConstFnIsRejectedAtTheCallSite) {
  const std::string message = "the `#[instrument]` attribute may not be used with `const fn`s";
  for (const char* source : {"#[instrument] const fn f() {}", "#[instrument(err)] pub const unsafe fn f(a: u8) -> u8 { a }"}) {
    Expansion x = expand(source);
    EXPECT_EQ(x.text(), ":: core :: compile_error ! { \"" + message + "\" }") << source;
    EXPECT_EQ(x.spans(), "@cs : : core : : compile_error ! { \"" + message + "\" }") << source;
  }
  // A `const fn` whose body only the speculative pass reads is instrumented.
  Expansion s = expand("#[instrument] const fn f() { a b }");
  EXPECT_EQ(s.text(), "const fn f ( ) { { } " + sync_body(body_input("( )", "a b")) + " }");
}

// Canonical text without the invisible groups' delimiters.
std::string without_invisible_groups(std::string text) {
  for (const char* d : {"\u27e6 ", " \u27e7", "\u27e6", "\u27e7"}) {
    for (size_t at = text.find(d); at != std::string::npos; at = text.find(d)) text.erase(at, std::string(d).size());
  }
  return text;
}

// A function a declarative macro writes (its fragments in invisible groups)
// expands as its written-out twin does: same pass, same async-trait shape,
// same `const fn` error, the groups kept where the fragments were.
TEST(Instrument, MacroWrittenFunctionsExpandLikeTheirTwins) {
  struct Case {
    const char* written_by_macro;
    const char* kept;  // a stretch of the output that shows a fragment kept whole, or ""
    const char* twin = nullptr;  // when not the text without the groups
  };
  const Case cases[] = {
      {"#[instrument] pub fn handler(req: u8) -> u8 \u27e6{ req + 1 }\u27e7", ""},
      {"#[instrument(err)] async fn handler(req: u8) -> Result<u8, E> \u27e6{ Ok(req) }\u27e7", ""},
      {"#[instrument] fn get<\u27e6'a\u27e7>(s: &\u27e6'a\u27e7 str) -> &\u27e6'a\u27e7 str { s }",
       "-> & \u27e6 'a \u27e7 str"},
      {"#[instrument(skip(self))] fn name(&\u27e6'a\u27e7 self) -> &\u27e6'a\u27e7 str { &self.0 }", ""},
      {"#[instrument] extern \u27e6\"C\"\u27e7 fn shim(x: i32) -> i32 { x }", "extern \u27e6 \"C\" \u27e7 fn"},
      {"#[instrument(ret)] fn f() -> u8 { \u27e6'l\u27e7: loop { break \u27e6'l\u27e7 1; } }", ""},
      // async-trait shapes: the boxed async block, and the inner `async fn` as an item fragment
      {"#[instrument] fn m(&self) -> Pin<Box<dyn Future<Output = u8> + Send + '_>> "
       "{ Box::pin(async move \u27e6{ let s: &\u27e6'static\u27e7 str = \"\"; 1 }\u27e7) }",
       ""},
      {"#[instrument] fn m(&self, x: u8) -> Pin<Box<dyn Future<Output = ()> + Send + '_>> "
       "{ \u27e6async fn __f(_self: &Foo, x: u8) { work(x).await }\u27e7 Box::pin(__f(self, x)) }",
       ""},
      {"#[instrument] fn m() -> impl Future<Output = ()> { \u27e6struct S;\u27e7 async move { } }", ""},
      {"#[instrument] fn m(&self) -> Pin<Box<dyn Future<Output = u8> + Send + '_>> "
       "{ Box::pin(async move { g::<\u27e6{ 2 }\u27e7, \u27e6-1\u27e7>().await }) }",
       "g ::< \u27e6 { 2 } \u27e7 , \u27e6 - 1 \u27e7 >"},
      // `const fn`: our own error, not the compiler's about generated code
      {"#[instrument] const fn f<\u27e6'a\u27e7>(x: &\u27e6'a\u27e7 u8) -> &\u27e6'a\u27e7 u8 { x }", ""},
      {"#[instrument] const fn f() { \u27e6fn g() {}\u27e7 g() }", ""},
      // arguments that hold fragments: an operand keeps its grouping as
      // parentheses, since the compiler ignores invisible groups in a
      // stream a procedural macro builds; a whole value stays as it is
      {"#[instrument(fields(v = \u27e61 + 2\u27e7 * 3, w = \u27e6a + b\u27e7))] fn f() {}",
       "v = ( 1 + 2 ) * 3 , w = \u27e6 a + b \u27e7", "#[instrument(fields(v = (1 + 2) * 3, w = a + b))] fn f() {}"},
      {"#[instrument(fields(v = -\u27e6x.len()\u27e7 * \u27e6y\u27e7))] fn f() {}", "v = - \u27e6 x . len ( ) \u27e7 * \u27e6 y \u27e7"},
      {"#[instrument(follows_from = \u27e6a..b\u27e7.into_iter(), parent = \u27e6p\u27e7.q)] fn f() {}",
       "( a .. b ) . into_iter ( )", "#[instrument(follows_from = (a..b).into_iter(), parent = p.q)] fn f() {}"},
      // a const argument's group stays: `g::<(-1)>` would read as a type
      {"#[instrument(fields(v = g::<\u27e6-1\u27e7, \u27e6{ N }\u27e7>() - \u27e6-1\u27e7))] fn f() {}",
       "v = g ::< \u27e6 - 1 \u27e7 , \u27e6 { N } \u27e7 > ( ) - ( - 1 )",
       "#[instrument(fields(v = g::< -1, { N }>() - (-1)))] fn f() {}"},
      {"#[instrument(level = \u27e6\"debug\"\u27e7, name = \u27e6\"n\"\u27e7, target = \u27e6\"t\"\u27e7)] fn f() {}",
       ""},
  };
  for (const Case& c : cases) {
    std::string twin = c.twin ? c.twin : without_invisible_groups(c.written_by_macro);
    Expansion x = expand(c.written_by_macro);
    Expansion y = expand(twin);
    EXPECT_EQ(without_invisible_groups(x.text()), y.text()) << c.written_by_macro;
    if (*c.kept) EXPECT_NE(x.text().find(c.kept), std::string::npos) << x.text();
  }
  // The twins themselves take the path they are meant to show.
  EXPECT_NE(expand("#[instrument] fn m(&self, x: u8) -> P { async fn __f(_self: &Foo, x: u8) {} Box::pin(__f(self, x)) }")
                .text().find("async fn __f"), std::string::npos);
  EXPECT_EQ(expand("#[instrument] const fn f() { fn g() {} g() }").text().rfind(":: core :: compile_error", 0), 0u);
}

TEST(Instrument, UnparsableBodyFallsBackWithoutTheFirstError) {
  Expansion x = expand("#[instrument(ret)] fn f(a: u8) -> u8 { let = a; a + }");
  EXPECT_EQ(x.text().find("compile_error"), std::string::npos) << x.text();
  EXPECT_NE(x.text().find("let x = ( move || { " + guard("u8") + " { let = a ; a + } } ) ( ) ;"), std::string::npos)
      << x.text();
  // The body's tokens reach the output unchanged, spans included.
  EXPECT_NE(x.spans().find("@cs { @1:40 let @1:44 = @1:46 a @1:47 ; @1:49 a @1:51 + @cs }"), std::string::npos)
      << x.spans();
}

TEST(Instrument, NotAFunctionIsOnlyTheSpeculativeError) {
  struct Case {
    const char* source;
    std::string expected;
  };
  testing::AttributedItem s = testing::split_attributed("#[instrument]\nstruct S;");
  std::string struct_error;
  try {
    parse_all(s.item, [](ParseStream& p) { return MaybeItemFn::parse(p); });
  } catch (const ParseError& e) {
    struct_error = canon(e.error.to_compile_error());
    EXPECT_EQ(s.lexed.map.name(e.error.first().span), "2:1");
  }
  const Case cases[] = {
      {"#[instrument]\nstruct S;", struct_error},
      {"#[instrument]\nfn f(&self);", compile_error("expected curly braces")},
      {"#[instrument]\nfn f() {} x", compile_error("unexpected token")},
  };
  for (const Case& c : cases) EXPECT_EQ(expand(c.source).text(), c.expected) << c.source;
  // The error is at the offending token.
  Expansion decl = expand("#[instrument]\nfn f(&self);");
  EXPECT_EQ(runs_from(decl.out, decl.lexed.map, "compile_error", 1), "@2:12 compile_error");
  Expansion after = expand("#[instrument]\nfn f() {} x");
  EXPECT_EQ(runs_from(after.out, after.lexed.map, "compile_error", 1), "@2:11 compile_error");
}

TEST(Instrument, SkipErrorKeepsTheRestOfTheFunction) {
  Expansion x = expand("#[instrument(skip(b))]\nfn f(a: u8) {}");
  EXPECT_EQ(x.text(), "fn f ( a : u8 ) { { } " +
                          sync_body(body_input("( )", ""), "compile_error ! ( \"attempting to skip non-existent parameter\" )") +
                          " }");
  EXPECT_EQ(runs_from(x.out, x.lexed.map, "compile_error", 1), "@1:19 compile_error");
}

}  // namespace
}  // namespace vantel
