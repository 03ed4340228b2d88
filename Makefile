# vantel: build and test everything.
#   make test    engine tests (CMake + GoogleTest), then every Rust test
#   make demo    run the demo program
#   make corpus  parse/print check over a corpus of real Rust sources
#   make bench   engine benchmarks (needs Google Benchmark)
#   make otlp-test    OTLP exporter tests against a local Jaeger (scripts/jaeger.sh; needs Go)
#   make demo-jaeger  export a demo trace to a local Jaeger, print where to see it
#   make otlp-bench   exporter benchmarks (application-thread cost, export rate to Jaeger)

ENGINE_SRC   := vantel-macros/engine
ENGINE_BUILD := build/engine
GENERATOR    := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
JOBS         := $(shell nproc 2>/dev/null || echo 4)

.PHONY: test engine engine-test rust-test demo corpus bench clean otlp-test demo-jaeger otlp-bench

test: engine-test rust-test otlp-test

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

# The Jaeger tests skip without VANTEL_JAEGER_*; here they always run.
JAEGER_ENV := VANTEL_JAEGER_OTLP=http://127.0.0.1:4318/v1/traces VANTEL_JAEGER_QUERY=http://127.0.0.1:16686

otlp-test:
	bash scripts/jaeger.sh start
	$(JAEGER_ENV) cargo test -p vantel-otlp --no-fail-fast; rc=$$?; bash scripts/jaeger.sh stop; exit $$rc

demo-jaeger:
	bash scripts/jaeger.sh start
	cargo run -q -p vantel-otlp --example jaeger_demo
	@echo "Jaeger keeps running; stop it with: scripts/jaeger.sh stop"

otlp-bench:
	bash scripts/jaeger.sh start
	$(JAEGER_ENV) cargo bench -p vantel-otlp --bench export; rc=$$?; bash scripts/jaeger.sh stop; exit $$rc

corpus: engine
	bash scripts/corpus.sh

bench: engine
	@if [ -x $(ENGINE_BUILD)/engine_bench ]; then $(ENGINE_BUILD)/engine_bench; \
	else echo "no engine benchmark built (Google Benchmark missing or no bench/*.cpp)"; exit 1; fi

clean:
	rm -rf $(ENGINE_BUILD)
	cargo clean
