# vantel: build and test everything.
#   make test    sets up what is missing (scripts/setup.sh), then runs every test
#   make demo    run the demo program (needs only cargo and a C++17 compiler)
#   make corpus  parse/print check over a corpus of real Rust sources
#   make bench   engine benchmarks (needs Google Benchmark)

ENGINE_SRC   := vantel-macros/engine
ENGINE_BUILD := build/engine
GENERATOR    := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
JOBS         := $(shell nproc 2>/dev/null || echo 4)
SETUP        := bash scripts/setup.sh

# Where rustup and Go's installer put their commands, for shells that lack them.
export PATH := $(HOME)/.cargo/bin:$(PATH):/usr/local/go/bin

.PHONY: test tests setup-test engine engine-test rust-test demo corpus bench clean

# Setup first, then the tests in a new make, which sees what setup installed.
test:
	@$(SETUP) test
	@$(MAKE) --no-print-directory tests

tests: setup-test engine-test rust-test

setup-test:
	bash scripts/test-setup.sh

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
	@$(SETUP) --check demo
	cargo run -p vantel-demo

corpus: engine
	bash scripts/corpus.sh

bench:
	@$(SETUP) bench
	@$(MAKE) --no-print-directory engine
	@if [ -x $(ENGINE_BUILD)/engine_bench ]; then $(ENGINE_BUILD)/engine_bench; \
	else echo "no engine benchmark built (Google Benchmark missing or no bench/*.cpp)"; exit 1; fi

clean:
	rm -rf $(ENGINE_BUILD)
	cargo clean
