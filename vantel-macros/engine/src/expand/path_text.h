// Paths as text, for comparing a path with a name.
#pragma once

#include <string>

#include "syntax/node.h"
#include "syntax/token.h"

namespace vantel {

// The path's segment identifiers joined by `::`, without generic arguments and
// without a leading `::` (`::std::vec::Vec<u8>` gives "std::vec::Vec").
// Accepts a Path node, or a TypePath / ExprPath (its path part).
std::string path_to_string(const Node& path);

// An identifier's text as it prints: `r#` in front of a raw one.
std::string ident_to_string(const TokenTree& ident);

}  // namespace vantel
