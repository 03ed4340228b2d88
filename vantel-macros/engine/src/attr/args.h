// The arguments of `#[instrument(...)]`: the record the code generators read,
// the value types inside it, their parse steps and their token output.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "syntax/builder.h"
#include "syntax/error.h"
#include "syntax/node.h"
#include "syntax/parse_stream.h"
#include "syntax/token.h"

namespace vantel {

enum class LevelKind : uint8_t { Trace, Debug, Info, Warn, Error, Path };

struct Level {
  LevelKind kind = LevelKind::Info;
  std::optional<Node> path;                    // LevelKind::Path only
  static Level parse(ParseStream& s);          // reads `level = value`; throws ParseError
  void to_tokens(TokenBuilder& b) const;       // ::vantel::Level::INFO at call site, or the user's path tokens
};

// True when the integer literal's value (in its own base, suffix ignored) is
// `n`; a literal too wide for 64 bits, or with a digit its base lacks, is none.
bool is_level(const TokenTree& int_literal, uint64_t n);

struct LitStrOrIdent {
  TokenTree token;                             // the string literal or the identifier, as written
  bool is_str() const;
  static LitStrOrIdent parse(ParseStream& s);
  void to_tokens(TokenBuilder& b) const;       // the token unchanged
};

enum class FieldKind : uint8_t { Debug, Display, Value };

struct Field {
  std::vector<TokenTree> name;                 // identifiers and `.` tokens, as written
  std::optional<Node> value;                   // expression (mutable: the span generator rewrites it)
  FieldKind kind = FieldKind::Value;
  bool single_ident() const;                   // name is exactly one identifier
  const TokenTree& first_ident() const;
  void to_tokens(TokenBuilder& b) const;
};

struct Fields {
  std::vector<Field> entries;
  std::vector<std::optional<TokenTree>> commas;   // commas[i] follows entries[i], if written
  void to_tokens(TokenBuilder& b) const;
};

struct Skips {                                 // a set compared by identifier text; iteration = insertion order
  std::vector<TokenTree> idents;
  bool contains(std::string_view text) const;
  bool empty() const;
};

enum class FormatMode : uint8_t { Default, Display, Debug };

struct EventArgs {
  std::optional<Level> level;
  FormatMode mode = FormatMode::Default;
  Level level_or(Level default_level) const;   // the written level, else `default_level`
};

struct InstrumentArgs {
  std::optional<Level> level_arg;              // the `level` field
  std::optional<LitStrOrIdent> name;
  std::optional<LitStrOrIdent> target_arg;     // the `target` field
  std::optional<Node> parent;
  std::optional<Node> follows_from;
  Skips skips;
  bool skip_all = false;
  std::optional<Fields> fields;
  std::optional<EventArgs> err_args;
  std::optional<EventArgs> ret_args;
  std::vector<Error> parse_warnings;

  Level level() const;                         // level_arg or Info
  TokenStream target() const;                  // target_arg tokens, or `module_path ! ()` at the call site
  TokenStream warnings() const;                // `{ warning blocks }` at the call site
};

// Parses the whole argument stream (with the deferred leftover check of err(...)/ret(...)).
// Throws ParseError.
// Its nodes go to `arena`, or to a new one.
InstrumentArgs parse_instrument_args(const TokenStream& args, Arena* arena = nullptr);

namespace kw {
extern const Keyword skip_all, follows_from, err, ret, name, skip, level, fields, parent, target;
}

}  // namespace vantel
