// Code generation for an instrumented function: the reassembled function and
// its instrumented body.
#pragma once

#include <string_view>

#include "attr/args.h"
#include "lib/maybe_item_fn.h"
#include "syntax/node.h"
#include "syntax/token.h"

namespace vantel {

// The output function: the view's attributes, visibility and signature as
// written, around `{ inner attributes, warnings, instrumented body }`.
// `self_type`: the path type `self` stands for, or nullptr.
TokenStream gen_function(const MaybeItemFnView& view, InstrumentArgs args,
                         std::string_view instrumented_function_name, const Node* self_type);

// The instrumented body.
// body_input: the body as one brace group (a token stream, or a parsed Block printed with to_tokens).
// sig: the Signature whose parameters are recorded.
// async_context: true selects the asynchronous form (the span attached to the body's future).
TokenStream gen_block(const TokenStream& body_input, const Node& sig, bool async_context,
                      InstrumentArgs args, std::string_view instrumented_function_name,
                      const Node* self_type);

}  // namespace vantel
