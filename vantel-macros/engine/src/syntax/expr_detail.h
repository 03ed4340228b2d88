// Expression entry points shared by the expression and statement grammar files
// (expr.cpp, stmt.cpp); not part of the grammar's public interface.
#pragma once

#include "syntax/node.h"
#include "syntax/parse_stream.h"

namespace vantel::detail {

// An expression in statement position: a leading block-like expression (block,
// `if`, `match`, `loop`, `while`, `for`, `unsafe`/labeled/`const` block, brace
// macro) ends the expression unless a `.` member access or `?` follows it.
Node parse_expr_stmt(ParseStream& s);

// True for the expressions that end a statement without `;` and need no comma
// as a match arm body.
bool is_block_like(const Node& expr);

}  // namespace vantel::detail
