#include "abi/abi.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#define VANTEL_HAVE_PTHREAD 1
#endif

#include "abi/wire.h"
#include "lib/instrument.h"
#include "syntax/error.h"

namespace vantel::abi {

namespace {

// Hands `bytes` to the caller in a malloc'd buffer (released by vantel_free).
bool give(const uint8_t* bytes, size_t len, uint8_t** output, size_t* output_len) noexcept {
  *output = nullptr;
  *output_len = 0;
  uint8_t* buf = static_cast<uint8_t*>(std::malloc(len == 0 ? 1 : len));
  if (!buf) return false;
  if (len) std::memcpy(buf, bytes, len);
  *output = buf;
  *output_len = len;
  return true;
}

int32_t fail(int32_t code, const char* message, uint8_t** output, size_t* output_len) noexcept {
  give(reinterpret_cast<const uint8_t*>(message), std::strlen(message), output, output_len);
  return code;
}

int32_t fail(int32_t code, const std::string& message, uint8_t** output, size_t* output_len) noexcept {
  give(reinterpret_cast<const uint8_t*>(message.data()), message.size(), output, output_len);
  return code;
}

TokenStream item_only(const TokenStream& /*args*/, const TokenStream& item) { return item; }

}  // namespace

namespace {

struct Call {
  const uint8_t* input;
  size_t input_len;
  uint8_t** output;
  size_t* output_len;
  Transform transform;
  bool strip_refs;
  int32_t code = VANTEL_INTERNAL_ERROR;
};

int32_t run_here(const uint8_t* input, size_t input_len, uint8_t** output, size_t* output_len,
                 Transform transform, bool strip_refs) noexcept;

#ifdef VANTEL_HAVE_PTHREAD
// The parser's recursion is bounded by its depth guard, but how much of the
// compiler's stack is left when it calls a macro is not known: the compiler
// may even be running on a stack segment of its own making. An expansion runs
// on the caller's stack only when that stack provably has room for the deepest
// parse; otherwise on a thread of its own with such a stack.
constexpr size_t kExpansionStack = size_t{16} << 20;
constexpr size_t kDeepestParse = size_t{6} << 20;

// Bytes left below this frame on the current thread's own stack; 0 when that
// cannot be told (then the caller's stack is not used).
size_t stack_left() noexcept {
#if defined(__GLIBC__)
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  void* low = nullptr;
  size_t size = 0;
  size_t guard = 0;
  bool ok = pthread_attr_getstack(&attr, &low, &size) == 0 && pthread_attr_getguardsize(&attr, &guard) == 0;
  pthread_attr_destroy(&attr);
  if (!ok) return 0;
  char here = 0;
  uintptr_t bottom = reinterpret_cast<uintptr_t>(low) + guard;
  uintptr_t top = reinterpret_cast<uintptr_t>(low) + size;
  uintptr_t at = reinterpret_cast<uintptr_t>(&here);
  if (at <= bottom || at > top) return 0;  // not on this thread's own stack
  return at - bottom;
#else
  return 0;
#endif
}

void* run_call(void* arg) {
  Call* c = static_cast<Call*>(arg);
  c->code = run_here(c->input, c->input_len, c->output, c->output_len, c->transform, c->strip_refs);
  return nullptr;
}

bool run_on_own_stack(Call& call) noexcept {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  bool ok = pthread_attr_setstacksize(&attr, kExpansionStack) == 0;
  pthread_t thread;
  ok = ok && pthread_create(&thread, &attr, &run_call, &call) == 0;
  pthread_attr_destroy(&attr);
  if (!ok) return false;
  return pthread_join(thread, nullptr) == 0;
}
#endif

}  // namespace

int32_t run(const uint8_t* input, size_t input_len, uint8_t** output, size_t* output_len,
            Transform transform, bool strip_refs) noexcept {
  if (!output || !output_len) return VANTEL_INTERNAL_ERROR;
#ifdef VANTEL_HAVE_PTHREAD
  if (stack_left() < kDeepestParse) {
    Call call{input, input_len, output, output_len, transform, strip_refs};
    if (run_on_own_stack(call)) return call.code;
    // No thread could be made (resource limits): expand on the caller's stack.
  }
#endif
  return run_here(input, input_len, output, output_len, transform, strip_refs);
}

namespace {

int32_t run_here(const uint8_t* input, size_t input_len, uint8_t** output, size_t* output_len,
                 Transform transform, bool strip_refs) noexcept {
  *output = nullptr;
  *output_len = 0;
  try {
    wire::Input in;
    std::string error;
    if (!wire::decode_input(input, input_len, in, error)) {
      return fail(VANTEL_MALFORMED_INPUT, "malformed input: " + error, output, output_len);
    }
    TokenStream result;
    try {
      result = transform(in.args, in.item);
    } catch (const ParseError& e) {
      result = e.error.empty() ? Error(kCallSite, "parse error").to_compile_error()
                               : e.error.to_compile_error();
    }
    std::vector<uint8_t> bytes;
    wire::InputStreams streams;
    if (!strip_refs) streams = wire::input_streams(in.args, in.item);
    if (!wire::encode_output(result, in.span_count, in.tree_count,
                             strip_refs ? wire::Refs::Strip : wire::Refs::Keep, bytes, error, &streams)) {
      return fail(VANTEL_INTERNAL_ERROR, "invalid expansion: " + error, output, output_len);
    }
    if (!give(bytes.data(), bytes.size(), output, output_len)) {
      return fail(VANTEL_INTERNAL_ERROR, "out of memory", output, output_len);
    }
    return VANTEL_OK;
  } catch (const std::bad_alloc&) {
    return fail(VANTEL_INTERNAL_ERROR, "out of memory", output, output_len);
  } catch (const std::exception& e) {
    const char* what = e.what();
    std::string message;
    try {
      message = std::string("exception: ") + (what ? what : "");
    } catch (...) {
      return fail(VANTEL_INTERNAL_ERROR, "exception", output, output_len);
    }
    return fail(VANTEL_INTERNAL_ERROR, message, output, output_len);
  } catch (...) {
    return fail(VANTEL_INTERNAL_ERROR, "unknown exception", output, output_len);
  }
}

}  // namespace
}  // namespace vantel::abi

extern "C" int32_t vantel_expand(const uint8_t* input, size_t input_len, uint8_t** output,
                                 size_t* output_len) {
  return vantel::abi::run(input, input_len, output, output_len, &vantel::instrument, false);
}

extern "C" int32_t vantel_roundtrip(const uint8_t* input, size_t input_len, uint8_t** output,
                                    size_t* output_len) {
  return vantel::abi::run(input, input_len, output, output_len, &vantel::abi::item_only, true);
}

extern "C" void vantel_free(uint8_t* ptr, size_t /*len*/) { std::free(ptr); }
