// The lexer: token kinds, literal boundaries as the compiler draws them,
// spacing, doc comments, spans and errors.
#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"
#include "syntax/lexer.h"
#include "syntax/text.h"

namespace vantel {
namespace {

struct TextCase {
  // A C++ hex escape takes in every hex digit after it, so the whitespace case is split into
  // adjacent literals: `"\x0b" "d"` written as one would be a single escape.
  const char* source;
  const char* canonical;
};

class LexerText : public ::testing::TestWithParam<TextCase> {};

// Compares rendered text only; kinds, flags and spans have their own tests below. A space follows
// each token unless it is joint punctuation, so jointness is visible: `a::b` gives `a :: b`, but
// `a: :b` gives `a : : b`.
TEST_P(LexerText, CanonicalText) {
  const TextCase& c = GetParam();
  SourceMap map;
  LexResult r = lex(c.source, map);
  ASSERT_TRUE(r.ok) << c.source << ": " << (r.error.empty() ? "" : r.error.first().message);
  EXPECT_EQ(to_text(r.stream), c.canonical) << "source: " << c.source;
}

const TextCase kTextCases[] = {
    // identifiers
    {"fn f() {}", "fn f ( ) { }"},
    {"r#type r#fn r#x", "r#type r#fn r#x"},
    {"_ _x __ x_1", "_ _x __ x_1"},
    {"true false", "true false"},
    {"größe ñ 变量 Δx", "größe ñ 变量 Δx"},
    // lifetimes and labels: a joint quote glued to its identifier
    {"&'a T", "& 'a T"},
    {"'static", "'static"},
    {"'outer: loop { break 'outer; }", "'outer : loop { break 'outer ; }"},
    {"'r#async", "'r#async"},
    {"'_", "'_"},
    // characters and bytes
    {"'a' '\\n' '\\'' '\\\\' '\\x7f' '\\u{1F600}' 'é' '\"'", "'a' '\\n' '\\'' '\\\\' '\\x7f' '\\u{1F600}' 'é' '\"'"},
    {"b'a' b'\\xff' b'\\''", "b'a' b'\\xff' b'\\''"},
    // strings
    {"\"hi\" \"a\\\"b\" \"\\u{48}\\t\"", "\"hi\" \"a\\\"b\" \"\\u{48}\\t\""},
    {"\"line\none\"", "\"line\none\""},
    {"\"a\\\n   b\"", "\"a\\\n   b\""},
    {"r\"raw\" r#\"a \"quoted\" b\"# r###\"x\"##y\"###", "r\"raw\" r#\"a \"quoted\" b\"# r###\"x\"##y\"###"},
    {"b\"bytes\\x00\" br\"raw\" br##\"r\"#\"##", "b\"bytes\\x00\" br\"raw\" br##\"r\"#\"##"},
    {"c\"cstr\" cr\"raw\" cr#\"x\"#", "c\"cstr\" cr\"raw\" cr#\"x\"#"},
    {"\"suffixed\"sfx 'c'x", "\"suffixed\"sfx 'c'x"},
    // numbers: where a literal ends is the compiler's decision
    {"0 1 123 1_000 0x1F_u8 0o17 0b1010_1010 7usize", "0 1 123 1_000 0x1F_u8 0o17 0b1010_1010 7usize"},
    {"1e3 1E-3 2.5e+10 1.5f32 1.0e10f64 1e3_f64 0.1", "1e3 1E-3 2.5e+10 1.5f32 1.0e10f64 1e3_f64 0.1"},
    {"1.", "1."},
    {"1..2", "1 .. 2"},
    {"1..=2", "1 ..= 2"},
    {"1.foo() 2.f32", "1 . foo ( ) 2 . f32"},
    {"1.e3", "1 . e3"},
    {"x.0.1", "x . 0.1"},
    {"t.0 .1", "t . 0 . 1"},
    {"1.0.0", "1.0 . 0"},
    {"0xffe3", "0xffe3"},
    // punctuation: joint exactly when another punctuation character follows
    {"a::b -> c => d", "a :: b -> c => d"},
    {"x <<= 1 >>= ..= ... && || != ==", "x <<= 1 >>= ..= ... && || != =="},
    {"a: :b", "a : : b"},
    {"$x # @ ~ ? %", "$ x # @ ~ ? %"},
    {"&&'a", "&& 'a"},
    {"= 'c'", "= 'c'"},
    // comments
    {"a // line\nb", "a b"},
    {"a /* block /* nested */ still */ b", "a b"},
    {"a /**/ b /***/ c //// d\ne", "a b c e"},
    {"+/*x*/-", "+ -"},
    // doc comments become attributes
    {"/// outer doc\nfn f() {}", "# [ doc = \" outer doc\" ] fn f ( ) { }"},
    {"//! inner doc", "#! [ doc = \" inner doc\" ]"},
    {"/** block \"doc\" */ x", "# [ doc = \" block \\\"doc\\\" \" ] x"},
    {"/*! inner\nblock */", "#! [ doc = \" inner\\nblock \" ]"},
    {"///\tquote \\ back", "# [ doc = \"\\tquote \\\\ back\" ]"},
    {"+/// doc\n", "+ # [ doc = \" doc\" ]"},
    // groups
    {"([{}])", "( [ { } ] )"},
    {"f(a, (b), [c; 2], {d})", "f ( a , ( b ) , [ c ; 2 ] , { d } )"},
    // whitespace variants, CRLF, byte order mark
    {"a\r\nb\tc\x0b" "d\x0c" "e", "a b c d e"},
    {"\xEF\xBB\xBF" "x", "x"},
    {"", ""},
};

INSTANTIATE_TEST_SUITE_P(Tokens, LexerText, ::testing::ValuesIn(kTextCases));

// A lifetime is two tokens, a joint quote and an identifier, while a character literal is one
// token that keeps its quotes. With two colons, that makes seven. `true` counts as an identifier.
TEST(Lexer, TokenKindsAndFlags) {
  SourceMap map;
  TokenStream s = lex_or_throw("r#match 'a 'x' :: true", map);
  ASSERT_EQ(s.size(), 7u);
  EXPECT_TRUE(s[0].is_ident());
  EXPECT_TRUE(s[0].raw);
  EXPECT_EQ(s[0].text, "match");
  EXPECT_TRUE(s[1].is_punct('\''));
  EXPECT_TRUE(s[1].joint());
  EXPECT_TRUE(s[2].is_ident("a"));
  EXPECT_TRUE(s[3].is_literal());
  EXPECT_EQ(s[3].text, "'x'");
  EXPECT_TRUE(s[4].is_punct(':'));
  EXPECT_TRUE(s[4].joint());
  EXPECT_TRUE(s[5].is_punct(':'));
  EXPECT_FALSE(s[5].joint());
  EXPECT_TRUE(s[6].is_ident("true"));
  for (const TokenTree& t : s) EXPECT_EQ(t.origin, kNoOrigin);
}

// The inner doc comment gives `#`, `!` and a bracket group, the outer one only `#` and a group,
// hence five trees. `#` is joint only where `!` follows it.
TEST(Lexer, DocAttributeShape) {
  SourceMap map;
  TokenStream s = lex_or_throw("//! text\n/// more", map);
  ASSERT_EQ(s.size(), 5u);
  EXPECT_TRUE(s[0].is_punct('#'));
  EXPECT_TRUE(s[0].joint());
  EXPECT_TRUE(s[1].is_punct('!'));
  EXPECT_FALSE(s[1].joint());
  ASSERT_TRUE(s[2].is_group(Delim::Bracket));
  const TokenStream& body = s[2].stream();
  ASSERT_EQ(body.size(), 3u);
  EXPECT_TRUE(body[0].is_ident("doc"));
  EXPECT_TRUE(body[1].is_punct('='));
  EXPECT_EQ(body[2].text, "\" text\"");
  EXPECT_TRUE(s[3].is_punct('#'));
  EXPECT_FALSE(s[3].joint());
  EXPECT_EQ(map.name(s[4].stream()[2].span), "2:1");
}

TEST(Lexer, SpansPointAtFirstCharacter) {
  testing::Lexed l = testing::lex_text("fn r#f<'a>(x: &'a str) {\n  \"é\" 1.5 }");
  EXPECT_EQ(testing::canon_with_spans(l.tokens, l.map),
            "fn@1:1 r#f@1:4 <@1:7 '@1:8a@1:9 >@1:10 (@1:11 x@1:12 :@1:13 &@1:15 '@1:16a@1:17 "
            "str@1:19 ) {@1:24 \"é\"@2:3 1.5@2:7 }");
}

// A span's name shows only where it starts, so the whole group and its opening delimiter are both
// 2:3. Telling them apart takes a comparison of the ids.
TEST(Lexer, GroupSpans) {
  SourceMap map;
  TokenStream s = lex_or_throw("x\n  ( a\n )", map);
  ASSERT_EQ(s.size(), 2u);
  const TokenTree& g = s[1];
  ASSERT_TRUE(g.is_group(Delim::Paren));
  EXPECT_EQ(map.name(g.group->open), "2:3");
  EXPECT_EQ(map.name(g.group->close), "3:2");
  EXPECT_EQ(map.name(g.span), "2:3");
  // open, close and whole are distinct ids
  EXPECT_NE(g.group->open, g.span);
  EXPECT_NE(g.group->close, g.span);
  EXPECT_EQ(g.error_span(), g.group->open);
}

TEST(Lexer, EveryTokenGetsAFreshSpan) {
  SourceMap map;
  TokenStream s = lex_or_throw("a a a", map);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_NE(s[0].span, kCallSite);
  EXPECT_NE(s[0].span, s[1].span);
  EXPECT_NE(s[1].span, s[2].span);
  EXPECT_EQ(map.name(kCallSite), "cs");
  // An id with no entry in the map is still given a name, made from its number.
  EXPECT_EQ(map.name(100000), "#100000");
}

// The quotes and three characters fill columns 1 to 5 and the space column 6. The characters take
// 2, 3 and 4 bytes, so a byte count would put `x` at 13.
TEST(Lexer, ColumnsCountCharacters) {
  SourceMap map;
  TokenStream s = lex_or_throw("\"ü€😀\" x", map);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(map.name(s[1].span), "1:7");
}

// The second input never closes its delimiters, so it is invalid at any depth. Checking for the
// nesting message shows that the limit stopped it, not the missing closers.
TEST(Lexer, DeepNestingIsHandledWithoutRecursion) {
  // Within the limit: fine.
  std::string ok(1000, '(');
  ok += std::string(1000, ')');
  SourceMap map;
  LexResult r = lex(ok, map);
  ASSERT_TRUE(r.ok);
  // A million open delimiters: a clean error, not a crash.
  std::string deep(1000000, '(');
  SourceMap map2;
  LexResult r2 = lex(deep, map2);
  EXPECT_FALSE(r2.ok);
  EXPECT_NE(r2.error.first().message.find("nested too deeply"), std::string::npos)
      << r2.error.first().message;
}

struct ErrorCase {
  const char* source;
  const char* message;  // expected to be contained in the error message
  // Both count from 1 and give the reported place, which need not be the start of the token: the
  // bad escape in `'\q'` is at column 2.
  uint32_t line, column;
};

class LexerError : public ::testing::TestWithParam<ErrorCase> {};

// The position appears in three places that have to agree: error_pos, the prefix of the message,
// and the name of the error's span in the map.
TEST_P(LexerError, Reports) {
  const ErrorCase& c = GetParam();
  SourceMap map;
  LexResult r = lex(c.source, map);
  ASSERT_FALSE(r.ok) << "lexed: " << c.source << " as " << to_text(r.stream);
  const std::string& msg = r.error.first().message;
  EXPECT_NE(msg.find(c.message), std::string::npos) << msg;
  EXPECT_EQ(r.error_pos.line, c.line) << msg;
  EXPECT_EQ(r.error_pos.column, c.column) << msg;
  std::string where = "line " + std::to_string(c.line) + ", column " + std::to_string(c.column) + ":";
  // Searching backwards from position 0 can match only there, which makes this a prefix test.
  EXPECT_EQ(msg.rfind(where, 0), 0u) << msg;
  EXPECT_EQ(map.name(r.error.first().span), std::to_string(c.line) + ":" + std::to_string(c.column));
}

const ErrorCase kErrorCases[] = {
    {"x \"abc", "unterminated double quote string", 1, 3},
    {"b\"abc\\\"", "unterminated double quote string", 1, 1},
    {"r#\"abc\"", "unterminated raw string", 1, 1},
    {"r#\"abc\"\n#", "unterminated raw string", 1, 1},
    {"r#x\"", "unterminated double quote string", 1, 4},
    {"r# \"x\"#", "only `#` is allowed", 1, 1},
    {"a\n ' b", "unterminated character literal", 2, 2},
    {"'a\n'", "unterminated character literal", 2, 1},
    {"''", "empty character literal", 1, 1},
    {"'ab'", "one codepoint", 1, 1},
    {"'\\q'", "unknown character escape", 1, 2},
    {"\"\\u{D800}\"", "surrogate", 1, 2},
    {"'\\x80'", "out of range hex escape", 1, 2},
    {"b\"é\"", "non-ASCII character", 1, 3},
    {"b'\\u{41}'", "unicode escape in byte string", 1, 3},
    {"'1a", "lifetimes cannot start with a number", 1, 1},
    {"/* open /* nested */", "unterminated block comment", 1, 1},
    {"f(a]", "mismatched closing delimiter `]`", 1, 4},
    {"{\n  (\n}", "mismatched closing delimiter `}`", 3, 1},
    {"a )", "unexpected closing delimiter `)`", 1, 3},
    {"fn f() {\n", "unclosed delimiter `{`", 1, 8},
    {"a \\ b", "unknown start of token: `\\`", 1, 3},
    {"x\x01", "unknown start of token: `\\u{1}`", 1, 2},
    {"let 😀 = 1;", "unknown start of token", 1, 5},
    {"0x", "no valid digits", 1, 1},
    {"0b102", "invalid digit for a base 2 literal", 1, 5},
    {"1e", "expected at least one digit in exponent", 1, 1},
    {"1.5e+", "expected at least one digit in exponent", 1, 1},
    {"0x1.5", "hexadecimal float literal is not supported", 1, 1},
    {"r#_", "cannot be a raw identifier", 1, 1},
    {"r#self", "cannot be a raw identifier", 1, 1},
    {"'r#Self", "cannot be a raw lifetime", 1, 1},
    {"x 'r#_", "cannot be a raw lifetime", 1, 3},
    {"'r#self", "cannot be a raw lifetime", 1, 1},
    {"&'r#crate T", "cannot be a raw lifetime", 1, 2},
    {"'r#super:", "cannot be a raw lifetime", 1, 1},
    {"foo\"bar\"", "prefix `foo` is unknown", 1, 1},
    {"x \xff", "invalid UTF-8", 1, 3},
    {"/// a\rb", "bare CR", 1, 1},
};

INSTANTIATE_TEST_SUITE_P(Errors, LexerError, ::testing::ValuesIn(kErrorCases));

}  // namespace
}  // namespace vantel
