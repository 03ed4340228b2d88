# vantel: build and test everything.
#   make test    engine tests (CMake + GoogleTest), then every Rust test
#   make demo    run the demo program
#   make corpus  parse/print check over a corpus of real Rust sources
#   make bench   engine benchmarks (needs Google Benchmark)
#   make bench-build  build cost of vantel-macros against a syn-based macro crate
#   make warnings     the engine compiles warning-free under g++ and clang++
#   make msrv         the dependency tree and the code hold the rust-version

ENGINE_SRC   := vantel-macros/engine
ENGINE_BUILD := build/engine
GENERATOR    := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
JOBS         := $(shell nproc 2>/dev/null || echo 4)

.PHONY: test engine engine-test rust-test demo corpus bench clean bench-build warnings compiler-message msrv

test: warnings compiler-message msrv engine-test rust-test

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

bench-build:
	bash scripts/bench-build.sh

warnings:
	bash scripts/warnings.sh

msrv:
	bash scripts/msrv.sh

# Without a C++ compiler the build says what to install.
compiler-message:
	bash scripts/compiler-message.sh

clean:
	rm -rf $(ENGINE_BUILD)
	cargo clean
