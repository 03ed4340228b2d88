# vantel: build and test everything.
#   make test    sets up what is missing (scripts/setup.sh), then runs every test
#                (engine, engine-test, corpus, bench, bench-expand run setup first too)
#   make demo    run the demo program (needs only cargo and a C++17 compiler)
#   make engine, engine-test  build the engine with CMake, run its GoogleTest suites
#   make corpus  parse/print check over a corpus of real Rust sources, also with macro fragments
#   make bench   engine benchmarks (needs Google Benchmark)
#   make bench-expand  expansion cost per function inside rustc vs a syn identity attribute
#   make publish-check  cargo publish --dry-run of every crate (needs a clean tree)
#   make bench-build  build cost of vantel-macros against a syn-based macro crate
#   make warnings     the engine compiles warning-free under g++ and clang++
#   make msrv         the dependency tree and the code hold the rust-version
#   make otlp-test    OTLP exporter tests against a local Jaeger (scripts/jaeger.sh; needs Go)
#   make demo-jaeger  export a demo trace to a local Jaeger, print its query-API link (that Jaeger has no UI)
#   make otlp-bench   exporter benchmarks (application-thread cost, export rate to Jaeger)
#   make reliability  the reliability suite: every tests/reliability_*.rs (faults, hostile values, bounds)
#   make soak         SOAK_SECONDS (60) of SOAK_THREADS (16) threads at SOAK_RATE spans/s to Jaeger and JSON lines: counts, RSS, p50/p99
#   make bench-check  cargo check time of attributed crates, as ratios (scripts/bench-check.sh)
#   make bench-runtime  run-time cost of #[instrument] next to a plain call
#   make fuzz    engine fuzz targets, FUZZ_SECONDS each (needs clang, libclang-rt-14-dev)
#   make sanitize  engine tests under ASan+UBSan and under TSan (needs clang)

ENGINE_SRC   := vantel-macros/engine
ENGINE_BUILD := build/engine
GENERATOR    := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
JOBS         := $(shell nproc 2>/dev/null || echo 4)
SETUP        := bash scripts/setup.sh

# Where rustup and Go's installer put their commands, for shells that lack them.
export PATH := $(HOME)/.cargo/bin:$(PATH):/usr/local/go/bin

.PHONY: test tests setup-test engine engine-test rust-test demo corpus bench clean bench-build warnings compiler-message otlp-test demo-jaeger otlp-bench msrv bench-check bench-runtime bench-expand reliability soak

# Setup first, then the tests in a new make, which sees what setup installed
# (and runs no setup of its own).
test:
	@$(SETUP) test
	@$(MAKE) --no-print-directory tests VANTEL_SETUP_DONE=1

tests: setup-test warnings compiler-message msrv engine-test rust-test lint otlp-test user-crate-test doc-check sanitize fuzz-test

setup-test:
	bash scripts/test-setup.sh

$(ENGINE_BUILD)/CMakeCache.txt:
	cmake -S $(ENGINE_SRC) -B $(ENGINE_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo

# The targets that build the engine with CMake run setup first (the profile
# that gets what they need), then themselves in a new make, which sees what
# setup installed. A make started by `test` or `bench`, after their own
# setup, has VANTEL_SETUP_DONE set and goes straight to work.
SETUP_PROFILE_engine       := engine
SETUP_PROFILE_engine-test  := engine
SETUP_PROFILE_corpus       := engine
SETUP_PROFILE_bench-expand := bench

ifdef VANTEL_SETUP_DONE
engine: $(ENGINE_BUILD)/CMakeCache.txt
	cmake --build $(ENGINE_BUILD) -j $(JOBS)

engine-test: engine
	cd $(ENGINE_BUILD) && ctest --output-on-failure -j $(JOBS)

corpus: engine
	bash scripts/corpus.sh

# Expansion per function inside rustc (dev and optimised proc macros) side by
# side with bench/syn-identity, and the engine's cost by body size.
bench-expand: engine
	bash scripts/bench-expand.sh
else
engine engine-test corpus bench-expand:
	@$(SETUP) $(SETUP_PROFILE_$@)
	@$(MAKE) --no-print-directory $@ VANTEL_SETUP_DONE=1
endif

rust-test:
	cargo test --workspace --no-fail-fast
	cargo test -p vantel --features log,local-time --no-fail-fast
	cargo test -p vantel-otlp --features tls --test reliability_tls --no-fail-fast

# The reliability suite alone (it also runs in rust-test): faults of the
# collector, hostile values, memory and time bounds, TLS.
reliability:
	cargo test --workspace --no-fail-fast --test 'reliability_*'
	cargo test -p vantel-otlp --features tls --test reliability_tls --no-fail-fast

# A user crate in editions 2015 to 2024: clippy -D warnings, then its span checks.
.PHONY: user-crate-test doc-check publish-check
user-crate-test:
	timeout 900 bash vantel/tests/user-crate/check.sh

# Clippy finds nothing in any crate, test or benchmark.
.PHONY: lint
lint:
	cargo clippy --workspace --all-targets -- -D warnings
	cargo clippy -p vantel --features log,local-time --all-targets -- -D warnings
	cargo clippy -p vantel-otlp --features tls --all-targets -- -D warnings

# The documentation builds without a warning (its examples run as doctests in rust-test).
doc-check:
	RUSTDOCFLAGS="-D warnings" cargo doc --no-deps --workspace

publish-check:
	cargo publish --dry-run --workspace

demo:
	@$(SETUP) --check demo
	cargo run -p vantel-demo

# The Jaeger tests skip without VANTEL_JAEGER_*; here they always run.
# The local Jaeger's ports; other values let several checkouts test side by side
# (scripts/jaeger.sh reads the same variables).
export JAEGER_OTLP_PORT  ?= 4318
export JAEGER_QUERY_PORT ?= 16686
export JAEGER_GRPC_PORT  ?= 4317
JAEGER_ENV := VANTEL_JAEGER_OTLP=http://127.0.0.1:$(JAEGER_OTLP_PORT)/v1/traces VANTEL_JAEGER_QUERY=http://127.0.0.1:$(JAEGER_QUERY_PORT)

otlp-test:
	bash scripts/jaeger.sh start
	$(JAEGER_ENV) cargo test -p vantel-otlp --no-fail-fast; rc=$$?; bash scripts/jaeger.sh stop; exit $$rc

demo-jaeger:
	bash scripts/jaeger.sh start
	cargo run -q -p vantel-otlp --example jaeger_demo
	@echo "Jaeger keeps running; stop it with: scripts/jaeger.sh stop"

otlp-bench:
	bash scripts/jaeger.sh start
	$(JAEGER_ENV) cargo bench -p vantel-otlp --bench export --bench fanout; rc=$$?; bash scripts/jaeger.sh stop; exit $$rc

# Not part of `make test`: it runs for SOAK_SECONDS.
SOAK_SECONDS ?= 60
SOAK_THREADS ?= 16
SOAK_RATE    ?= 100000
soak:
	bash scripts/jaeger.sh start
	$(JAEGER_ENV) SOAK_SECONDS=$(SOAK_SECONDS) SOAK_THREADS=$(SOAK_THREADS) SOAK_RATE=$(SOAK_RATE) cargo run --release -q -p vantel-otlp --example soak; rc=$$?; bash scripts/jaeger.sh stop; exit $$rc

bench:
	@$(SETUP) bench
	@$(MAKE) --no-print-directory engine VANTEL_SETUP_DONE=1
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

bench-check:
	bash scripts/bench-check.sh

bench-runtime:
	cargo bench -p vantel --bench instrument

# Fuzzing and sanitizer builds use clang. `make test` fuzzes for a bounded time;
# `make fuzz` runs longer and keeps its corpus in build/fuzz/corpus.
.PHONY: fuzz fuzz-test sanitize
FUZZ_SECONDS      ?= 60
FUZZ_TEST_SECONDS ?= 25
ASAN_FLAGS := -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
TSAN_FLAGS := -fsanitize=thread
SANITIZE_CMAKE = CC=clang CXX=clang++ cmake -S $(ENGINE_SRC) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON

fuzz:
	sh $(ENGINE_SRC)/fuzz/run.sh build/fuzz $(FUZZ_SECONDS) 20000

fuzz-test:
	sh $(ENGINE_SRC)/fuzz/run.sh build/fuzz-test $(FUZZ_TEST_SECONDS) 2000

sanitize:
	@command -v clang++ >/dev/null 2>&1 || { echo "sanitize: clang++ is needed (Debian: clang libclang-rt-14-dev)"; exit 1; }
	$(SANITIZE_CMAKE) -B build/asan "-DCMAKE_CXX_FLAGS=$(ASAN_FLAGS)" "-DCMAKE_EXE_LINKER_FLAGS=$(ASAN_FLAGS)" >/dev/null
	$(SANITIZE_CMAKE) -B build/tsan "-DCMAKE_CXX_FLAGS=$(TSAN_FLAGS)" "-DCMAKE_EXE_LINKER_FLAGS=$(TSAN_FLAGS)" >/dev/null
	cmake --build build/asan -j $(JOBS)
	cmake --build build/tsan -j $(JOBS)
	cd build/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)
	cd build/tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(ENGINE_BUILD)
	cargo clean
