// Helpers shared by the engine's test suites: Rust text in, canonical token
// text out, errors with the position they point at.
#pragma once

#include <functional>
#include <ostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "syntax/error.h"
#include "syntax/lexer.h"
#include "syntax/node.h"
#include "syntax/parse_stream.h"
#include "syntax/text.h"

namespace vantel {
// Token texts in failure messages.
inline std::ostream& operator<<(std::ostream& out, const TokenText& text) { return out << text.view(); }
}  // namespace vantel

namespace vantel::testing {

// Lexed source text; `map` names the spans of `tokens`.
struct Lexed {
  SourceMap map;
  TokenStream tokens;
  // "L:C" for a lexed span, "cs" for the call site.
  std::string where(SpanId span) const { return map.name(span); }
};

// Lexes `source`; a lexer error aborts the calling test with the message.
// `⟦ ... ⟧` in the text is an invisible group (as a declarative macro hands
// over a fragment), the way canonical text shows one.
Lexed lex_text(std::string_view source);

std::string canon(const TokenStream& tokens);
std::string canon(const Node& node);
// Canonical text with every token's span position: `fn@1:1 f@1:4 (@1:5 )`.
std::string canon_with_spans(const TokenStream& tokens, const SourceMap& map);

// The outcome of parsing a whole text with one parse function.
struct Parsed {
  Lexed lexed;
  std::optional<Node> node;  // on success
  std::string error;         // on failure: the first message
  std::string error_at;      // on failure: where the first message points ("L:C" or "cs")
  bool ok() const { return node.has_value(); }
  // "message @ position" of the failure.
  std::string failure() const { return error + " @ " + error_at; }
};

// Lexes `source` and parses all of it with `parse` (through parse_all, so
// leftover tokens are errors).
Parsed parse_text(std::string_view source, const std::function<Node(ParseStream&)>& parse);

// Parses `source` with `parse` and checks that it prints back its own canonical
// text and that parsing the printed tokens again gives the same tree. Returns
// the parse, for further checks on success.
Parsed expect_round_trip(std::string_view source, const std::function<Node(ParseStream&)>& parse);

// Every token with the name of its span: group delimiters as tokens of their
// own (the close at its close span), punctuation one character at a time.
struct SpanPiece {
  std::string text;
  std::string where;
};
std::vector<SpanPiece> span_pieces(const TokenStream& tokens, const SourceMap& map);
// Pieces [from, to) as span runs: `@L:C` written wherever the span changes.
std::string span_runs(const std::vector<SpanPiece>& pieces, size_t from, size_t to);

// A source of the form `#[instrument(ARGS)] ITEM` (or `#[instrument] ITEM`),
// lexed as one text so that every span has its own position, split into the
// attribute's arguments and the item.
struct AttributedItem {
  Lexed lexed;
  TokenStream args;
  TokenStream item;
};
AttributedItem split_attributed(const std::string& text);

// Runs `fn` on a thread with the stack the engine gives an expansion of its
// own, as deep parses need (sanitizers make frames several times larger than
// a test thread's stack allows).
void on_expansion_stack(const std::function<void()>& fn);

// "message @ position" of an error, for compact expectations.
std::string describe(const Error& error, const SourceMap& map);

}  // namespace vantel::testing
