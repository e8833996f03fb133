# vldunarc: make demo (build, scan the sample archives), make test (build, run every test),
# make bench (benchmarks against peer tools, in one run), make windows (the 32-bit Windows DLL).
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all build demo test bench clean deps windows windows-test

all: build

deps:
	@bash scripts/setup-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	cmake --build $(BUILD) -j$(JOBS)

demo: build
	@for f in examples/*.zip examples/*.arc examples/*.lzh; do \
	  [ -f "$$f" ] || continue; echo "== $$f"; $(BUILD)/vldunarc scan "$$f" || true; done

test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

bench:
	@VLD_BENCH_PEERS=1 bash scripts/setup-deps.sh
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVLD_BENCH=ON >/dev/null
	cmake --build build-bench -j$(JOBS)
	./build-bench/bench/vldunarc_bench --benchmark_counters_tabular=true
	bash bench/end_to_end.sh build-bench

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
	rm -rf $(BUILD) build-bench build-asan build-win
