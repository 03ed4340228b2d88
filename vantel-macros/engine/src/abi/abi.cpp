#include "abi/abi.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#if defined(_WIN32)
// Without the min and max macros, which would break the sources compiled after this one.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#define VANTEL_HAVE_WIN32_THREADS 1
#elif defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#define VANTEL_HAVE_PTHREAD 1
// The running thread's attributes through pthread_getattr_np: glibc (on any
// kernel) and every C library on Linux (musl, Bionic, uClibc).
#if defined(__GLIBC__) || defined(__linux__)
#define VANTEL_HAVE_GETATTR_NP 1
#endif
#if defined(__FreeBSD__) || defined(__DragonFly__) || defined(__OpenBSD__)
#include <pthread_np.h>
#endif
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

// The usable part of the current thread's stack, [low, high) (it grows down
// towards low); false when the platform cannot tell.
namespace {

bool own_stack_bounds(uintptr_t& low, uintptr_t& high) noexcept {
#if defined(VANTEL_HAVE_WIN32_THREADS) && defined(_WIN32_WINNT) && _WIN32_WINNT >= 0x0602
  // The whole reservation; its lowest pages are the guard pages, and the
  // stack overflow exception needs a few more.
  ULONG_PTR lo = 0, hi = 0;
  GetCurrentThreadStackLimits(&lo, &hi);
  low = static_cast<uintptr_t>(lo) + (size_t{64} << 10);
  high = static_cast<uintptr_t>(hi);
  return high > low;
#elif defined(VANTEL_HAVE_PTHREAD) && defined(__APPLE__)
  // The address is the stack's top; the size excludes the guard page.
  pthread_t self = pthread_self();
  high = reinterpret_cast<uintptr_t>(pthread_get_stackaddr_np(self));
  low = high - pthread_get_stacksize_np(self);
  return high > low;
#elif defined(VANTEL_HAVE_PTHREAD) && defined(__OpenBSD__)
  // ss_sp is the stack's top.
  stack_t segment;
  if (pthread_stackseg_np(pthread_self(), &segment) != 0) return false;
  high = reinterpret_cast<uintptr_t>(segment.ss_sp);
  low = high - segment.ss_size;
  return high > low;
#elif defined(VANTEL_HAVE_PTHREAD) && (defined(VANTEL_HAVE_GETATTR_NP) || defined(__FreeBSD__) || \
                                       defined(__DragonFly__) || defined(__NetBSD__))
  // The attributes of the running thread: its stack's lowest address and
  // size, the guard area at the low end included (musl leaves it out: it is
  // then skipped twice, a few pages on the safe side).
  pthread_attr_t attr;
#if defined(VANTEL_HAVE_GETATTR_NP)
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return false;
#else
  if (pthread_attr_init(&attr) != 0) return false;
  if (pthread_attr_get_np(pthread_self(), &attr) != 0) {
    pthread_attr_destroy(&attr);
    return false;
  }
#endif
  void* bottom = nullptr;
  size_t size = 0;
  size_t guard = 0;
  bool ok = pthread_attr_getstack(&attr, &bottom, &size) == 0 && pthread_attr_getguardsize(&attr, &guard) == 0;
  pthread_attr_destroy(&attr);
  if (!ok) return false;
  low = reinterpret_cast<uintptr_t>(bottom) + guard;
  high = reinterpret_cast<uintptr_t>(bottom) + size;
  return high > low;
#else
  (void)low;
  (void)high;
  return false;
#endif
}

}  // namespace

size_t stack_left() noexcept {
  uintptr_t low = 0, high = 0;
  if (!own_stack_bounds(low, high)) return 0;
  char here = 0;
  uintptr_t at = reinterpret_cast<uintptr_t>(&here);
  if (at <= low || at > high) return 0;  // not on this thread's own stack
  return at - low;
}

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

void run_call(Call& c) noexcept {
  c.code = run_here(c.input, c.input_len, c.output, c.output_len, c.transform, c.strip_refs);
}

#if defined(VANTEL_HAVE_PTHREAD)
void* run_call_pthread(void* arg) {
  run_call(*static_cast<Call*>(arg));
  return nullptr;
}

bool run_on_own_stack(Call& call) noexcept {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  bool ok = pthread_attr_setstacksize(&attr, kExpansionThreadStack) == 0;
  pthread_t thread;
  ok = ok && pthread_create(&thread, &attr, &run_call_pthread, &call) == 0;
  pthread_attr_destroy(&attr);
  if (!ok) return false;
  return pthread_join(thread, nullptr) == 0;
}
#elif defined(VANTEL_HAVE_WIN32_THREADS)
DWORD WINAPI run_call_win32(LPVOID arg) {
  run_call(*static_cast<Call*>(arg));
  return 0;
}

bool run_on_own_stack(Call& call) noexcept {
  HANDLE thread = CreateThread(nullptr, kExpansionThreadStack, &run_call_win32, &call,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!thread) return false;
  bool ok = WaitForSingleObject(thread, INFINITE) == WAIT_OBJECT_0;
  CloseHandle(thread);
  return ok;
}
#else
bool run_on_own_stack(Call&) noexcept { return false; }
#endif

}  // namespace

int32_t run(const uint8_t* input, size_t input_len, uint8_t** output, size_t* output_len,
            Transform transform, bool strip_refs) noexcept {
  if (!output || !output_len) return VANTEL_INTERNAL_ERROR;
  // An expansion runs on the caller's stack only when that stack provably has
  // room for the deepest parse; the compiler may even call from a stack
  // segment of its own making, whose size nothing tells.
  if (stack_left() < kDeepestParseStack) {
    Call call{input, input_len, output, output_len, transform, strip_refs};
    if (run_on_own_stack(call)) return call.code;
    // No thread could be made (resource limits, or no threads here): expand
    // on the caller's stack.
  }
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
    // Encoded straight into the buffer the caller gets.
    wire::OutputBuffer answer;
    if (!wire::encode_output(result, in.span_count, in.tree_count,
                             strip_refs ? wire::Refs::Strip : wire::Refs::Keep, answer, error, &in.streams)) {
      return fail(VANTEL_INTERNAL_ERROR, "invalid expansion: " + error, output, output_len);
    }
    *output = answer.data;
    *output_len = answer.size;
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
