# vantel: build and test everything.
#   make test    engine tests (CMake + GoogleTest), then every Rust test
#   make demo    run the demo program
#   make corpus  parse/print check over a corpus of real Rust sources
#   make bench   engine benchmarks (needs Google Benchmark)
#   make bench-check  cargo check time of attributed crates, as ratios (scripts/bench-check.sh)
#   make bench-runtime  run-time cost of #[instrument] next to a plain call

ENGINE_SRC   := vantel-macros/engine
ENGINE_BUILD := build/engine
GENERATOR    := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
JOBS         := $(shell nproc 2>/dev/null || echo 4)

.PHONY: test engine engine-test rust-test demo corpus bench bench-check bench-runtime clean

test: engine-test rust-test

$(ENGINE_BUILD)/CMakeCache.txt:
	cmake -S $(ENGINE_SRC) -B $(ENGINE_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo

engine: $(ENGINE_BUILD)/CMakeCache.txt
	cmake --build $(ENGINE_BUILD) -j $(JOBS)

engine-test: engine
	cd $(ENGINE_BUILD) && ctest --output-on-failure -j $(JOBS)

rust-test:
	cargo test --workspace --no-fail-fast
	cargo test -p vantel --features log --no-fail-fast

demo:
	cargo run -p vantel --example demo

corpus: engine
	bash scripts/corpus.sh

bench: engine
	@if [ -x $(ENGINE_BUILD)/engine_bench ]; then $(ENGINE_BUILD)/engine_bench; \
	else echo "no engine benchmark built (Google Benchmark missing or no bench/*.cpp)"; exit 1; fi

bench-check:
	bash scripts/bench-check.sh

bench-runtime:
	cargo bench -p vantel --bench instrument

clean:
	rm -rf $(ENGINE_BUILD)
	cargo clean
