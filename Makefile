# Entry points. Every target first runs scripts/bootstrap, which installs
# what is missing and is a quick no-op otherwise.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
CMAKE_FLAGS ?=

.PHONY: all bootstrap configure marrowtide install spec-pack test test-unit test-asan test-web test-fuzz fuzz fuzz-build demo sidecar ui bench clean

all: marrowtide

bootstrap:
	@scripts/bootstrap

configure: bootstrap
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

# The program, with the inspection UI compiled in (and the sidecar JAR when
# `make sidecar` has built one).
marrowtide: ui configure
	@cmake --build $(BUILD) -j $(JOBS)

# A test that fails is run once more before it counts as failed: the browser
# and end-to-end tests share the machine with every other test, and a
# starved browser can miss a deadline that a second run meets. A fault that
# shows every time still fails, and ctest's output shows every failed try.
CTEST = ctest --output-on-failure --repeat until-pass:2 -j $(JOBS)

# The program with the spec library and esbuild it bundles specs with:
# PREFIX/bin/marrowtide, PREFIX/share/marrowtide/spec, PREFIX/libexec/marrowtide.
PREFIX ?= /usr/local
install: marrowtide
	@cmake --install $(BUILD) --prefix $(PREFIX)

# The spec library as an npm package (build/marrowtide-spec-<version>.tgz)
# for `npm install` in a spec project of its own.
spec-pack: bootstrap
	@mkdir -p $(BUILD) && cd pkg/spec && npm pack --silent --pack-destination $(CURDIR)/$(BUILD)

test-unit: sidecar marrowtide
	$(CTEST) --test-dir $(BUILD)

# The unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: bootstrap sidecar
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DMT_SANITIZE=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	$(CTEST) --test-dir $(ASAN_BUILD) -LE no_asan

test: test-unit test-asan test-web test-fuzz

# The fuzz harnesses under libFuzzer with ASan and UBSan, built with clang
# (fuzz/README.md): a short run of each in `make test`, a long one in
# `make fuzz` (FUZZ_SECONDS each; FUZZ_JOBS harnesses at once). New inputs
# collect in $(FUZZ_BUILD)/corpus; findings stop the run and name the file.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 600
FUZZ_JOBS ?= 1
FUZZ_HARNESSES = agent_frame hierarchy trace_records flags rfc3339
fuzz-build: bootstrap
	@CC=clang-16 CXX=clang++-16 cmake -S . -B $(FUZZ_BUILD) -G Ninja -DMT_FUZZ=ON -DMT_SANITIZE=ON \
	  -DCMAKE_CXX_FLAGS="-D__cpp_concepts=202002L -Wno-macro-redefined" $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(addsuffix _fuzz,$(FUZZ_HARNESSES))

test-fuzz: fuzz-build
	@scripts/fuzz $(FUZZ_BUILD) 20 1 $(FUZZ_HARNESSES)

fuzz: fuzz-build
	@scripts/fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_JOBS) $(FUZZ_HARNESSES)

# The inspection UI, built into web/inspect/dist (the program embeds it when built).
ui: bootstrap
	@cd web/inspect && npm run --silent build

# The UI's unit tests (Vitest), then its browser tests in Chromium against the program,
# which is rebuilt after the UI so that it serves this UI.
test-web: marrowtide
	cd web/inspect && npx vitest run
	cd web/inspect && MARROWTIDE_BIN=$(CURDIR)/$(BUILD)/src/cli/marrowtide npm run --silent test:browser

# A real fuzzing run of the demo todo app in headless Chromium.
DEMO_DURATION ?= 20s
DEMO_SEED ?= 7
demo: marrowtide
	$(BUILD)/src/cli/marrowtide test --platform web \
	  --spec examples/todo/spec.ts \
	  --bundle-id "file://$(CURDIR)/examples/todo/index.html" \
	  --duration $(DEMO_DURATION) --seed $(DEMO_SEED) --output runs
	@echo
	@echo "Replay it in the browser:  $(BUILD)/src/cli/marrowtide inspect runs"

# The Java sidecar for device runs, built to sidecar/out/marrowtide-sidecar.jar;
# the next `make marrowtide` embeds it.
sidecar: bootstrap
	@sidecar/build.sh

bench: marrowtide
	@for b in $(BUILD)/bench/*_bench; do echo "== $$b"; $$b; done

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
