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

// Stack the deepest parse that the depth guard allows may take in this build:
// the need robustness_test measures (3.4 MiB built with -O2, 15.5 MiB under
// AddressSanitizer, 4.2 MiB under ThreadSanitizer) and half as much again.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTEL_ASAN_FRAMES 1
#endif
#if __has_feature(thread_sanitizer)
#define VANTEL_TSAN_FRAMES 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VANTEL_ASAN_FRAMES 1
#endif
#if defined(__SANITIZE_THREAD__)
#define VANTEL_TSAN_FRAMES 1
#endif
#if defined(VANTEL_ASAN_FRAMES)
constexpr size_t kDeepestParseStack = size_t{24} << 20;
#elif defined(VANTEL_TSAN_FRAMES)
constexpr size_t kDeepestParseStack = size_t{7} << 20;
#else
constexpr size_t kDeepestParseStack = size_t{6} << 20;
#endif
// The stack of an expansion's own thread, when the caller's has less room
// left than kDeepestParseStack.
constexpr size_t kExpansionThreadStack = 2 * kDeepestParseStack;

// Bytes left below the calling frame on the current thread's own stack; 0
// when the platform cannot tell.
size_t stack_left() noexcept;

}  // namespace vantel::abi
#endif
