// Error values: combination and conversion into compile_error! invocations.
#include <gtest/gtest.h>

#include "support/test_support.h"
#include "syntax/error.h"
#include "syntax/literal.h"
#include "syntax/text.h"

namespace vantel {
namespace {

// A call-site span prints as "cs" and another span as its number, so span 7 reads "s7" in the
// expected texts below.
std::string named(SpanId id) { return id == kCallSite ? "cs" : "s" + std::to_string(id); }

TEST(Error, OneMessageBecomesOneCompileErrorAtItsSpan) {
  Error e(7, "expected identifier");
  EXPECT_EQ(to_text(e.to_compile_error()), ":: core :: compile_error ! { \"expected identifier\" }");
  EXPECT_EQ(to_text_with_spans(e.to_compile_error(), named),
            ":@s7:@s7 core@s7 :@s7:@s7 compile_error@s7 !@s7 {@s7 \"expected identifier\"@s7 }");
  TokenStream s = e.to_compile_error();
  // The eight trees are two colons, `core`, two colons, `compile_error`, `!` and the brace group.
  // The check is fatal because s[7] is read next.
  ASSERT_EQ(s.size(), 8u);
  const TokenTree& body = s[7];
  ASSERT_TRUE(body.is_group(Delim::Brace));
  EXPECT_EQ(body.span, 7u);
  EXPECT_EQ(body.group->open, 7u);
  EXPECT_EQ(body.group->close, 7u);
  // The first colon is joint so that the pair reads as one `::`; the second is followed by `core`
  // and stands alone.
  EXPECT_TRUE(s[0].joint());
  EXPECT_FALSE(s[1].joint());
}

TEST(Error, CombinedMessagesKeepTheirOrderAndSpans) {
  Error e(1, "first");
  e.combine(Error(2, "second"));
  // `third` already holds two messages when it is merged, so combine must append a whole list and
  // not just the first entry: 1 + 1 + 2 = 4.
  Error third(3, "third");
  third.combine(Error(kCallSite, "fourth"));
  e.combine(third);
  ASSERT_EQ(e.messages().size(), 4u);
  EXPECT_EQ(e.first().message, "first");
  EXPECT_EQ(to_text_with_spans(e.to_compile_error(),
                               [](SpanId id) { return std::to_string(id); }),
            ":@1:@1 core@1 :@1:@1 compile_error@1 !@1 {@1 \"first\"@1 } "
            ":@2:@2 core@2 :@2:@2 compile_error@2 !@2 {@2 \"second\"@2 } "
            ":@3:@3 core@3 :@3:@3 compile_error@3 !@3 {@3 \"third\"@3 } "
            ":@0:@0 core@0 :@0:@0 compile_error@0 !@0 {@0 \"fourth\"@0 }");
}

TEST(Error, MessagesAreEscapedAsStringLiterals) {
  const std::string messages[] = {"a \"quoted\" word", "back\\slash", "two\nlines", "tab\there",
                                  "ünïcödé `x`"};
  for (const std::string& m : messages) {
    TokenStream s = Error(kCallSite, m).to_compile_error();
    ASSERT_EQ(s.size(), 8u);
    const TokenStream& body = s[7].stream();
    ASSERT_EQ(body.size(), 1u);
    ASSERT_TRUE(body[0].is_literal());
    // Decoding the literal must give back the exact message, which proves that quotes,
    // backslashes, newlines and tabs were escaped without loss.
    EXPECT_EQ(string_literal_value(body[0].text), m) << body[0].text;
    // The literal lexes back as one string token.
    SourceMap map;
    LexResult r = lex(body[0].text, map);
    ASSERT_TRUE(r.ok) << body[0].text;
    ASSERT_EQ(r.stream.size(), 1u);
    EXPECT_EQ(r.stream[0].text, body[0].text);
  }
}

TEST(Error, EmptyErrorProducesNoTokens) {
  Error e;
  EXPECT_TRUE(e.empty());
  EXPECT_TRUE(e.to_compile_error().empty());
}

TEST(Error, ParseErrorCarriesTheValue) {
  try {
    throw ParseError(Error(5, "boom"));
  } catch (const std::exception& ex) {
    // The cast needs ParseError to derive from std::exception, and catching by reference keeps the
    // full object, so the stored error can still be read.
    const ParseError* pe = dynamic_cast<const ParseError*>(&ex);
    ASSERT_NE(pe, nullptr);
    EXPECT_EQ(pe->error.first().span, 5u);
    EXPECT_EQ(pe->error.first().message, "boom");
  }
}

}  // namespace
}  // namespace vantel
