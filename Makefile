# The two commands of the README, plus the benchmarks. Each one does its own set-up.
BUILD ?= build
BENCH_BUILD ?= build-release
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 3
JOBS ?= $(shell nproc)
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: run test bench build bootstrap e2e clean fuzz

bootstrap:
	@scripts/bootstrap

build: bootstrap
	@test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLU_SANITIZE=ON
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/lumbra $(ARGS)

test: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure --timeout 600
	@if [ -x scripts/e2e ]; then scripts/e2e $(BUILD); fi

bench: bootstrap
	@test -f $(BENCH_BUILD)/CMakeCache.txt || cmake -S . -B $(BENCH_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DLU_SANITIZE=OFF -DLU_TESTS=OFF -DLU_BENCH=ON
	@cmake --build $(BENCH_BUILD) -j $(JOBS)
	@for b in bench/*.sh; do echo "== $$b"; BENCH_BUILD=$(BENCH_BUILD) bash $$b || exit 1; done

# libFuzzer targets of the parsers and decoders (fuzz/), built with clang; each runs
# FUZZ_SECONDS. Kept out of `make test`: it compiles the whole engine a second time.
fuzz: bootstrap
	@test -f $(FUZZ_BUILD)/CMakeCache.txt || CC=clang-16 CXX=clang++-16 cmake -S fuzz -B $(FUZZ_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(BENCH_BUILD) $(FUZZ_BUILD)
