# make run: install what is missing, build, start the application.
# make test: the same set-up, then every test.
BUILD_DIR ?= build
# The native tests again, under AddressSanitizer and UndefinedBehaviorSanitizer.
SANITIZE_DIR ?= $(BUILD_DIR)-asan
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps ui native build run lint test test-native test-native-sanitized test-ui test-e2e bench clean

all: build

deps:
	@bash scripts/install-deps.sh

ui: deps
	@if [ -f ui/package.json ]; then cd ui && npm run --silent build; fi

native: deps ui
	@cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

build: native

run: build
	@$(BUILD_DIR)/native/tovrane

# House rules kept by tools: the layers of native/ and ui/src, the interface's
# functions over 200 lines against their list (which may only shrink), style sheets without
# a rule left open inside another, the C++ format, the
# C++ faults clang-tidy finds, the TypeScript format (Prettier), ESLint, the
# type checks of the interface and of the end-to-end tests (their JavaScript
# checked against JSDoc types), and the page contract current with the native
# declarations (its small tool brought up to date first, where a build folder
# exists).
lint: deps
	@python3 scripts/check-layering.py
	@node scripts/long-functions.cjs
	@python3 scripts/check-css.py
	@bash scripts/check-format.sh
	@BUILD_DIR=$(BUILD_DIR) JOBS=$(JOBS) bash scripts/check-tidy.sh
	@if [ -f $(BUILD_DIR)/build.ninja ] && command -v node >/dev/null; then \
	  { cmake --build $(BUILD_DIR) -j $(JOBS) --target tovrane_contract >$(BUILD_DIR)/contract-build.log 2>&1 || \
	    { cat $(BUILD_DIR)/contract-build.log; echo "lint: building the contract tool failed"; exit 1; }; } && \
	  node ui/scripts/contract.mjs --check --tool $(BUILD_DIR)/native/app/tovrane-contract; \
	else echo "lint: the page contract is checked once $(BUILD_DIR) is configured (make build)"; fi
	@if [ -f ui/package.json ]; then cd ui && npx prettier --check --log-level warn . ../e2e && npx eslint . && npx tsc --noEmit -p tsconfig.json && npx tsc --noEmit -p ../e2e/tsconfig.json; fi

# Where the test stages leave the names of the tests that failed.
TEST_RESULTS ?= $(abspath $(BUILD_DIR))/test-results

# Every stage runs even after one fails; a red run ends with the names of
# the tests that failed, stage by stage.
test: lint build
	@failed=""; \
	$(MAKE) --no-print-directory test-native || failed="$$failed native"; \
	$(MAKE) --no-print-directory test-native-sanitized || failed="$$failed sanitized"; \
	if [ -f ui/package.json ]; then $(MAKE) --no-print-directory test-ui || failed="$$failed vitest"; fi; \
	if [ -f e2e/package.json ]; then $(MAKE) --no-print-directory test-e2e || failed="$$failed e2e"; fi; \
	if [ -n "$$failed" ]; then \
	  BUILD_DIR=$(BUILD_DIR) SANITIZE_DIR=$(SANITIZE_DIR) TEST_RESULTS=$(TEST_RESULTS) bash scripts/failed-tests.sh $$failed; \
	  exit 1; \
	fi

# ctest lists the tests that failed in Testing/Temporary/LastTestsFailed.log;
# an earlier run's list goes first.
test-native:
	@rm -f $(BUILD_DIR)/Testing/Temporary/LastTestsFailed.log
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) --timeout 300

# A failed check ends its test; leaks count as failures, except what the
# system's GUI libraries keep for the life of the process.
test-native-sanitized: deps ui
	@rm -f $(SANITIZE_DIR)/Testing/Temporary/LastTestsFailed.log
	@cmake -S . -B $(SANITIZE_DIR) -G Ninja -DTOVRANE_SANITIZE=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(SANITIZE_DIR) -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1:check_initialization_order=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/leak-suppressions.txt:print_suppressions=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j $(JOBS) --timeout 600

test-ui:
	@mkdir -p $(TEST_RESULTS) && rm -f $(TEST_RESULTS)/vitest.json
	@cd ui && npx vitest run --reporter=default --reporter=json --outputFile.json=$(TEST_RESULTS)/vitest.json

# Each suite file runs its own program and browser: one file per four cores.
E2E_CONCURRENCY ?= $(shell n=$$(( $(JOBS) / 4 )); [ $$n -ge 1 ] && echo $$n || echo 1)

test-e2e:
	@mkdir -p $(TEST_RESULTS) && rm -f $(TEST_RESULTS)/e2e-failed.txt
	@cd e2e && E2E_CONCURRENCY=$(E2E_CONCURRENCY) E2E_FAILED_LIST=$(TEST_RESULTS)/e2e-failed.txt npm test --silent

# Every benchmark hands its ratios to one table, printed at the end.
BENCH_TABLE = $(abspath $(BUILD_DIR)-bench)/bench-table.jsonl

bench: ui
	@bash scripts/install-deps.sh --bench
	@cmake -S . -B $(BUILD_DIR)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVRANE_BENCH=ON -DTOVRANE_TESTS=OFF >/dev/null
	@cmake --build $(BUILD_DIR)-bench -j $(JOBS)
	@cd ui && npm run --silent build:e2e
	@rm -f $(BENCH_TABLE)
	@TOVRANE_BENCH_TABLE=$(BENCH_TABLE) bash bench/run.sh $(BUILD_DIR)-bench
	@TOVRANE_BENCH_TABLE=$(BENCH_TABLE) BUILD_DIR=$(BUILD_DIR)-bench node bench/ui/answer_bench.mjs
	@TOVRANE_BENCH_TABLE=$(BENCH_TABLE) BUILD_DIR=$(BUILD_DIR)-bench node bench/ui/explorer_bench.mjs
	@TOVRANE_BENCH_TABLE=$(BENCH_TABLE) BUILD_DIR=$(BUILD_DIR)-bench node bench/ui/frame_bench.mjs
	@TOVRANE_BENCH_TABLE=$(BENCH_TABLE) BUILD_DIR=$(BUILD_DIR)-bench node bench/ui/lan_bench.mjs
	@TOVRANE_BENCH_TABLE=$(BENCH_TABLE) BUILD_DIR=$(BUILD_DIR)-bench node bench/ui/panels_bench.mjs terminal
	@TOVRANE_BENCH_TABLE=$(BENCH_TABLE) BUILD_DIR=$(BUILD_DIR)-bench node bench/ui/git_bench.mjs
	@TOVRANE_BENCH_TABLE=$(BENCH_TABLE) node bench/ui/codemap_bench.mjs
	@TOVRANE_BENCH_TABLE=$(BENCH_TABLE) BUILD_DIR=$(BUILD_DIR)-bench node bench/ui/editor_size_bench.mjs
	@TOVRANE_BENCH_TABLE=$(BENCH_TABLE) BUILD_DIR=$(BUILD_DIR)-bench node bench/ui/component_preview_bench.mjs
	@TOVRANE_BENCH_TABLE=$(BENCH_TABLE) BUILD_DIR=$(BUILD_DIR)-bench node bench/ui/editor_bench.mjs
	@TOVRANE_BENCH_TABLE=$(BENCH_TABLE) BUILD_DIR=$(BUILD_DIR)-bench node bench/ui/inline_bench.mjs
	@node bench/table.mjs $(BENCH_TABLE)

clean:
	rm -rf $(BUILD_DIR) $(BUILD_DIR)-bench $(SANITIZE_DIR)
