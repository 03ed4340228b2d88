// Parsing and printing speed of a complete function item: a large function
// that uses most expression and statement forms, lexed once, then parsed with
// parse_item_fn and printed back on every iteration.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "syntax/grammar.h"
#include "syntax/lexer.h"
#include "syntax/node.h"
#include "syntax/parse_stream.h"

namespace {

// A made-up inventory reconciliation routine; the statements inside the loop
// body are repeated with different names to reach a few thousand tokens.
const char* const kHead = R"rust(
#[allow(clippy::too_many_arguments)]
pub(crate) fn reconcile_inventory<'a, S: Store + ?Sized>(
    store: &'a mut S,
    batches: &[Batch],
    mut budget: Budget,
    options: Option<&ReconcileOptions>,
) -> Result<Summary<'a>, ReconcileError>
where
    S::Key: Clone + std::fmt::Debug,
{
    let options = options.cloned().unwrap_or_default();
    let mut summary = Summary { applied: 0, skipped: 0, warnings: Vec::with_capacity(batches.len()), ..Summary::empty(store) };
    let started = Instant::now();
    let Some(first) = batches.first() else {
        return Ok(summary);
    };
    let mut seen: HashMap<S::Key, (usize, u64)> = HashMap::new();
    'batches: for (index, batch) in batches.iter().enumerate() {
        if batch.entries.is_empty() && !options.keep_empty {
            summary.skipped += 1;
            continue 'batches;
        }
)rust";

// One round of the loop body. It uses names declared in kHead and breaks to the 'batches label
// there, so it only makes sense between kHead and kTail. Its own braces must balance, or the
// closing braces in kTail would end the wrong blocks. Each `_N` is a marker that bench_source
// replaces with the number of the round, so no other text here may contain those two characters.
const char* const kStep = R"rust(
        let weight_N = batch.entries.iter().map(|e| e.quantity as u64 * e.unit_weight as u64).sum::<u64>();
        if weight_N > budget.remaining() {
            summary.warnings.push(format!("batch {} exceeds budget by {}", index, weight_N - budget.remaining()));
            budget = budget.extend(weight_N >> 2).map_err(|err| ReconcileError::Budget { index, source: err })?;
        }
        let key_N = match batch.kind {
            BatchKind::Inbound { ref supplier, .. } if !supplier.is_empty() => store.key_for(supplier.as_str())?,
            BatchKind::Outbound(ref order) => {
                let key = store.key_for(&order.customer).map_err(ReconcileError::from)?;
                key
            }
            BatchKind::Transfer { from, to } => store.transfer_key(from, to).ok_or(ReconcileError::NoRoute)?,
            _ => continue,
        };
        let entry_N = seen.entry(key_N.clone()).or_insert((0, 0));
        entry_N.0 += 1;
        entry_N.1 = entry_N.1.wrapping_add(weight_N) & 0xffff_ffff;
        while let Some(pending) = store.next_pending(&key_N) {
            let deadline = started + Duration::from_millis(options.step_ms * (index as u64 + 1));
            if Instant::now() >= deadline || pending.attempts > 3 && !pending.forced {
                break;
            }
            match store.apply(&pending, &mut budget) {
                Ok(applied) if applied.count > 0 => summary.applied += applied.count,
                Ok(_) => {}
                Err(e) => {
                    summary.warnings.push(e.to_string());
                    break 'batches;
                }
            }
        }
        let ratio_N = if summary.applied == 0 { 0.0 } else { summary.skipped as f64 / summary.applied as f64 };
        debug_assert!(ratio_N >= 0.0, "ratio went negative: {}", ratio_N);
        let labels_N: Vec<_> = batch.entries.iter().filter(|e| e.quantity != 0).map(|e| (&e.sku, e.quantity.min(u32::MAX as u64))).collect();
        for (sku, qty) in &labels_N {
            store.label(sku, *qty, [index as u8, (qty % 256) as u8, 0, 0]).unwrap_or_else(|_| ());
        }
)rust";

// Closes what kHead leaves open: the first lone brace after the checkpoint ends the 'batches loop,
// the last one ends the function.
const char* const kTail = R"rust(
        if index % 16 == 0 {
            store.checkpoint(index, &summary).await_ready();
        }
    }
    let elapsed = started.elapsed();
    summary.duration = elapsed;
    summary.first_batch = Some(first.id);
    Ok(summary)
}
)rust";

// Joins the head, six numbered copies of the step and the tail into one function.
std::string bench_source() {
  std::string src = kHead;
  for (int i = 0; i < 6; ++i) {
    // A fresh copy for each round, since the replacement below uses up the markers.
    std::string step = kStep;
    std::string suffix = std::to_string(i);
    // `at` points to the underscore, so only the letter after it is replaced: in round 3
    // `weight_N` becomes `weight_3`. The search goes on two characters later, past the underscore
    // and the digit just written.
    for (size_t at = step.find("_N"); at != std::string::npos; at = step.find("_N", at + 2))
      step.replace(at + 1, 1, suffix);
    src += step;
  }
  src += kTail;
  return src;
}

// Counts a group as two tokens, one for each delimiter, plus its contents, so `(x)` gives 3 and an
// empty `()` gives 2.
size_t count_tokens(const vantel::TokenStream& ts) {
  size_t n = 0;
  for (const vantel::TokenTree& t : ts) {
    n += 1;
    if (t.is_group()) n += 1 + count_tokens(t.stream());  // both delimiters
  }
  return n;
}

// Lexing and counting happen before the loop and are not timed. The tree and the printed stream
// are local to an iteration, so the time includes destroying them as well as parsing and printing.
void BM_ParseAndPrintFunction(benchmark::State& state) {
  vantel::SourceMap map;
  vantel::LexResult lexed = vantel::lex(bench_source(), map);
  if (!lexed.ok) {
    state.SkipWithError("the benchmark function does not lex");
    return;
  }
  const size_t tokens = count_tokens(lexed.stream);
  for (auto _ : state) {
    try {
      // The same lexed stream is the input of every iteration, so the work per iteration does not
      // change.
      vantel::Node fn = vantel::parse_all(lexed.stream, vantel::parse_item_fn);
      vantel::TokenStream printed = vantel::to_tokens(fn);
      // Keeps the printed stream observable, so the optimizer cannot drop the work that produced
      // it.
      benchmark::DoNotOptimize(printed);
    } catch (const vantel::ParseError& e) {
      // After SkipWithError the benchmark has to leave the loop itself; returning also leaves out
      // the counters, which would mean nothing for a failed parse.
      state.SkipWithError(e.error.first().message.c_str());
      return;
    }
  }
  // The size of the input, the same for any number of iterations.
  state.counters["tokens"] = static_cast<double>(tokens);
  // The rate is given the tokens of all iterations together, and the library divides them by the
  // measured time: 3000 tokens in each of 1000 iterations over 2 seconds would read as 1.5 million
  // per second.
  state.counters["tokens/s"] =
      benchmark::Counter(static_cast<double>(tokens * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseAndPrintFunction);

}  // namespace
