// Code generation: parameter fields, the span expression, `impl Trait`
// erasure, the body templates and path text. Outputs are compared as
// canonical token text; where spans matter as "span runs" (`@L:C` written
// wherever the span changes from the previous token).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "attr/args.h"
#include "expand/erase_impl_trait.h"
#include "expand/gen.h"
#include "expand/params.h"
#include "expand/path_text.h"
#include "expand/span.h"
#include "support/test_support.h"
#include "syntax/builder.h"
#include "syntax/grammar.h"

namespace vantel {
namespace {

using testing::canon;
using testing::lex_text;
using testing::Lexed;
using testing::span_pieces;
using testing::span_runs;
using testing::SpanPiece;

// ---------------------------------------------------------------- helpers

// Splits canonical-looking text into pieces: words and literals whole,
// punctuation one character at a time.
std::vector<std::string> pieces_of(const std::string& text) {
  // Both sides of a needle search must be cut the same way, so `a::b` becomes `a`, `:`, `:`, `b`,
  // one piece per punctuation character, which is also how the expected span runs write `: :`.
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == ' ') {
      ++i;
      continue;
    }
    size_t j = i;
    // A string literal stays one piece, quotes included. An escape advances by two characters, so
    // the quote in `\"` does not end the literal. If the closing quote is missing, `j` runs past
    // the end; `substr` then clamps the length and the outer loop stops.
    if (c == '"') {
      ++j;
      while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
      ++j;
    } else if (isalnum(static_cast<unsigned char>(c)) || c == '_') {
      // `#` continues a word but cannot start one: `r#type` is one piece, while the `#` of `# [
      // allow` falls to the punctuation branch.
      while (j < text.size() && (isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_' || text[j] == '#'))
        ++j;
    } else {
      j = i + 1;
    }
    out.push_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

// The span runs of the whole stream.
std::string runs(const TokenStream& s, const SourceMap& map) {
  // The range covers all the pieces, so an expected string built on this overload has to spell out
  // the complete output.
  std::vector<SpanPiece> ps = span_pieces(s, map);
  return span_runs(ps, 0, ps.size());
}

// The span runs of the first stretch of `s` whose tokens read `needle`.
std::string runs(const TokenStream& s, const SourceMap& map, const std::string& needle) {
  std::vector<SpanPiece> ps = span_pieces(s, map);
  std::vector<std::string> want = pieces_of(needle);
  // Adding `want.size()` on the left instead of subtracting it on the right keeps the unsigned
  // arithmetic from wrapping when the needle is longer than the stream; the loop then does not run
  // at all.
  for (size_t i = 0; i + want.size() <= ps.size(); ++i) {
    bool match = true;
    for (size_t k = 0; match && k < want.size(); ++k) match = ps[i + k].text == want[k];
    // The text of the result begins with a span marker even in mid-stream: looking up `x = a`
    // gives `@1:21 x ...`. A needle that occurs more than once reports its first place, so it
    // needs enough context to be unique.
    if (match) return span_runs(ps, i, i + want.size());
  }
  // This text cannot equal an expected run, so a needle that is missing fails the comparison and
  // shows up in the failure message.
  return "<not found: " + needle + ">";
}

using Source = testing::AttributedItem;
// The result carries the attribute's arguments (`args`), the tokens after the attribute (`item`)
// and the lexed text with the source map (`lexed.map`) that turns their spans back into line and
// column.
Source split(const std::string& text) { return testing::split_attributed(text); }

// A parse error is recorded as a non-fatal failure and default arguments are returned, so a loop
// over cases goes on to the next one instead of ending with an exception.
InstrumentArgs args_of(const Source& s) {
  try {
    return parse_instrument_args(s.args);
  } catch (const ParseError& e) {
    ADD_FAILURE() << "arguments: " << testing::describe(e.error, s.lexed.map);
    return InstrumentArgs();
  }
}

// The tokens are those of the signature alone; callers that start from a whole function pop its
// body group first. On a parse error the failure is recorded and a bare node returned, which has
// to be good enough for the code that follows to run.
Node sig_of(const TokenStream& tokens, const SourceMap& map) {
  try {
    return parse_all(tokens, [](ParseStream& p) { return parse_signature(p); });
  } catch (const ParseError& e) {
    ADD_FAILURE() << "signature: " << testing::describe(e.error, map);
    return Node(NodeKind::Signature);
  }
}

// Works like `sig_of`, with the inferred type `_` as the stand-by result after a recorded failure.
Node type_of(const TokenStream& tokens, const SourceMap& map) {
  try {
    return parse_all(tokens, [](ParseStream& p) { return parse_type(p); });
  } catch (const ParseError& e) {
    ADD_FAILURE() << "type: " << testing::describe(e.error, map);
    return Node(NodeKind::TypeInfer);
  }
}

// A `name` argument wins and is emitted as it was written, so `name = g` yields the identifier `g`
// and not a string. Otherwise the function's own name becomes a string literal. A signature
// without an identifier gives an empty literal rather than a null dereference.
TokenStream span_name_of(const InstrumentArgs& args, const Node& sig) {
  TokenBuilder b;
  if (args.name)
    args.name->to_tokens(b);
  else
    b.str(sig.ident() ? sig.ident()->text : "");
  return b.finish();
}

// The span expression for `#[instrument(ARGS)] fn ...` (a signature without body).
std::string span_expr_text(const std::string& text, const Node* self_type = nullptr) {
  // The steps follow the order the data needs: split the text, parse arguments and signature
  // separately, then derive level and name from both. The result is canonical text, so spans are
  // not compared here.
  Source s = split(text);
  InstrumentArgs args = args_of(s);
  Node sig = sig_of(s.item, s.lexed.map);
  return canon(gen_span(sig, self_type, args, args.level(), span_name_of(args, sig)));
}

// This is the level the cases expect when the attribute has no `level` argument.
const std::string kInfo = ":: vantel :: Level :: INFO";
// The text stops after the comma that follows the name, so a case appends its fields and the
// closing `)`. It fits functions called `f` with default target and level. `kInfo` must stay
// defined above it, because namespace-scope strings in one source file are initialised in order of
// definition.
const std::string kSpanHead = ":: vantel :: span ! ( target : module_path ! ( ) , " + kInfo + " , \"f\" , ";

// For `v` this gives `:: vantel :: field :: debug ( & v )`: the value is borrowed, not moved, by
// the recorded expression.
std::string debug_of(const std::string& name) { return ":: vantel :: field :: debug ( & " + name + " )"; }

// ---------------------------------------------------------------- parameter fields

std::string entries_text(const std::string& sig_text) {
  // `l` has to outlive the parse because a failure is described through its map. A comma is added
  // after each entry, so one parameter gives `a = a ,` and a signature that binds nothing gives
  // the empty string.
  Lexed l = lex_text(sig_text);
  Node sig = sig_of(l.tokens, l.map);
  TokenBuilder b;
  for (const ParamEntry& e : param_entries(sig, nullptr)) {
    e.to_tokens(b);
    b.punct(",");
  }
  return canon(b.finish());
}

TEST(ParamEntries, FlattenPatternsAndChooseTheRecordType) {
  // `fields` is the joined text from `entries_text`, so order matters as well as content: entries
  // appear in the order in which the signature binds its names.
  struct Case {
    const char* sig;
    std::string fields;
  };
  // The choice goes by the last path segment of the type, looking through references: `&'a &'b
  // str` and `<T as Tr>::u8` are recorded as plain values, while `Box<str>`, `*const u8` and
  // `(u8,)` are not, although they contain a listed name. Wildcard, slice, parenthesised, range
  // and path patterns yield no entry, so their row expects an empty string.
  const Case cases[] = {
      {"fn f(a: u32, s: &str, v: Vec<u8>)", "a = a , s = s , v = " + debug_of("v") + " ,"},
      {"fn f(c: char)", "c = " + debug_of("c") + " ,"},
      {"fn f(n: std::num::NonZeroU8, w: Wrapping<i8>, o: Option<u8>)",
       "n = n , w = w , o = " + debug_of("o") + " ,"},
      {"fn f(&mut self, x: &&u8)", "self = " + debug_of("self") + " , x = x ,"},
      {"fn f(self: Box<Self>)", "self = " + debug_of("self") + " ,"},
      {"fn f(mut self, a: i8)", "self = " + debug_of("self") + " , a = a ,"},
      // A reference pattern passes the parameter's record type through.
      {"fn f(&x: &u8, &mut y: &mut String)", "x = x , y = y ,"},
      // Bindings nested in tuples and structs go through Debug, whatever their type.
      {"fn f((a, b): (u8, u8))", "a = " + debug_of("a") + " , b = " + debug_of("b") + " ,"},
      {"fn f(Point { x, y: yy, .. }: Point)", "x = " + debug_of("x") + " , yy = " + debug_of("yy") + " ,"},
      {"fn f(S(a, (b, &c)): S)", "a = " + debug_of("a") + " , b = " + debug_of("b") + " , c = " + debug_of("c") + " ,"},
      {"fn f(_: u8, [a, b]: [u8; 2], (c): u8, 1..=2: u8, E::A: E)", ""},
      {"fn f(mut x: u8, ref y: u8, ref mut z: u8, w @ 1..=2: u8)", "x = x , y = y , z = z , w = w ,"},
      {"fn f(s: std::string::String, k: core::num::NonZeroU32, r: &mut u64, q: &'a &'b str)",
       "s = s , k = k , r = r , q = q ,"},
      {"fn f(b: Box<str>, t: (u8,), u: (), a: [u8; 2], p: *const u8, g: fn(u8), i: impl Fn(), d: &dyn Tr)",
       "b = " + debug_of("b") + " , t = " + debug_of("t") + " , u = " + debug_of("u") + " , a = " +
           debug_of("a") + " , p = " + debug_of("p") + " , g = " + debug_of("g") + " , i = " + debug_of("i") +
           " , d = " + debug_of("d") + " ,"},
      {"fn f(x: <T as Tr>::u8, y: Vec<u8>)", "x = x , y = " + debug_of("y") + " ,"},
      {"fn f(_self: Foo)", "_self = " + debug_of("_self") + " ,"},
  };
  // The signature is streamed into the message because all rows share this one assertion.
  for (const Case& c : cases) EXPECT_EQ(entries_text(c.sig), c.fields) << c.sig;
}

TEST(ParamEntries, ReceiverFieldCarriesTheReceiverSpan) {
  // Columns count from 1: `&` of the receiver is at 6 and `x` at 17, which are the two positions
  // expected below.
  Lexed l = lex_text("fn f(&mut self, x: u8)");
  Node sig = sig_of(l.tokens, l.map);
  TokenBuilder b;
  for (const ParamEntry& e : param_entries(sig, nullptr)) {
    e.to_tokens(b);
    b.punct(",");
  }
  // `self` at the span of `&mut self` (its `&`), the written tokens at the call site.
  EXPECT_EQ(runs(b.finish(), l.map),
            "@1:6 self @cs = : : vantel : : field : : debug ( & @1:6 self @cs ) , @1:17 x @cs = @1:17 x @cs ,");
}

TEST(ParamEntries, SelfTypeRenamesUnderscoreSelf) {
  // The trailing `Foo` is not part of the signature. It rides along so that the self type is lexed
  // with the same source map as the function.
  Lexed l = lex_text("fn __f(_self: &Foo, y: u8) Foo");
  std::vector<TokenTree> trees = l.tokens.to_vector();
  Node self_type = type_of(TokenStream({trees.back()}), l.map);
  // The type has to be removed before the signature is parsed, or it would be left over as an
  // extra token after the parameter list.
  trees.pop_back();
  Node sig = sig_of(TokenStream(trees), l.map);
  TokenBuilder b;
  // Passing a self type is what switches on the renaming; with a null pointer `_self` is an
  // ordinary parameter and keeps its name, as the table above expects.
  for (const ParamEntry& e : param_entries(sig, &self_type)) {
    e.to_tokens(b);
    b.punct(",");
  }
  EXPECT_EQ(canon(b.finish()), "self = " + debug_of("_self") + " , y = y ,");
  TokenBuilder again;
  // Index 0 is the entry for `_self`, the first parameter; the columns are those of the text
  // above, where `_self` starts at 8.
  param_entries(sig, &self_type)[0].to_tokens(again);
  // The field name `self` takes the span of `_self`; the binding stays `_self`.
  EXPECT_EQ(runs(again.finish(), l.map), "@1:8 self @cs = : : vantel : : field : : debug ( & @1:8 _self @cs )");
}

TEST(RecordType, ByValueTableIsExact) {
  // Any change to the set of types recorded by value has to be made here too, since each name is
  // checked in three spellings.
  const char* const by_value[] = {
      "bool",       "str",        "u8",          "i8",          "u16",          "i16",
      "u32",        "i32",        "u64",         "i64",         "u128",         "i128",
      "f32",        "f64",        "usize",       "isize",       "String",       "NonZeroU8",
      "NonZeroI8",  "NonZeroU16", "NonZeroI16",  "NonZeroU32",  "NonZeroI32",   "NonZeroU64",
      "NonZeroI64", "NonZeroU128", "NonZeroI128", "NonZeroUsize", "NonZeroIsize", "Wrapping"};
  // These are near misses: matching is case-sensitive (`Str`, `U8`, `string`), needs the full name
  // (`NonZero` without a width fails) and does not extend to similar primitives such as `char` or
  // `f16`.
  const char* const by_debug[] = {"char", "Option", "Box", "NonZero", "string", "Str", "U8", "Vec", "f16", "Self"};
  // The lambda goes through the real type parser, so the decision is made on a syntax node and not
  // on the string.
  auto record = [](const std::string& ty) {
    Lexed l = lex_text(ty);
    return RecordType::parse_from_ty(type_of(l.tokens, l.map)).kind;
  };
  // For `u8` the three spellings are `u8`, `&&u8` and `::std::x::u8<T>`. Together they show that
  // references are peeled, that leading segments are ignored and that generic arguments do not
  // matter.
  for (const char* name : by_value) {
    EXPECT_EQ(record(name), RecordType::ByValue) << name;
    EXPECT_EQ(record(std::string("&&") + name), RecordType::ByValue) << name;
    EXPECT_EQ(record(std::string("::std::x::") + name + "<T>"), RecordType::ByValue) << name;
  }
  for (const char* name : by_debug) EXPECT_EQ(record(name), RecordType::ByDebug) << name;
  // A raw identifier is compared with its `r#` prefix, so it does not match the table entry `u8`.
  EXPECT_EQ(record("r#u8"), RecordType::ByDebug);
  // Parentheses are not looked through, unlike references.
  EXPECT_EQ(record("(u8)"), RecordType::ByDebug);

  // A type that arrives in an invisible group (a macro's type fragment) is
  // recorded through Debug, even when it holds `u8`.
  Lexed l = lex_text("u8");
  // The group has no delimiters in the text but is still a token tree of its own, so the parsed
  // type is not directly the path `u8`. Lexing cannot produce such a group from source text, hence
  // the construction by hand.
  TokenTree group = TokenTree::make_group(Delim::None, l.tokens, kCallSite, kCallSite, kCallSite);
  Node grouped = type_of(TokenStream({group}), l.map);
  EXPECT_EQ(RecordType::parse_from_ty(grouped).kind, RecordType::ByDebug);
}

TEST(ParamNames, UnsupportedPatternsBindNothing) {
  // An or-pattern is parsed without trouble but gives no names at all, not even the ones that
  // occur in its alternatives.
  Lexed l = lex_text("a | b");
  Node pat = parse_all(l.tokens, [](ParseStream& p) { return parse_pat(p); });
  EXPECT_TRUE(param_names(pat, {RecordType::ByValue}).empty());
  // The outer `&` hands the starting `ByValue` on, then the tuple inside it switches its elements
  // to `ByDebug`. That is why `x` ends up with a different kind from the one passed in.
  Lexed m = lex_text("&(x, ref y)");
  Node nested = parse_all(m.tokens, [](ParseStream& p) { return parse_pat(p); });
  auto names = param_names(nested, {RecordType::ByValue});
  // This must be a fatal assertion, because the lines after it index into the vector.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].first.text, "x");
  EXPECT_EQ(names[0].second.kind, RecordType::ByDebug);
  EXPECT_EQ(names[1].first.text, "y");
}

// ---------------------------------------------------------------- span expression

TEST(GenSpan, OrderCommasSkipsAndDrops) {
  // `source` holds the attribute and a signature without a body; `expected` is the complete macro
  // call, commas included.
  struct Case {
    const char* source;
    std::string expected;
  };
  // Each parameter brings its own trailing comma, while custom fields keep the punctuation the
  // user wrote. So `fn f(a: u32)` ends in `a = a , )`, `fields(a = 1)` ends in `a = 1 )`, and a
  // written trailing comma survives as `Empty , )`. Parameters come before custom fields, and
  // `parent` sits between target and level.
  const Case cases[] = {
      {"#[instrument] fn f()", kSpanHead + ")"},
      {"#[instrument] fn f(a: u32, b: Vec<u8>)", kSpanHead + "a = a , b = " + debug_of("b") + " , )"},
      {"#[instrument(skip(b))] fn f(a: u32, b: Vec<u8>)", kSpanHead + "a = a , )"},
      {"#[instrument(skip_all)] fn f(a: u32, b: Vec<u8>)", kSpanHead + ")"},
      {"#[instrument(skip(self))] fn f(&self, a: u32)", kSpanHead + "a = a , )"},
      {"#[instrument(skip(x, y))] fn f(S { x, y }: S, z: u8)", kSpanHead + "z = z , )"},
      // A custom field of the same name replaces the parameter.
      {"#[instrument(fields(a = 1))] fn f(a: u32)", kSpanHead + "a = 1 )"},
      {"#[instrument(fields(a))] fn f(a: u32, b: u8)", kSpanHead + "b = b , a = :: vantel :: field :: Empty )"},
      // A dotted name never replaces a parameter.
      {"#[instrument(fields(a.b = 1))] fn f(a: u32)", kSpanHead + "a = a , a . b = 1 )"},
      {"#[instrument(fields(x = %a, y = ?b, z = ::vantel::field::Empty,))] fn f(a: u32, b: u8)",
       kSpanHead + "a = a , b = b , x = % a , y = ? b , z = :: vantel :: field :: Empty , )"},
      {"#[instrument(skip(a), fields(b = a))] fn f(a: u32, b: u8)", kSpanHead + "b = a )"},
      {"#[instrument(name = \"g\", target = \"t\", parent = None, level = \"debug\")] fn f(a: u8)",
       ":: vantel :: span ! ( target : \"t\" , parent : None , :: vantel :: Level :: DEBUG , \"g\" , a = a , )"},
      {"#[instrument(name = g, parent = &p)] fn f()",
       ":: vantel :: span ! ( target : module_path ! ( ) , parent : & p , " + kInfo + " , g , )"},
      // A skipped parameter still feeds the renamer; macro arguments are never rewritten.
      {"#[instrument(fields(s = format!(\"{}\", self.x), n = self.len()))] fn f(&self)",
       kSpanHead + "self = " + debug_of("self") + " , s = format ! ( \"{}\" , self . x ) , n = self . len ( ) )"},
  };
  // No self type is passed, so `self` in these rows stays `self`.
  for (const Case& c : cases) EXPECT_EQ(span_expr_text(c.source), c.expected) << c.source;
}

TEST(GenSpan, SkipOfMissingParameterIsOneErrorAtThatName) {
  // `at` is the line and column of the offending name inside `skip(...)`, without the `@` that the
  // span runs put in front.
  struct Case {
    const char* source;
    const char* at;
  };
  // `skip(` ends at column 18, so the first name is at 19. In the second row `a` exists and
  // passes, and `d` at 22 is reported while `c` is not. In the third the pattern binds `z`; `y` is
  // merely the struct's member.
  const Case cases[] = {
      {"#[instrument(skip(c))]\nfn f(a: u32)", "1:19"},
      // Only the first failing name, in the order written.
      {"#[instrument(skip(a, d, c))]\nfn f(a: u32)", "1:22"},
      // `skip` names parameter fields, not types or patterns' members.
      {"#[instrument(skip(y))]\nfn f(P { y: z }: P)", "1:19"},
      {"#[instrument(skip(self))]\nfn f(a: u8)", "1:19"},
  };
  for (const Case& c : cases) {
    Source s = split(c.source);
    InstrumentArgs args = args_of(s);
    Node sig = sig_of(s.item, s.lexed.map);
    // The failure is returned as ordinary tokens, not thrown, so it can be placed wherever the
    // span expression would go.
    TokenStream out = gen_span(sig, nullptr, args, args.level(), span_name_of(args, sig));
    EXPECT_EQ(canon(out), "compile_error ! ( \"attempting to skip non-existent parameter\" )") << c.source;
    // One marker at the front means that the entire `compile_error!` call has the span of the bad
    // name, which is where the Rust compiler then shows the message.
    EXPECT_EQ(runs(out, s.lexed.map), std::string("@") + c.at +
                                          " compile_error ! ( \"attempting to skip non-existent parameter\" )")
        << c.source;
  }
}

TEST(GenSpan, WrittenTokensAtCallSiteUserTokensKeepTheirs) {
  // In the field value `a` is written at 1:25 but comes out at 2:6, whereas `+` and `1` keep 1:27
  // and 1:29. The `=` after `x` is generated, so it has the call-site span and not 1:23.
  Source s = split("#[instrument(fields(x = a + 1))]\nfn f(a: u32)");
  InstrumentArgs args = args_of(s);
  Node sig = sig_of(s.item, s.lexed.map);
  TokenStream out = gen_span(sig, nullptr, args, args.level(), span_name_of(args, sig));
  // The identifier `a` in the field value takes the parameter's span (2:6);
  // the parameter itself is kept.
  EXPECT_EQ(runs(out, s.lexed.map),
            "@cs : : vantel : : span ! ( target : module_path ! ( ) , : : vantel : : Level : : INFO , \"f\" , "
            "@2:6 a @cs = @2:6 a @cs , @1:21 x @cs = @2:6 a @1:27 + @1:29 1 @cs )");
}

TEST(GenSpan, RenamerWithSelfType) {
  // As in the parameter test, the final `Foo` is the self type and is popped before the signature
  // is parsed.
  Source s = split(
      "#[instrument(fields(x = self.x, y = <Self as Tr>::Y, z = Self::Z, v = Vec::<Self>::new(), "
      "r = size_of::<&Self>(), c = 1 as Self, s = format!(\"{}\", self.x)))] fn f(_self: &Foo) Foo");
  std::vector<TokenTree> trees = s.item.to_vector();
  Node self_type = type_of(TokenStream({trees.back()}), s.lexed.map);
  trees.pop_back();
  Node sig = sig_of(TokenStream(trees), s.lexed.map);
  InstrumentArgs args = args_of(s);
  TokenStream out = gen_span(sig, &self_type, args, args.level(), span_name_of(args, sig));
  // `self` becomes `_self`, and `Self` becomes `Foo` where it stands as a type: in `<Self as Tr>`,
  // in generic arguments, behind `&` and after `as`. `Self::Z` is a path that merely begins with
  // `Self`, so it is left alone, and so are the tokens inside `format!`.
  EXPECT_EQ(canon(out), kSpanHead + "self = " + debug_of("_self") +
                            " , x = _self . x , y = < Foo as Tr >:: Y , z = Self :: Z , v = Vec ::< Foo >:: new ( ) , "
                            "r = size_of ::<& Self > ( ) , c = 1 as Foo , s = format ! ( \"{}\" , self . x ) )");

  // Without a self type nothing is renamed: `self` stays and `_self` keeps its name.
  InstrumentArgs plain = args_of(s);
  // The arguments were parsed afresh, so nothing the first call may have done to its own set can
  // show up in this result.
  TokenStream out2 = gen_span(sig, nullptr, plain, plain.level(), span_name_of(plain, sig));
  EXPECT_EQ(canon(out2), kSpanHead + "_self = " + debug_of("_self") +
                             " , x = self . x , y = < Self as Tr >:: Y , z = Self :: Z , v = Vec ::< Self >:: new ( ) , "
                             "r = size_of ::<& Self > ( ) , c = 1 as Self , s = format ! ( \"{}\" , self . x ) )");
}

// Renames apply in order, each to the result of the ones before it: one table
// lookup per identifier gives what the whole chain gives.
TEST(GenSpan, IdentifierRenamesChainInOrder) {
  // `renames` is flat text: tokens 0 and 1 form the first pair, 2 and 3 the second, and so on.
  struct Case {
    const char* renames;  // pairs `from to`, in order
    const char* expr;
    const char* expected;
  };
  // With `a b b c`, `a` turns into `b` and then `c`, so all three identifiers end as `c`.
  // Reversed, `b c a b` leaves `a` at `b`, because the rule for `b` has already had its turn. In
  // `a b b a`, `a` goes out and comes back. `a` and `r#a` count as different names.
  const Case cases[] = {
      {"a b b c", "a + b + c", "c + c + c"},
      {"b c a b", "a + b + c", "b + c + c"},
      {"a b b a", "a + b", "a + a"},
      {"a a", "a + r#a", "a + r#a"},
      {"r#a x", "a + r#a", "a + x"},
      {"", "a . b ( c )", "a . b ( c )"},
  };
  for (const Case& c : cases) {
    Lexed pairs = lex_text(c.renames);
    std::vector<std::pair<TokenTree, TokenTree>> renames;
    // The bound `i + 1` keeps the loop off the end, and the empty string simply gives no pairs.
    for (size_t i = 0; i + 1 < pairs.tokens.size(); i += 2) renames.emplace_back(pairs.tokens[i], pairs.tokens[i + 1]);
    Lexed e = lex_text(c.expr);
    Node expr = parse_all(e.tokens, [](ParseStream& p) { return parse_expr(p); });
    IdentAndTypesRenamer renamer;
    renamer.set_ident_renames(renames);
    // The visitor edits the node in place, so `expr` itself is compared afterwards.
    renamer.visit(expr);
    EXPECT_EQ(canon(expr), c.expected) << c.renames << " on " << c.expr;
  }
  // Parameters of the same name: the last one's binding, with its span.
  Source s = split("#[instrument(fields(x = a))]\nfn f(a: u32, a: u32)");
  InstrumentArgs args = args_of(s);
  Node sig = sig_of(s.item, s.lexed.map);
  TokenStream out = gen_span(sig, nullptr, args, args.level(), span_name_of(args, sig));
  // The second `a` sits at 2:14. Both parameters rename `a` to `a`, differing in span alone, so
  // chaining the two leaves the later span on the identifier.
  EXPECT_EQ(runs(out, s.lexed.map, "x = a"), "@1:21 x @cs = @2:14 a");
}

// ---------------------------------------------------------------- impl Trait erasure

TEST(EraseImplTrait, ReplacesAtAnyDepthAndLeavesTheOriginal) {
  // `erased` is the canonical text after replacement; for a type without `impl Trait` it equals
  // the canonical text of the input.
  struct Case {
    const char* ty;
    const char* erased;
  };
  // An `impl` type is replaced as a whole, so one nested in its bounds or arguments disappears
  // with it: `impl Iterator<Item = impl Debug>` gives a single `_`. Elsewhere the surrounding type
  // stays and each occurrence is replaced separately.
  const Case cases[] = {
      {"impl Iterator<Item = u8>", "_"},
      {"Result<impl Display, Box<impl Error>>", "Result < _ , Box < _ >>"},
      {"impl Iterator<Item = impl Debug>", "_"},
      {"!", "!"},
      {"u32", "u32"},
      {"&'a [impl Fn(u8) -> impl Debug]", "& 'a [ _ ]"},
      {"(impl A, *const impl B, [impl C; 3], (impl D))", "( _ , * const _ , [ _ ; 3 ] , ( _ ) )"},
      {"<impl A as Tr>::X", "< _ as Tr >:: X"},
      {"Box<dyn Fn(impl A) -> impl B>", "Box < dyn Fn ( _ ) -> _ >"},
      {"fn(impl A) -> impl B", "fn ( _ ) -> _"},
  };
  for (const Case& c : cases) {
    Lexed l = lex_text(c.ty);
    Node ty = type_of(l.tokens, l.map);
    // The text is taken before the erasure so that the later comparison can detect a change to the
    // input node.
    std::string before = canon(ty);
    // The erasure returns a new type and must not write to `ty`, since the signature it came from
    // is still needed as written.
    EXPECT_EQ(canon(erase_impl_trait(ty)), c.erased) << c.ty;
    EXPECT_EQ(canon(ty), before) << c.ty;
    // The check that lets a type without `impl Trait` skip the erasure
    // answers yes exactly where the erasure changes something.
    EXPECT_EQ(may_hold_impl_trait(ty), before != c.erased) << c.ty;
  }
}

TEST(EraseImplTrait, UnderscoreCarriesTheReplacedSpan) {
  // `impl A + B` starts at column 5 and ends at 14. The `_` takes the starting position 5, and the
  // brackets around it keep 4 and 15.
  Lexed l = lex_text("Vec<impl A + B>");
  Node ty = type_of(l.tokens, l.map);
  EXPECT_EQ(runs(to_tokens(erase_impl_trait(ty)), l.map), "@1:1 Vec @1:4 < @1:5 _ @1:15 >");
}

// ---------------------------------------------------------------- path text

TEST(PathToString, SegmentsWithoutGenericsOrLeadingColons) {
  // Generic arguments are dropped in mid-path as well as at the end, and a raw identifier keeps
  // its `r#`.
  const char* const cases[][2] = {
      {"::std::vec::Vec::<u8>", "std::vec::Vec"},
      {"Self", "Self"},
      {"a::b::<T>::c", "a::b::c"},
      {"r#type::x", "r#type::x"},
  };
  for (const auto& c : cases) {
    Lexed l = lex_text(c[0]);
    Node p = parse_all(l.tokens, [](ParseStream& s) { return parse_path(s, PathStyle::Expr); });
    EXPECT_EQ(path_to_string(p), c[1]) << c[0];
  }
  // The argument here is a type node and not a bare path, and the generic arguments are written
  // without `::`; the text is still the path alone.
  Lexed l = lex_text("Vec<Self>");
  EXPECT_EQ(path_to_string(type_of(l.tokens, l.map)), "Vec");
}

// ---------------------------------------------------------------- body templates

const std::string kSpanF = ":: vantel :: span ! ( target : module_path ! ( ) , " + kInfo + " , \"f\" , )";

// `follows` is inserted directly before the guard assignment, so a non-empty value must end with a
// space.
std::string prelude(const std::string& level = kInfo, const std::string& span = kSpanF,
                    const std::string& follows = "") {
  // Both variables are declared outside the `if` so that the guard lives to the end of the
  // enclosing scope and not just of the branch. The span is declared first because Rust drops
  // locals in reverse order, and the guard borrows from the span. The guard is set last, after any
  // `follows_from` calls.
  return "let __vantel_attr_span ; let __vantel_attr_guard ; if :: vantel :: level_enabled ! ( " + level +
         " ) || :: vantel :: if_log_enabled ! ( " + level + " , { true } else { false } ) { __vantel_attr_span = " +
         span + " ; " + follows + "__vantel_attr_guard = __vantel_attr_span . enter ( ) ; }";
}

// Target, level and field are the parts that vary between templates; the target defaults to the
// module path, as in the span.
std::string event(const std::string& level, const std::string& field, const std::string& target = "module_path ! ( )") {
  return ":: vantel :: event ! ( target : " + target + " , " + level + " , " + field + " )";
}

// Errors default to level ERROR and Display formatting (`%`), whatever the level of the span.
const std::string kErr = event(":: vantel :: Level :: ERROR", "error = % e");
// Return values default to the span's own level and Debug formatting (`?`), so this constant suits
// cases that leave the level at INFO.
const std::string kRet = event(kInfo, "return = ? x");
// With `err` alone the `Ok` arm passes the value on without an event. Both arms rebuild the
// `Result`, so the function's return value is the same as without the attribute.
const std::string kErrArms =
    "# [ allow ( clippy :: unit_arg ) ] Ok ( x ) => Ok ( x ) , Err ( e ) => { " + kErr + " ; Err ( e ) }";
// With `ret` added, the return event fires in the `Ok` arm alone; an `Err` is reported by the
// error event and not twice.
const std::string kBothArms = "# [ allow ( clippy :: unit_arg ) ] Ok ( x ) => { " + kRet + " ; Ok ( x ) } , Err ( e ) => { " +
                              kErr + " ; Err ( e ) }";

std::string async_tail(const std::string& span, const std::string& future, const std::string& follows = "") {
  // The span and the future are created first, then the span decides whether the future is awaited
  // inside it or bare. `follows` belongs to the enabled branch and precedes `instrument`, which
  // takes the span by value and so ends its use here.
  return "let __vantel_attr_span = " + span + " ; let __vantel_instrument_future = " + future +
         " ; if ! __vantel_attr_span . is_disabled ( ) { " + follows +
         ":: vantel :: Instrument :: instrument ( __vantel_instrument_future , __vantel_attr_span ) . await } else { "
         "__vantel_instrument_future . await }";
}

// gen_block on `#[instrument(ARGS)] fn f(..) { body }`, the body handed over
// as the lexed brace group (as a parsed block prints: one group with the
// user's brace spans).
struct Block {
  // The map in here is needed to read the spans in `out`, so the two are kept together.
  Source source;
  TokenStream out;
};

Block block_of(const std::string& text, bool async_context) {
  // The output starts empty and is filled in at the end, once the arguments and signature have
  // been parsed from `source`.
  Block b{split(text), {}};
  std::vector<TokenTree> trees = b.source.item.to_vector();
  // The body is taken to be the last token tree, so the text must end with the function's brace
  // group.
  TokenTree body = trees.back();
  trees.pop_back();
  // The body has been popped by now, which leaves the signature tokens alone.
  Node sig = sig_of(TokenStream(trees), b.source.lexed.map);
  InstrumentArgs args = args_of(b.source);
  // `"f"` is the fallback name, so the functions in these tests are called `f`; a `name` argument
  // overrides it. The arguments are moved in and must not be used afterwards.
  b.out = gen_block(TokenStream({body}), sig, async_context, std::move(args), "f", nullptr);
  return b;
}

TEST(GenBlock, EveryTemplate) {
  // `async_context` is passed separately because the template depends on this flag; the signatures
  // in the table do not say `async` themselves.
  struct Case {
    const char* source;
    bool async_context;
    std::string expected;
  };
  const std::string body = "{ 1 }";
  // The table covers both contexts with no option, `ret`, `err` and both. Where the result is
  // inspected, the body runs in a `move` closure or an inner `async move` block, so a `return` in
  // it leaves just that wrapper and the event is still emitted. The plain synchronous form needs
  // no wrapper. The order of `err` and `ret` does not affect the arms.
  const Case cases[] = {
      {"#[instrument] fn f() { 1 }", false,
       "# [ allow ( clippy :: suspicious_else_formatting ) ] { " + prelude() +
           " # [ warn ( clippy :: suspicious_else_formatting ) ] { 1 } }"},
      {"#[instrument(ret)] fn f() { 1 }", false,
       prelude() + " # [ allow ( clippy :: redundant_closure_call ) ] let x = ( move || { 1 } ) ( ) ; " + kRet + " ; x"},
      {"#[instrument(err)] fn f() { 1 }", false,
       prelude() + " # [ allow ( clippy :: redundant_closure_call ) ] match ( move || { 1 } ) ( ) { " + kErrArms + " }"},
      {"#[instrument(err, ret)] fn f() { 1 }", false,
       prelude() + " # [ allow ( clippy :: redundant_closure_call ) ] match ( move || { 1 } ) ( ) { " + kBothArms + " }"},
      {"#[instrument] fn f() { 1 }", true, async_tail(kSpanF, "async move { 1 }")},
      {"#[instrument(ret)] fn f() { 1 }", true,
       async_tail(kSpanF, "async move { let x = async move { 1 } . await ; " + kRet + " ; x }")},
      {"#[instrument(err)] fn f() { 1 }", true,
       async_tail(kSpanF, "async move { match async move { 1 } . await { " + kErrArms + " } }")},
      {"#[instrument(ret, err)] fn f() { 1 }", true,
       async_tail(kSpanF, "async move { let __match_scrutinee = async move { 1 } . await ; match __match_scrutinee { " +
                              kBothArms + " } }")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(canon(block_of(c.source, c.async_context).out), c.expected)
        << c.source << (c.async_context ? " (async)" : "");
}

TEST(GenBlock, FollowsFromStatement) {
  // The trailing space joins this text to the guard assignment or the `instrument` call that comes
  // next.
  const std::string follows = "for cause in [ a , b ] { __vantel_attr_span . follows_from ( cause ) ; } ";
  // In the synchronous form the loop runs inside the level check, after the span is assigned and
  // before it is entered.
  EXPECT_EQ(canon(block_of("#[instrument(follows_from = [a, b])] fn f() { 1 }", false).out),
            "# [ allow ( clippy :: suspicious_else_formatting ) ] { " + prelude(kInfo, kSpanF, follows) +
                " # [ warn ( clippy :: suspicious_else_formatting ) ] { 1 } }");
  EXPECT_EQ(canon(block_of("#[instrument(follows_from = [a, b])] fn f() { 1 }", true).out),
            async_tail(kSpanF, "async move { 1 }", follows));
  // Written at the call site, the expression with its own spans.
  Block b = block_of("#[instrument(follows_from = c)] fn f() { 1 }", false);
  // The needle uses `c`, found at 1:29, as the loop's source; it is the one token here with a
  // position in the user's text.
  EXPECT_EQ(runs(b.out, b.source.lexed.map, "for cause in c { __vantel_attr_span . follows_from ( cause ) ; }"),
            "@cs for cause in @1:29 c @cs { __vantel_attr_span . follows_from ( cause ) ; }");
}

TEST(GenBlock, LevelsNameTargetAndEvents) {
  // Fragments are enough here because the full templates are pinned above; `absent` catches a
  // default that leaks through beside the requested setting.
  struct Case {
    const char* source;
    std::vector<std::string> contains;
    std::vector<std::string> absent;
  };
  const std::string debug = ":: vantel :: Level :: DEBUG";
  const std::string warn = ":: vantel :: Level :: WARN";
  const std::string error = ":: vantel :: Level :: ERROR";
  // The span's level carries over to the return event but not to the error event, so `level =
  // "debug"` gives DEBUG for `ret` and leaves `err` at ERROR. A level inside `ret(...)` or
  // `err(...)` wins over both, regardless of the order of the arguments. A custom target replaces
  // `module_path!()` in the span and in the events.
  const Case cases[] = {
      {"#[instrument(level = \"debug\")] fn f() {}",
       {":: vantel :: span ! ( target : module_path ! ( ) , " + debug + " , \"f\" , )"},
       {"INFO"}},
      {"#[instrument(name = \"g\")] fn f() {}", {", \"g\" , )"}, {"\"f\""}},
      {"#[instrument(level = \"debug\", err)] fn f() {}", {event(error, "error = % e")}, {}},
      {"#[instrument(level = \"debug\", ret)] fn f() {}", {event(debug, "return = ? x")}, {}},
      {"#[instrument(ret(level = \"warn\"), level = \"debug\")] fn f() {}", {event(warn, "return = ? x")}, {}},
      {"#[instrument(err(level = \"warn\"))] fn f() {}", {event(warn, "error = % e")}, {}},
      {"#[instrument(err(Debug), ret(Display))] fn f() {}",
       {event(error, "error = ? e"), event(kInfo, "return = % x")}, {"error = %", "return = ?"}},
      {"#[instrument(err(Display), ret(Debug))] fn f() {}",
       {event(error, "error = % e"), event(kInfo, "return = ? x")}, {"error = ?", "return = %"}},
      {"#[instrument(target = \"t\", err)] fn f() {}",
       {event(error, "error = % e", "\"t\""), "span ! ( target : \"t\" ,"}, {"module_path"}},
  };
  for (const Case& c : cases) {
    // These settings must act alike in both contexts, so each row runs twice.
    for (bool async_context : {false, true}) {
      std::string out = canon(block_of(c.source, async_context).out);
      for (const std::string& part : c.contains)
        EXPECT_NE(out.find(part), std::string::npos) << c.source << " lacks " << part << "\n" << out;
      for (const std::string& part : c.absent)
        EXPECT_EQ(out.find(part), std::string::npos) << c.source << " has " << part << "\n" << out;
    }
  }
  // The level appears twice in the condition, once for each of the two checks, and both have to
  // follow the `level` argument.
  EXPECT_NE(canon(block_of("#[instrument(level = \"debug\")] fn f() {}", false).out)
                .find("if :: vantel :: level_enabled ! ( " + debug + " ) || :: vantel :: if_log_enabled ! ( " + debug +
                      " , { true } else { false } )"),
            std::string::npos);
  // The asynchronous form has no level check.
  EXPECT_EQ(canon(block_of("#[instrument] fn f() {}", true).out).find("level_enabled"), std::string::npos);
}

TEST(GenBlock, BodySourceSpanOnTemplateTokens) {
  // The body group opens at 2:8 and closes at 2:12; its whole span is 2:8.
  Block none = block_of("#[instrument]\nfn f() { 1 }", false);
  // Setup code is at the call site, while the attributes and braces wrapped around the body take
  // 2:8. The user's own tokens keep their places: `1` at 2:10 and the closing brace at 2:12.
  EXPECT_EQ(runs(none.out, none.source.lexed.map),
            "@2:8 # [ allow ( clippy : : suspicious_else_formatting ) ] { @cs let __vantel_attr_span ; "
            "let __vantel_attr_guard ; if : : vantel : : level_enabled ! ( : : vantel : : Level : : INFO ) | | : : "
            "vantel : : if_log_enabled ! ( : : vantel : : Level : : INFO , { true } else { false } ) { "
            "__vantel_attr_span = : : vantel : : span ! ( target : module_path ! ( ) , : : vantel : : Level : : INFO "
            ", \"f\" , ) ; __vantel_attr_guard = __vantel_attr_span . enter ( ) ; } @2:8 # [ warn ( clippy : : "
            "suspicious_else_formatting ) ] { @2:10 1 @2:12 } @2:8 }");

  Block ret = block_of("#[instrument(ret)]\nfn f() { 1 }", false);
  // The closure call and the `let x` around the body are at 2:8, but the event between them and
  // the final `x` is at the call site.
  EXPECT_EQ(runs(ret.out, ret.source.lexed.map,
                 "# [ allow ( clippy :: redundant_closure_call ) ] let x = ( move || { 1 } ) ( ) ; " + kRet + " ; x"),
            "@2:8 # [ allow ( clippy : : redundant_closure_call ) ] let x = ( move | | { @2:10 1 @2:12 } @2:8 ) ( ) ; "
            "@cs : : vantel : : event ! ( target : module_path ! ( ) , : : vantel : : Level : : INFO , return = ? x ) "
            "@2:8 ; x");

  Block err = block_of("#[instrument(err)]\nfn f() { 1 }", true);
  // The inner block's opening brace is the user's own at 2:8, so no marker separates it from the
  // template tokens before it; the marker returns after the closing brace at 2:12.
  EXPECT_EQ(runs(err.out, err.source.lexed.map, "async move { match async move { 1 } . await { # [ allow"),
            "@2:8 async move { match async move { @2:10 1 @2:12 } @2:8 . await { # [ allow");
  // The three braces close the `Err` arm, the `match` and the outer `async move`. The switch to
  // the call site comes at the `;` after them.
  EXPECT_EQ(runs(err.out, err.source.lexed.map, "Err ( e ) } } } ; if"), "@2:8 Err ( e ) } } } @cs ; if");

  Block plain = block_of("#[instrument]\nfn f() { 1 }", true);
  // With neither `ret` nor `err` there is one `async move` around the body, and the assignment on
  // either side of it is at the call site.
  EXPECT_EQ(runs(plain.out, plain.source.lexed.map, "= async move { 1 } ;"), "@cs = @2:8 async move { @2:10 1 @2:12 } @cs ;");
}

TEST(GenBlock, SkipErrorStandsInPlaceOfTheSpanExpression) {
  Block b = block_of("#[instrument(skip(z))] fn f(a: u8) { 1 }", false);
  // The rest of the template is generated as usual, with the user's body intact; `prelude` is
  // given the error call where it would otherwise have the span.
  EXPECT_EQ(canon(b.out), "# [ allow ( clippy :: suspicious_else_formatting ) ] { " +
                              prelude(kInfo, "compile_error ! ( \"attempting to skip non-existent parameter\" )") +
                              " # [ warn ( clippy :: suspicious_else_formatting ) ] { 1 } }");
}

TEST(GenBlock, TokenStreamAndParsedBlockGiveTheSameOutput) {
  Source s = split("#[instrument(err, fields(k = 1))] fn f(a: u8) { let y = a; Ok(y) }");
  std::vector<TokenTree> trees = s.item.to_vector();
  TokenTree body = trees.back();
  trees.pop_back();
  Node sig = sig_of(TokenStream(trees), s.lexed.map);
  // The same body group goes through the parser here, so the loop can compare it with the raw
  // tokens.
  Node block = parse_all(TokenStream({body}), [](ParseStream& p) { return parse_block(p); });
  for (bool async_context : {false, true}) {
    // The arguments are parsed anew for each call because `gen_block` is handed a set of its own.
    TokenStream raw = gen_block(TokenStream({body}), sig, async_context, args_of(s), "f", nullptr);
    TokenStream parsed = gen_block(to_tokens(block), sig, async_context, args_of(s), "f", nullptr);
    // Comparing span runs rather than canonical text also catches a position that is lost when the
    // parsed block is printed back to tokens.
    EXPECT_EQ(runs(raw, s.lexed.map), runs(parsed, s.lexed.map));
  }
}

}  // namespace
}  // namespace vantel
