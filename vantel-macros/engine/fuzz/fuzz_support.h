// Shared by the fuzz targets: one call through the C ABI and the checks every
// answer must pass. A failed check aborts, which libFuzzer reports as a crash
// with the input that caused it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "abi/abi.h"
#include "abi/wire.h"
#include "syntax/text.h"
#include "syntax/token.h"

namespace vantel::fuzz {

using Entry = int32_t (*)(const uint8_t*, size_t, uint8_t**, size_t*);

struct Answer {
  int32_t code = -1;
  std::vector<uint8_t> bytes;
  std::string text() const { return std::string(bytes.begin(), bytes.end()); }
};

inline Answer call(Entry entry, const uint8_t* data, size_t len) {
  uint8_t* out = nullptr;
  size_t out_len = 0;
  Answer a;
  a.code = entry(data, len, &out, &out_len);
  if (out) a.bytes.assign(out, out + out_len);
  vantel_free(out, out_len);
  return a;
}

[[noreturn]] inline void finding(const char* what, const std::string& detail) {
  std::fprintf(stderr, "\n== finding: %s\n%.4000s\n", what, detail.c_str());
  std::abort();
}

// An answer to input the decoder accepts: VANTEL_OK with an output buffer that
// decodes against the input's trees.
inline TokenStream expect_expansion(const Answer& a, const wire::Input& in, const char* entry) {
  if (a.code != VANTEL_OK) finding(entry, "code " + std::to_string(a.code) + ": " + a.text());
  TokenStream out;
  std::string error;
  if (!wire::decode_output(a.bytes.data(), a.bytes.size(), in.span_count, wire::trees_by_id(in.args, in.item), out,
                           error)) {
    finding(entry, "the answer does not decode: " + error);
  }
  return out;
}

// The answers of both entry points to one input.
struct Answers {
  Answer expanded;
  Answer round_trip;
};

inline Answers expand_and_round_trip(const std::vector<uint8_t>& input) {
  return {call(&vantel_expand, input.data(), input.size()), call(&vantel_roundtrip, input.data(), input.size())};
}

// Both answers to an input that decodes to `in` must be answers, and the
// round trip must give back the item.
inline void check_answers(const Answers& answers, const wire::Input& in) {
  expect_expansion(answers.expanded, in, "vantel_expand");
  TokenStream back = expect_expansion(answers.round_trip, in, "vantel_roundtrip");
  if (!same_tokens(back, in.item)) {
    finding("vantel_roundtrip", "the item changed:\n" + to_text(in.item) + "\n->\n" + to_text(back));
  }
}

}  // namespace vantel::fuzz
