// The attribute macro's entry point: argument tokens and item tokens in, the
// replacement tokens out.
#pragma once

#include "syntax/token.h"

namespace vantel {

TokenStream instrument(const TokenStream& args, const TokenStream& item);

}  // namespace vantel
