#include "abi/abi.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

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

int32_t run(const uint8_t* input, size_t input_len, uint8_t** output, size_t* output_len,
            Transform transform, bool strip_refs) noexcept {
  if (!output || !output_len) return VANTEL_INTERNAL_ERROR;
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
