// The C ABI: expansion and round trip through real buffers, malformed input,
// and the exception firewall.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "abi/abi.h"
#include "abi/wire.h"
#include "support/test_support.h"
#include "syntax/lexer.h"
#include "syntax/text.h"

namespace vantel {
namespace {

struct Answer {
  int32_t code = -1;
  std::vector<uint8_t> bytes;
  std::string text() const { return std::string(bytes.begin(), bytes.end()); }
};

// Goes through the whole life of an answer: receive the buffer, copy it, then hand pointer and
// length back to vantel_free. The copy must come before the free.
template <class F>
Answer call(F&& f, const std::vector<uint8_t>& input) {
  uint8_t* out = reinterpret_cast<uint8_t*>(0x1);  // must be overwritten
  size_t len = 12345;
  Answer a;
  a.code = f(input.data(), input.size(), &out, &len);
  if (out) a.bytes.assign(out, out + len);
  vantel_free(out, len);
  return a;
}

Answer run_with(wire::Input& in, abi::Transform t, const std::vector<uint8_t>& input) {
  (void)in;
  // abi::run takes the transform as an argument, which lets a test choose how the expansion fails.
  return call(
      [t](const uint8_t* i, size_t n, uint8_t** o, size_t* l) { return abi::run(i, n, o, l, t, false); },
      input);
}

// One input with the map its spans belong to. Both texts are lexed into the same map before
// encode_input, so the span count passed to it covers both.
struct Source {
  SourceMap map;
  TokenStream args, item;
  std::vector<uint8_t> buffer;
  Source(const char* args_text, const char* item_text) {
    args = lex_or_throw(args_text, map);
    item = lex_or_throw(item_text, map);
    buffer = wire::encode_input(static_cast<uint32_t>(map.size()), args, item);
  }
  // Decodes the stream of an answer to this input; `inputs` are the trees it may refer to.
  bool decode(const Answer& a, const std::vector<TokenTree>& inputs, TokenStream& out, std::string& error) const {
    return wire::decode_output(a.bytes.data(), a.bytes.size(), static_cast<uint32_t>(map.size()), inputs, out, error);
  }
  // Canonical text with the source position of every token's span.
  std::string spans(const TokenStream& tokens) const {
    return testing::canon_with_spans(tokens, map);
  }
};

TEST(Abi, ExpandAnswersWithADecodableStream) {
  Source src("", "fn answer() -> u32 { 42 }");
  Answer a = call(vantel_expand, src.buffer);
  ASSERT_EQ(a.code, VANTEL_OK) << a.text();
  TokenStream out;
  std::string error;
  // The expansion may refer to input trees by id, so the decoder is given them.
  ASSERT_TRUE(src.decode(a, wire::trees_by_id(src.args, src.item), out, error)) << error;
  EXPECT_FALSE(out.empty());
}

TEST(Abi, RoundTripWritesEveryTokenAsNew) {
  // The item mixes a doc comment, a raw identifier, a lifetime, char and byte string literals,
  // `1.5e3` and `x.0.1`. Only the item is expected back, not `skip(x)`.
  Source src("skip(x)", "/// d\npub fn r#f<'a>(x: &'a str) -> char { 'x'; b\"y\"; 1.5e3; x.0.1; }");
  Answer a = call(vantel_roundtrip, src.buffer);
  ASSERT_EQ(a.code, VANTEL_OK) << a.text();
  TokenStream out;
  std::string error;
  // No input trees given: the answer must not need them.
  ASSERT_TRUE(src.decode(a, {}, out, error)) << error;
  EXPECT_EQ(src.spans(out), src.spans(src.item));
}

TEST(Abi, MalformedInputIsCodeOneWithAMessage) {
  std::vector<std::vector<uint8_t>> bad = {{}, {1, 0, 0}, {9, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
  Source src("", "fn f() {}");
  // A valid buffer that lacks only its last byte.
  std::vector<uint8_t> truncated(src.buffer.begin(), src.buffer.end() - 1);
  bad.push_back(truncated);
  for (const auto& input : bad) {
    Answer a = call(vantel_expand, input);
    EXPECT_EQ(a.code, VANTEL_MALFORMED_INPUT);
    // rfind with position 0 matches only at the start, so this tests the prefix.
    EXPECT_EQ(a.text().rfind("malformed input: ", 0), 0u) << a.text();
  }
  // A null input counts as malformed when the out parameters are valid. With null out parameters
  // there is nowhere to put a message, and the answer is the internal error code.
  uint8_t* out = nullptr;
  size_t len = 0;
  EXPECT_EQ(vantel_expand(nullptr, 0, &out, &len), VANTEL_MALFORMED_INPUT);
  vantel_free(out, len);
  EXPECT_EQ(vantel_expand(nullptr, 0, nullptr, nullptr), VANTEL_INTERNAL_ERROR);
  vantel_free(nullptr, 0);
}

TokenStream throws_runtime(const TokenStream&, const TokenStream&) { throw std::runtime_error("kaput"); }
TokenStream throws_bad_alloc(const TokenStream&, const TokenStream&) { throw std::bad_alloc(); }
// An int is not a std::exception, so only a catch-all can stop it.
TokenStream throws_int(const TokenStream&, const TokenStream&) { throw 42; }
TokenStream throws_parse_error(const TokenStream&, const TokenStream& item) {
  throw ParseError(Error(item[1].span, "expected `;`"));
}
TokenStream bad_span(const TokenStream&, const TokenStream&) {
  return TokenStream({TokenTree::make_ident("x", 100000)});
}
TokenStream bad_origin(const TokenStream&, const TokenStream&) {
  TokenTree t = TokenTree::make_ident("x", 0);
  // make_ident leaves the origin at kNoOrigin, so the id of a tree that does not exist is set by
  // hand.
  t.origin = 100000;
  return TokenStream({t});
}
TokenStream bad_ident(const TokenStream&, const TokenStream&) {
  return TokenStream({TokenTree::make_ident("not an ident", 0)});
}

// The first three cases throw inside the transform; the last three return a stream that must be
// refused as an answer. Messages are compared as prefixes.
TEST(Abi, FirewallTurnsInternalFailuresIntoCodeTwo) {
  Source src("", "fn f() {}");
  wire::Input in;
  struct Case {
    abi::Transform t;
    const char* message;
  };
  const Case cases[] = {
      {throws_runtime, "exception: kaput"},
      {throws_bad_alloc, "out of memory"},
      {throws_int, "unknown exception"},
      {bad_span, "invalid expansion: output span id 100000 out of range"},
      {bad_origin, "invalid expansion: output refers to input tree 100000"},
      {bad_ident, "invalid expansion: output identifier `not an ident`"},
  };
  for (const Case& c : cases) {
    Answer a = run_with(in, c.t, src.buffer);
    EXPECT_EQ(a.code, VANTEL_INTERNAL_ERROR) << c.message;
    EXPECT_EQ(a.text().rfind(c.message, 0), 0u) << a.text();
  }
}

TEST(Abi, EscapedParseErrorBecomesCompileErrorAtItsSpan) {
  Source src("", "fn f() {}");
  wire::Input in;
  Answer a = run_with(in, throws_parse_error, src.buffer);
  ASSERT_EQ(a.code, VANTEL_OK) << a.text();
  TokenStream out;
  std::string error;
  ASSERT_TRUE(src.decode(a, {}, out, error)) << error;
  // A ParseError is reported to the user, not as an internal failure: the code is OK and the
  // answer is a `::core::compile_error!` call whose tokens carry the span of `f`.
  EXPECT_EQ(src.spans(out),
            ":@1:4:@1:4 core@1:4 :@1:4:@1:4 compile_error@1:4 !@1:4 {@1:4 \"expected `;`\"@1:4 }");
}

TEST(Abi, CallsFromManyThreadsAreIndependent) {
  std::vector<Source> sources;
  sources.reserve(8);
  for (int i = 0; i < 8; ++i) {
    // `8 << (i % 4)` runs through 8, 16, 32 and 64, so i = 5 gives `fn f5(x: u16) { (x,5) }`. As
    // the items differ, a mix-up between threads shows in the text.
    std::string item = "fn f" + std::to_string(i) + "(x: u" + std::to_string(8 << (i % 4)) + ") { (x," +
                       std::to_string(i) + ") }";
    sources.emplace_back("", item.c_str());
  }
  // Sized before the threads start: each thread writes only its own slot, so no lock is needed.
  std::vector<std::string> results(sources.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < sources.size(); ++i) {
    threads.emplace_back([&, i] {
      std::string last;
      // A failure ends the loop with its message in `last`, which then differs from the expected
      // text. The comparison waits until the threads are joined.
      for (int k = 0; k < 200; ++k) {
        Answer a = call(vantel_roundtrip, sources[i].buffer);
        if (a.code != VANTEL_OK) {
          last = "code " + std::to_string(a.code);
          break;
        }
        TokenStream out;
        std::string error;
        if (!sources[i].decode(a, {}, out, error)) {
          last = error;
          break;
        }
        last = to_text(out);
      }
      results[i] = last;
    });
  }
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < sources.size(); ++i) EXPECT_EQ(results[i], to_text(sources[i].item));
}

}  // namespace
}  // namespace vantel
