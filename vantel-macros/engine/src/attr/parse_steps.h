// Parse steps and token helpers behind the argument record: each reads one
// argument form from the cursor and throws a ParseError on malformed input.
#pragma once

#include "attr/args.h"

namespace vantel {

// `keyword = "literal"` or `keyword = ident`; the keyword and `=` are dropped.
LitStrOrIdent parse_str_arg(ParseStream& s, const Keyword& keyword);
// `keyword = expression`; the expression ends where the expression grammar ends it.
Node parse_expr_arg(ParseStream& s, const Keyword& keyword);

// `fields(...)`, starting at the keyword.
Fields parse_fields(ParseStream& s);
// One entry of `fields(...)`: `%`/`?` marker, dotted name, optional `= value`.
Field parse_field(ParseStream& s);
// `?` for Debug, `%` for Display, nothing for Value; at the call site.
void field_kind_to_tokens(FieldKind kind, TokenBuilder& b);

// `skip(...)`, starting at the keyword.
Skips parse_skips(ParseStream& s);
// The optional `(...)` options after `err` or `ret` (the keyword is already consumed).
EventArgs parse_event_args(ParseStream& s);

// The warning block for one recorded unrecognised token: a deprecated constant
// that is used once, so the compiler's deprecation lint reports the message at
// the token.
void warning_block(const ErrorMessage& warning, TokenBuilder& b);

}  // namespace vantel
