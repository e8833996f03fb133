# vldunarc: make demo (build the tool, scan the example archives, find the nested marker),
# make test (build, run every test), make bench (benchmarks against peer tools, in one run),
# make windows (the 32-bit Windows DLL).
SHELL := /bin/bash
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
VLD := $(BUILD)/vldunarc
SHARED ?= ../shared
FIXTURES ?= $(if $(VLDUNARC_FIXTURES),$(VLDUNARC_FIXTURES),$(SHARED)/fixtures)

.PHONY: all build configure tool demo test bench clean deps windows windows-test

all: build

deps:
	@bash scripts/setup-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

build: configure
	cmake --build $(BUILD) -j$(JOBS)

# The tool and the library only: the demo needs no test suite.
tool: configure
	cmake --build $(BUILD) -j$(JOBS) --target vldunarc_cli

demo: tool
	@for f in examples/sample.zip examples/sample.arc examples/sample.lzh; do \
	  echo "== vldunarc list $$f"; $(VLD) list "$$f" || true; echo; done
	@echo "== vldunarc test examples/sample.*"; $(VLD) test examples/sample.zip examples/sample.arc examples/sample.lzh || true
	@echo
	@echo "== clamscan alone, with our own signature, on examples/nested.zip"
	@clamscan --no-summary -d examples/marker.hdb examples/nested.zip || true
	@echo
	@echo "== vldunarc scan --recursive --exec 'clamscan --no-summary -d examples/marker.hdb {}' examples/nested.zip"
	@$(VLD) scan --recursive --exec 'clamscan --no-summary -d examples/marker.hdb {}' examples/nested.zip; \
	  rc=$$?; echo "exit code $$rc (1: a find)"; [ $$rc -eq 1 ]

# Skipped tests are counted and named at the end; with VLD_NO_SKIP=1 (CI) a skip fails the run.
test: build
	@cd $(BUILD) && ctest --output-on-failure -j$(JOBS) 2>&1 | tee ctest.log; \
	  rc=$${PIPESTATUS[0]}; \
	  bash $(CURDIR)/scripts/ctest-skips.sh ctest.log "$(abspath $(FIXTURES))" || rc=$$?; exit $$rc

bench:
	@[ -f "$(SHARED)/bench/make-bench-corpus.sh" ] || { \
	  echo "make bench needs the shared benchmark scripts at $(SHARED)/bench (make-bench-corpus.sh):"; \
	  echo "check out the shared tree beside this one, or run: make bench SHARED=/path/to/shared"; exit 2; }
	@VLD_BENCH_PEERS=1 bash scripts/setup-deps.sh
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVLD_BENCH=ON >/dev/null
	cmake --build build-bench -j$(JOBS)
	@# The corpus first: the in-process benchmarks of whole archives read it too.
	@[ -f build-bench/corpus/lh5.lzh ] || bash "$(SHARED)/bench/make-bench-corpus.sh" build-bench/corpus >/dev/null
	VLDUNARC_CORPUS=$(abspath build-bench/corpus) ./build-bench/bench/vldunarc_bench --benchmark_counters_tabular=true
	VLDUNARC_SHARED=$(abspath $(SHARED)) bash bench/end_to_end.sh build-bench

# make windows: VLDUNARC.DLL for 32-bit Windows (mingw-w64), in build-win/.
# make windows-test: that, its tests, and the tests run under wine.
WIN_BUILD ?= build-win
WIN_TESTS ?= OFF

windows:
	@VLD_WINDOWS=1 bash scripts/setup-deps.sh
	cmake -S . -B $(WIN_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DVLD_TESTS=$(WIN_TESTS) \
	  $(if $(wildcard $(BUILD)/vldunarc),-DVLD_LINUX_TOOL=$(CURDIR)/$(BUILD)/vldunarc) >/dev/null
	cmake --build $(WIN_BUILD) -j$(JOBS)

windows-test:
	@VLD_WINDOWS=1 VLD_WINE=1 bash scripts/setup-deps.sh
	$(MAKE) windows WIN_TESTS=ON
	export WINEPREFIX=$(CURDIR)/$(WIN_BUILD)/wineprefix WINEDEBUG=-all; \
	  cd $(WIN_BUILD) && ctest --output-on-failure -j$(JOBS); status=$$?; wineserver -k 2>/dev/null; exit $$status

clean:
	rm -rf $(BUILD) build-bench build-asan build-tsan build-win
