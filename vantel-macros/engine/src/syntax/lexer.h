// A lexer for Rust source text, for engine tests and tools. Tokens come out as
// the compiler would hand them to a procedural macro: lifetimes as a joint `'`
// followed by an identifier, doc comments as `#[doc = "..."]` attributes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "ident.h"
#include "token.h"

namespace vantel {

struct SourcePos {
  uint32_t line = 0;  // 1-based
  uint32_t column = 0;  // 1-based, in characters
};

// Where each span id of a lexed text points. Id 0 is the call site; every
// token (and every group delimiter) gets a fresh id.
class SourceMap {
 public:
  SourceMap();
  // A map that gives every token the call site, as the compiler does to the
  // tokens of source text a procedural macro hands it to lex.
  static SourceMap call_site_only();
  SpanId add(SourcePos pos);
  SourcePos pos(SpanId id) const;
  size_t size() const { return positions_.size(); }
  // "L:C" for a lexed span, "cs" for the call site, "#N" for an unknown id.
  std::string name(SpanId id) const;

 private:
  std::vector<SourcePos> positions_;
  bool call_site_only_ = false;
};

struct LexResult {
  TokenStream stream;
  bool ok = true;
  Error error;  // when !ok: the message carries "line L, column C: ..."
  SourcePos error_pos;
};

// Lexes `source`, appending span ids to `map`.
LexResult lex(std::string_view source, SourceMap& map);

// Lexes or throws ParseError; for tests.
TokenStream lex_or_throw(std::string_view source, SourceMap& map);

}  // namespace vantel
