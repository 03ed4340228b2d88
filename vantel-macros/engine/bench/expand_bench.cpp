// Whole expansions through the C ABI, as the compiler's bridge calls them:
// decode, parse the arguments and the function, generate, encode.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "abi/abi.h"
#include "abi/wire.h"
#include "syntax/lexer.h"

namespace {

// A typical small instrumented function, and one with a long body.
const char* const kSmallArgs = R"(level = "debug", skip(data), fields(user = %user.name), err)";
const char* const kSmallItem = R"(
pub fn load(user: &User, id: u32, data: Vec<u8>) -> Result<Record, Error> {
    let record = store().get(id).ok_or(Error::Missing(id))?;
    if record.owner != user.id {
        return Err(Error::Denied);
    }
    Ok(record.with_data(data))
})";

std::string long_item() {
  std::string body;
  for (int i = 0; i < 200; ++i) {
    body += "    let v" + std::to_string(i) + " = items.iter().filter(|x| x.len() > " + std::to_string(i) +
            ").map(|x| x.as_str()).collect::<Vec<_>>();\n";
  }
  return "fn process(items: &[String], limit: usize) -> usize {\n" + body + "    limit\n}";
}

// Token trees in `stream`, counting every nested tree and each group itself.
size_t count_trees(const vantel::TokenStream& stream) {
  size_t n = 0;
  for (const vantel::TokenTree& t : stream) n += 1 + (t.is_group() ? count_trees(t.stream()) : 0);
  return n;
}

// One statement of a generated body: calls, closures, a nested block and a
// match, so the body has groups inside groups as real code does.
std::string body_statement(size_t i) {
  std::string n = std::to_string(i);
  return "    let v" + n + " = if items.len() > " + n + " { items[" + n +
         "].iter().map(|x| x * 2).sum::<u64>() } else { match limit { 0 => 1, _ => limit as u64 } };\n";
}

// A function whose item has about `tokens` token trees: the head and the
// tail are small, the body is as many statements as it takes.
std::string function_of_size(size_t tokens) {
  vantel::SourceMap map;
  vantel::LexResult one = vantel::lex(body_statement(0), map);
  size_t per_statement = one.ok ? count_trees(one.stream) : 1;
  std::string body;
  for (size_t i = 0; i * per_statement < tokens; ++i) body += body_statement(i);
  return "fn process(items: &[Vec<u64>], limit: usize) -> usize {\n" + body + "    limit\n}";
}

// An input buffer for one expansion; empty when the texts do not lex.
std::vector<uint8_t> encode_call(const char* args_text, const std::string& item_text) {
  vantel::SourceMap map;
  vantel::LexResult args = vantel::lex(args_text, map);
  vantel::LexResult item = vantel::lex(item_text, map);
  if (!args.ok || !item.ok) return {};
  return vantel::wire::encode_input(static_cast<uint32_t>(map.size()), args.stream, item.stream);
}

bool expand_once(const std::vector<uint8_t>& input) {
  uint8_t* out = nullptr;
  size_t out_len = 0;
  int32_t code = vantel_expand(input.data(), input.size(), &out, &out_len);
  vantel_free(out, out_len);
  return code == VANTEL_OK;
}

// Runs `work` on a thread of its own, as the compiler runs macros: asking for
// the main thread's stack bounds (which the ABI does) reads /proc/self/maps,
// a cost the compiler never sees.
template <typename Work>
void on_worker_thread(Work work) {
  std::thread(work).join();
}

void run_expansion(benchmark::State& state, const char* args_text, const std::string& item_text) {
  std::vector<uint8_t> input = encode_call(args_text, item_text);
  if (input.empty()) {
    state.SkipWithError("the benchmark input does not lex");
    return;
  }
  bool ok = true;
  on_worker_thread([&] {
    for (auto _ : state) {
      if (!expand_once(input)) {
        ok = false;
        break;
      }
    }
  });
  if (!ok) {
    state.SkipWithError("the expansion failed");
    return;
  }
  state.counters["expansions/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}

void BM_ExpandSmallFunction(benchmark::State& state) { run_expansion(state, kSmallArgs, kSmallItem); }
void BM_ExpandLongFunction(benchmark::State& state) { run_expansion(state, "", long_item()); }

// Expansion of a function whose body has about state.range(0) token trees.
void BM_ExpandBody(benchmark::State& state) {
  run_expansion(state, "skip_all", function_of_size(static_cast<size_t>(state.range(0))));
}

double seconds_per_expansion(const std::vector<uint8_t>& input, int times, bool& ok) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < times; ++i) ok = expand_once(input) && ok;
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return took.count() / times;
}

// How the cost grows with the body: every iteration expands a 1k-token and a
// 100k-token function back to back (the same amount of work for each), so
// the ratio is measured side by side under the same machine load.
void BM_BodyGrowth(benchmark::State& state) {
  std::vector<uint8_t> small = encode_call("skip_all", function_of_size(1000));
  std::vector<uint8_t> large = encode_call("skip_all", function_of_size(100000));
  if (small.empty() || large.empty()) {
    state.SkipWithError("the benchmark input does not lex");
    return;
  }
  bool ok = true;
  double small_total = 0, large_total = 0;
  on_worker_thread([&] {
    for (auto _ : state) {
      small_total += seconds_per_expansion(small, 100, ok);
      large_total += seconds_per_expansion(large, 1, ok);
    }
  });
  if (!ok) {
    state.SkipWithError("the expansion failed");
    return;
  }
  double n = static_cast<double>(state.iterations());
  state.counters["us_1k"] = small_total / n * 1e6;
  state.counters["us_100k"] = large_total / n * 1e6;
  state.counters["ratio_100k_1k"] = large_total / small_total;
}

double minimum(const std::vector<double>& v) {
  double m = v.empty() ? 0 : v[0];
  for (double x : v) m = x < m ? x : m;
  return m;
}

}  // namespace

// The loops run on a worker thread: real time is the measure.
BENCHMARK(BM_ExpandSmallFunction)->UseRealTime()->ComputeStatistics("min", minimum)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExpandLongFunction)->UseRealTime()->ComputeStatistics("min", minimum)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExpandBody)->Arg(1000)->Arg(10000)->Arg(100000)->UseRealTime()->ComputeStatistics("min", minimum)->Unit(benchmark::kMicrosecond);
// Several rounds; the summary lines give their median and minimum.
BENCHMARK(BM_BodyGrowth)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", minimum)
    ->ReportAggregatesOnly(false);
