// How expansion cost grows with input size. Each benchmark expands one input
// shape at a small and at an eight times larger size, side by side in every
// iteration, and reports the time and peak heap per input token (or byte) of
// both and their ratios: a growth near 1 is linear, 8 would be quadratic.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "abi/abi.h"
#include "abi/wire.h"
#include "syntax/lexer.h"

// Heap accounting for the benchmark process: the live and the highest number
// of bytes allocated through operator new while `counting` is set.
namespace {
// True only between the two assignments in expand_once, so building and encoding an input, and the
// benchmark library's own allocations, stay out of the figures.
std::atomic<bool> counting{false};
std::atomic<size_t> live_bytes{0};
std::atomic<size_t> peak_bytes{0};

// Raises the live total and, if that gives a new high, the peak.
void note_alloc(void* p) {
#if defined(__GLIBC__)
  if (!p || !counting.load(std::memory_order_relaxed)) return;
  // The usable size may be larger than the size asked for. note_free subtracts the same measure,
  // so a block that comes and goes inside the window cancels out. fetch_add returns the old total,
  // hence the second addition.
  size_t now = live_bytes.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
  size_t peak = peak_bytes.load(std::memory_order_relaxed);
  // A failed exchange reloads `peak`, so the loop ends once this value is stored or another thread
  // has stored one at least as high.
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
#else
  (void)p;
#endif
}

void note_free(void* p) {
#if defined(__GLIBC__)
  if (!p || !counting.load(std::memory_order_relaxed)) return;
  size_t n = malloc_usable_size(p);
  size_t cur = live_bytes.load(std::memory_order_relaxed);
  // Blocks allocated before counting began are not subtracted below zero.
  while (!live_bytes.compare_exchange_weak(cur, cur > n ? cur - n : 0, std::memory_order_relaxed)) {
  }
#else
  (void)p;
#endif
}
}  // namespace

void* operator new(size_t n) {
  // malloc(0) may return null, which the next line would take for exhausted memory, so an empty
  // request asks for one byte.
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  note_alloc(p);
  return p;
}
// The array and sized forms forward to the plain ones, so a block is counted once on each side.
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept {
  // The size must be read while the block is still allocated, so the accounting comes before free.
  note_free(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }

namespace {

// A default value, with tokens at 0, is how make_input reports text that does not lex.
struct Input {
  std::vector<uint8_t> wire;
  size_t tokens = 0;  // the unit costs are given per: input tokens, or input bytes
};

enum class Unit { Tokens, Bytes };

// A group counts as one token plus its contents, so `(x)` gives 2.
size_t count_tokens(const vantel::TokenStream& s) {
  size_t n = 0;
  for (const vantel::TokenTree& t : s) n += 1 + (t.is_group() ? count_tokens(t.stream()) : 0);
  return n;
}

// Both texts are lexed into one map, and its size is read after the second lex so that it covers
// the two of them.
Input make_input(const std::string& args, const std::string& item, Unit unit) {
  vantel::SourceMap map;
  vantel::LexResult a = vantel::lex(args, map);
  vantel::LexResult i = vantel::lex(item, map);
  Input in;
  if (!a.ok || !i.ok) return in;
  in.wire = vantel::wire::encode_input(static_cast<uint32_t>(map.size()), a.stream, i.stream);
  in.tokens = unit == Unit::Bytes ? args.size() + item.size() : count_tokens(a.stream) + count_tokens(i.stream);
  return in;
}

struct Cost {
  double seconds;
  size_t peak_heap;
};

// Runs one expansion with fresh totals. Releasing the output is part of both the time and the
// accounting, and a failed expansion aborts so that its cost never enters an average.
Cost expand_once(const Input& in) {
  live_bytes = 0;
  peak_bytes = 0;
  counting = true;
  auto start = std::chrono::steady_clock::now();
  uint8_t* out = nullptr;
  size_t out_len = 0;
  int32_t code = vantel_expand(in.wire.data(), in.wire.size(), &out, &out_len);
  vantel_free(out, out_len);
  auto end = std::chrono::steady_clock::now();
  counting = false;
  if (code != VANTEL_OK) std::abort();
  return {std::chrono::duration<double>(end - start).count(), peak_bytes.load()};
}

// An input shape: the attribute arguments and the item for size n.
using Shape = std::function<std::pair<std::string, std::string>(int n)>;

std::string repeat(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// The separator also follows the last piece: ("a", ": u8", ", ", 2) gives "a0: u8, a1: u8, ".
std::string numbered(const std::string& before, const std::string& after, const std::string& sep, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += before + std::to_string(i) + after + sep;
  return out;
}

// Divides each size's cost by its own unit count before comparing. If 100 units take 10 us and 800
// take 80 us, both cost 100 ns per unit and the growth is 1; at 640 us the large one costs 800 ns
// per unit and the growth is 8.
void run_growth(benchmark::State& state, const Shape& shape, int small, Unit unit = Unit::Tokens) {
  const int kFactor = 8;
  auto [sa, si] = shape(small);
  auto [la, li] = shape(small * kFactor);
  Input s = make_input(sa, si, unit), l = make_input(la, li, unit);
  // Besides reporting bad text, this keeps zero out of the divisions below.
  if (s.tokens == 0 || l.tokens == 0) {
    state.SkipWithError("the input does not lex");
    return;
  }
  double small_time = 0, large_time = 0;
  size_t small_heap = 0, large_heap = 0;
  for (auto _ : state) {
    Cost a = expand_once(s);
    Cost b = expand_once(l);
    small_time += a.seconds;
    large_time += b.seconds;
    // Heap keeps the highest peak of the iterations, while time is summed and averaged after the
    // loop.
    small_heap = std::max(small_heap, a.peak_heap);
    large_heap = std::max(large_heap, b.peak_heap);
  }
  double n = static_cast<double>(state.iterations());
  double small_ns = small_time / n * 1e9 / static_cast<double>(s.tokens);
  double large_ns = large_time / n * 1e9 / static_cast<double>(l.tokens);
  // The unit count of the small input only.
  state.counters["units"] = static_cast<double>(s.tokens);
  state.counters["ns/unit"] = small_ns;
  state.counters["ns/unit@8x"] = large_ns;
  state.counters["time_growth"] = large_ns / small_ns;
  state.counters["heapB/unit"] = static_cast<double>(small_heap) / static_cast<double>(s.tokens);
  state.counters["heapB/unit@8x"] = static_cast<double>(large_heap) / static_cast<double>(l.tokens);
  state.counters["heap_growth"] =
      (static_cast<double>(large_heap) / static_cast<double>(l.tokens)) /
      (static_cast<double>(small_heap) / static_cast<double>(s.tokens));
}

// Summarises the repetitions of a benchmark; min_element on an empty vector would return end,
// which must not be dereferenced.
double min_of(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

// A shape whose cost is given per input token; GROWTH_BYTES per input byte.
#define GROWTH_UNIT(name, small, unit, shape)                                                    \
  void BM_Growth_##name(benchmark::State& state) { run_growth(state, shape, small, unit); }     \
  BENCHMARK(BM_Growth_##name)->Repetitions(5)->ComputeStatistics("min", min_of)->ReportAggregatesOnly(true)
// A comma in the shape's lambda must sit inside parentheses, as in the make_pair calls, or the
// preprocessor takes it as the start of another macro argument.
#define GROWTH(name, small, shape) GROWTH_UNIT(name, small, Unit::Tokens, shape)
#define GROWTH_BYTES(name, small, shape) GROWTH_UNIT(name, small, Unit::Bytes, shape)

// Nesting stops at the depth guard: past it, the cost is reaching the guard.
GROWTH(NestedGenericArgs, 1000, [](int n) {
  return std::make_pair(std::string(), "fn f() -> " + repeat("A<", n) + "u8" + repeat(">", n) + " {}");
});
// Twice n: 2000 ampersands at the small size and 16000 at the large one.
GROWTH(NestedReferences, 1000, [](int n) {
  return std::make_pair(std::string(), "fn f() -> " + repeat("&", 2 * n) + "u8 {}");
});
// Parentheses make groups inside groups in the token stream, 150 deep and then 1200, where angle
// brackets stay flat punctuation.
GROWTH(NestedExpressions, 150, [](int n) {
  return std::make_pair(std::string(), "fn f() { " + repeat("(", n) + "x" + repeat(")", n) + " }");
});
GROWTH(Parameters, 500, [](int n) {
  return std::make_pair(std::string(), "fn f(" + numbered("a", ": u8", ", ", n) + ") {}");
});
// The list names every parameter, so a search through all parameters for each name would show up
// as growth towards 8.
GROWTH(SkipList, 500, [](int n) {
  return std::make_pair("skip(" + numbered("a", "", ", ", n) + ")", "fn f(" + numbered("a", ": u8", ", ", n) + ") {}");
});
// The fields have the same names as the parameters.
GROWTH(FieldsReplacingParameters, 500, [](int n) {
  return std::make_pair("fields(" + numbered("a", "", ", ", n) + ")", "fn f(" + numbered("a", ": u8", ", ", n) + ") {}");
});
// Here the field names differ from the parameters and only the values refer to them: `x0 = a0, x1
// = a1, `.
GROWTH(FieldValuesNamingParameters, 500, [](int n) {
  std::string fields;
  for (int i = 0; i < n; ++i) fields += "x" + std::to_string(i) + " = a" + std::to_string(i) + ", ";
  return std::make_pair("fields(" + fields + ")", "fn f(" + numbered("a", ": u8", ", ", n) + ") {}");
});
// Only the arguments grow; the item stays at four tokens.
GROWTH(UnrecognisedArgumentTokens, 4000, [](int n) {
  return std::make_pair(repeat(": ", n), std::string("fn f() {}"));
});
GROWTH(Statements, 500, [](int n) {
  return std::make_pair(std::string("err, ret"), "fn f(x: u8) -> Result<u8, E> { " +
                                                     numbered("let v", " = x + 1;", " ", n) + " Ok(x) }");
});
GROWTH(FlatExpression, 2000, [](int n) {
  return std::make_pair(std::string(), "fn f() -> u8 { x" + repeat(" + x", n) + " }");
});
GROWTH(MatchArms, 500, [](int n) {
  return std::make_pair(std::string(), "fn f(x: u8) -> u8 { match x { " + numbered("", " => 1,", " ", n) + " _ => 0 } }");
});
// Each `#[a]` adds three tokens: the hash, the group and the name in it.
GROWTH(Attributes, 500, [](int n) {
  return std::make_pair(std::string(), repeat("#[a] ", n) + "fn f() {}");
});
// Given per byte because a name is one token at any length: the item has four tokens at both
// sizes, so a linear cost per token would read as a growth of about 8.
GROWTH_BYTES(LongIdentifier, 20000, [](int n) {
  return std::make_pair(std::string(), "fn " + std::string(static_cast<size_t>(n), 'a') + "() {}");
});
// Each statement adds an await inside the async body.
GROWTH(AsyncBlockBody, 500, [](int n) {
  return std::make_pair(std::string("ret"), "async fn f(x: u8) -> u8 { " + numbered("let v", " = x.g().await;", " ", n) + " x }");
});

}  // namespace
