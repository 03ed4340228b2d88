// The engine's C ABI, the only way in from the Rust bridge. Every function is
// reentrant (no global mutable state) and lets no exception out.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Result codes.
#define VANTEL_OK 0
#define VANTEL_MALFORMED_INPUT 1
#define VANTEL_INTERNAL_ERROR 2

// Expands one `#[instrument]` call. `input` is a wire input buffer (abi/wire.h).
// On VANTEL_OK, *output holds the wire output buffer of the replacement tokens.
// On any other code, *output holds a UTF-8 message describing the failure (or
// is null with *output_len 0 when even that could not be allocated). The
// buffer belongs to the caller, who releases it with vantel_free.
int32_t vantel_expand(const uint8_t* input, size_t input_len, uint8_t** output, size_t* output_len);

// Sends the item stream of `input` through the engine's token model and back
// with every token written as a new token (no input references), so that the
// bridge rebuilds each one from the engine's description. Same contract as
// vantel_expand; used to check that the wire and the bridge lose nothing.
int32_t vantel_roundtrip(const uint8_t* input, size_t input_len, uint8_t** output, size_t* output_len);

// Releases a buffer returned by vantel_expand or vantel_roundtrip (null is fine).
void vantel_free(uint8_t* ptr, size_t len);

#ifdef __cplusplus
}

#include "syntax/token.h"

namespace vantel::abi {

// The whole call behind the C functions: decode, transform, encode, with every
// exception caught. A ParseError that escapes `transform` is still an error
// value and becomes compile errors at its spans (VANTEL_OK); any other
// exception is VANTEL_INTERNAL_ERROR. `strip_refs` writes every output token
// as new.
using Transform = TokenStream (*)(const TokenStream& args, const TokenStream& item);
int32_t run(const uint8_t* input, size_t input_len, uint8_t** output, size_t* output_len,
            Transform transform, bool strip_refs) noexcept;

}  // namespace vantel::abi
#endif
