// The attribute macro's entry point: argument tokens and item tokens in, the
// replacement tokens out.
#pragma once

#include <optional>

#include "attr/args.h"
#include "syntax/error.h"
#include "syntax/token.h"

namespace vantel {

TokenStream instrument(const TokenStream& args, const TokenStream& item);

// The outcome of the precise pass: tokens, or the error of parsing the item
// completely as a function (the caller then falls back to the speculative pass).
struct PreciseResult {
  std::optional<TokenStream> tokens;
  Error error;
};

// Parses the item completely as a function item, body included. The nodes
// of both passes go to `arena` (the expansion's), or to a new one.
PreciseResult instrument_precise(InstrumentArgs args, const TokenStream& item, Arena* arena = nullptr);
// Parses the item with the body kept as raw tokens; a parse failure becomes
// compile-error tokens.
TokenStream instrument_speculative(InstrumentArgs args, const TokenStream& item, Arena* arena = nullptr);

}  // namespace vantel
