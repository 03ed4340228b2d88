#include "support/test_support.h"

#include <gtest/gtest.h>

namespace vantel::testing {

Lexed lex_text(std::string_view source) {
  Lexed out;
  LexResult r = lex(source, out.map);
  if (!r.ok) {
    ADD_FAILURE() << "lexer error: " << (r.error.empty() ? "?" : r.error.first().message) << "\nin: " << source;
    return out;
  }
  out.tokens = r.stream;
  return out;
}

std::string canon(const TokenStream& tokens) { return to_text(tokens); }
std::string canon(const Node& node) { return to_text(to_tokens(node)); }

std::string canon_with_spans(const TokenStream& tokens, const SourceMap& map) {
  return to_text_with_spans(tokens, [&](SpanId id) { return map.name(id); });
}

Parsed parse_text(std::string_view source, const std::function<Node(ParseStream&)>& parse) {
  Parsed out;
  out.lexed = lex_text(source);
  try {
    out.node = parse_all(out.lexed.tokens, [&](ParseStream& s) { return parse(s); });
  } catch (const ParseError& e) {
    out.error = e.error.empty() ? "" : e.error.first().message;
    out.error_at = e.error.empty() ? "" : out.lexed.map.name(e.error.first().span);
  }
  return out;
}

Parsed expect_round_trip(std::string_view source, const std::function<Node(ParseStream&)>& parse) {
  Parsed p = parse_text(source, parse);
  if (!p.ok()) {
    ADD_FAILURE() << source << ": " << p.failure();
    return p;
  }
  EXPECT_EQ(canon(*p.node), canon(p.lexed.tokens)) << source;
  Node again = parse_all(to_tokens(*p.node), parse);
  EXPECT_TRUE(same_node(*p.node, again)) << source;
  return p;
}

std::string describe(const Error& error, const SourceMap& map) {
  if (error.empty()) return "<no error>";
  return error.first().message + " @ " + map.name(error.first().span);
}

}  // namespace vantel::testing
