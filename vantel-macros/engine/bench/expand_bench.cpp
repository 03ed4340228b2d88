// Whole expansions through the C ABI, as the compiler's bridge calls them:
// decode, parse the arguments and the function, generate, encode.
#include <benchmark/benchmark.h>

#include <string>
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

void run_expansion(benchmark::State& state, const char* args_text, const std::string& item_text) {
  vantel::SourceMap map;
  vantel::LexResult args = vantel::lex(args_text, map);
  vantel::LexResult item = vantel::lex(item_text, map);
  if (!args.ok || !item.ok) {
    state.SkipWithError("the benchmark input does not lex");
    return;
  }
  std::vector<uint8_t> input =
      vantel::wire::encode_input(static_cast<uint32_t>(map.size()), args.stream, item.stream);
  for (auto _ : state) {
    uint8_t* out = nullptr;
    size_t out_len = 0;
    int32_t code = vantel_expand(input.data(), input.size(), &out, &out_len);
    vantel_free(out, out_len);
    if (code != VANTEL_OK) {
      state.SkipWithError("the expansion failed");
      return;
    }
  }
  state.counters["expansions/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}

void BM_ExpandSmallFunction(benchmark::State& state) { run_expansion(state, kSmallArgs, kSmallItem); }
void BM_ExpandLongFunction(benchmark::State& state) { run_expansion(state, "", long_item()); }

}  // namespace

BENCHMARK(BM_ExpandSmallFunction);
BENCHMARK(BM_ExpandLongFunction);
