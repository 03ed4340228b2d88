// Canonical text of token streams, for tests and tools: one space between
// tokens, joint punctuation glued to the next character (`::`, `->`, `'a`),
// groups as their delimiters around their contents.
#pragma once

#include <functional>
#include <string>

#include "token.h"

namespace vantel {

std::string to_text(const TokenStream& stream);
std::string to_text(const TokenTree& tree);

// Like to_text, with every token followed by `@` and the name that `span_name`
// gives its span (groups: their opening delimiter's span, on the open delimiter).
std::string to_text_with_spans(const TokenStream& stream,
                               const std::function<std::string(SpanId)>& span_name);

}  // namespace vantel
