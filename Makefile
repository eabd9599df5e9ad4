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

# House rules kept by tools: the layers of native/ and ui/src, style sheets without
# a rule left open inside another, the C++ format, the
# C++ faults clang-tidy finds, the TypeScript format (Prettier), ESLint, the
# type checks of the interface and of the end-to-end tests (their JavaScript
# checked against JSDoc types), and the page contract current with the native
# declarations (its small tool brought up to date first, where a build folder
# exists).
lint: deps
	@python3 scripts/check-layering.py
	@python3 scripts/check-css.py
	@bash scripts/check-format.sh
	@BUILD_DIR=$(BUILD_DIR) JOBS=$(JOBS) bash scripts/check-tidy.sh
	@if [ -f $(BUILD_DIR)/build.ninja ] && command -v node >/dev/null; then \
	  cmake --build $(BUILD_DIR) -j $(JOBS) --target tovrane_contract >/dev/null && \
	  node ui/scripts/contract.mjs --check --tool $(BUILD_DIR)/native/app/tovrane-contract; \
	else echo "lint: the page contract is checked once $(BUILD_DIR) is configured (make build)"; fi
	@if [ -f ui/package.json ]; then cd ui && npx prettier --check --log-level warn . ../e2e && npx eslint . && npx tsc --noEmit -p tsconfig.json && npx tsc --noEmit -p ../e2e/tsconfig.json; fi

test: lint build
	@$(MAKE) --no-print-directory test-native
	@$(MAKE) --no-print-directory test-native-sanitized
	@if [ -f ui/package.json ]; then $(MAKE) --no-print-directory test-ui; fi
	@if [ -f e2e/package.json ]; then $(MAKE) --no-print-directory test-e2e; fi

test-native:
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) --timeout 300

# A failed check ends its test; leaks count as failures, except what the
# system's GUI libraries keep for the life of the process.
test-native-sanitized: deps ui
	@cmake -S . -B $(SANITIZE_DIR) -G Ninja -DTOVRANE_SANITIZE=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(SANITIZE_DIR) -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1:check_initialization_order=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/leak-suppressions.txt:print_suppressions=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j $(JOBS) --timeout 600

test-ui:
	@cd ui && npx vitest run

test-e2e:
	@cd e2e && npm test --silent

bench: ui
	@bash scripts/install-deps.sh --bench
	@cmake -S . -B $(BUILD_DIR)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOVRANE_BENCH=ON -DTOVRANE_TESTS=OFF >/dev/null
	@cmake --build $(BUILD_DIR)-bench -j $(JOBS)
	@bash bench/run.sh $(BUILD_DIR)-bench
	@BUILD_DIR=$(BUILD_DIR)-bench node bench/ui/frame_bench.mjs
	@BUILD_DIR=$(BUILD_DIR)-bench node bench/ui/lan_bench.mjs
	@node bench/ui/codemap_bench.mjs
	@BUILD_DIR=$(BUILD_DIR)-bench node bench/ui/component_preview_bench.mjs

clean:
	rm -rf $(BUILD_DIR) $(BUILD_DIR)-bench $(SANITIZE_DIR)
