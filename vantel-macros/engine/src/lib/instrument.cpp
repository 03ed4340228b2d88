#include "lib/instrument.h"

#include <optional>
#include <string>
#include <utility>

#include "expand/async_trait.h"
#include "expand/gen.h"
#include "expand/path_text.h"
#include "lib/maybe_item_fn.h"
#include "syntax/builder.h"
#include "syntax/grammar.h"
#include "syntax/parse_stream.h"

namespace vantel {

namespace {

std::string name_text(const Node& sig) {
  const TokenTree* name = sig.ident();
  return name ? ident_to_string(*name) : std::string();
}

// In the form of every other error (`::core::compile_error! { .. }`): a
// brace-delimited invocation stands alone as an item, where a parenthesised
// one without `;` would draw a second error from the compiler.
TokenStream const_fn_error() {
  return Error(kCallSite, "the `#[instrument]` attribute may not be used with `const fn`s").to_compile_error();
}

}  // namespace

PreciseResult instrument_precise(InstrumentArgs args, const TokenStream& item, Arena* arena) {
  PreciseResult result;
  Node item_fn(NodeKind::ItemFn);
  BodyReader reader;
  try {
    item_fn = parse_all(item, [&reader](ParseStream& s) { return parse_item_fn_observed(s, reader); }, arena);
  } catch (const ParseError& e) {
    result.error = e.error;
    return result;
  }
  const Node* sig = item_fn.child(Role::Sig);
  if (!sig) {
    result.error = Error(kCallSite, "expected `fn`");
    return result;
  }
  std::string name = name_text(*sig);
  if (sig->has_keyword("const")) {
    result.tokens = const_fn_error();
    return result;
  }
  std::optional<AsyncInfo> info = AsyncInfo::from_fn(item_fn);
  if (info && reader.released()) {
    // The async shape is re-emitted from every statement: parse them all
    // again, kept whole. The same input parsed before, so this parse succeeds.
    info.reset();
    try {
      item_fn = parse_all(item, parse_item_fn, arena);
    } catch (const ParseError& e) {
      result.error = e.error;
      return result;
    }
    info = AsyncInfo::from_fn(item_fn);
  }
  if (info) {
    result.tokens = AsyncInfo::gen_async(std::move(*info), std::move(args), name);
    return result;
  }
  MaybeItemFn model = MaybeItemFn::from_item_fn(std::move(item_fn), reader.printed());
  result.tokens = gen_function(model.as_ref(), std::move(args), name, nullptr);
  return result;
}

TokenStream instrument_speculative(InstrumentArgs args, const TokenStream& item, Arena* arena) {
  MaybeItemFn model;
  try {
    model = parse_all(item, MaybeItemFn::parse, arena);
  } catch (const ParseError& e) {
    return e.error.to_compile_error();
  }
  std::string name = name_text(model.sig);
  return gen_function(model.as_ref(), std::move(args), name, nullptr);
}

TokenStream instrument(const TokenStream& args, const TokenStream& item) {
  // Every node of this expansion is in one arena, freed with the last of them.
  ArenaRef arena;
  InstrumentArgs parsed;
  try {
    parsed = parse_instrument_args(args, arena.get());
  } catch (const ParseError& e) {
    return e.error.to_compile_error();
  }
  // The precise pass works on copies, so the speculative pass can start from
  // the record and the item exactly as they were.
  PreciseResult precise = instrument_precise(InstrumentArgs(parsed), item, arena.get());
  if (precise.tokens) return *precise.tokens;
  return instrument_speculative(std::move(parsed), item, arena.get());
}

}  // namespace vantel
