# The two commands of the README: `make run` and `make test`; `make install PREFIX=...` and
# `make package` install the player or make its Debian package.
# SANITIZE=1 builds a separate tree with AddressSanitizer and UndefinedBehaviorSanitizer;
# TSAN=1 one with ThreadSanitizer. Warnings are errors in every tree (WERROR=0 turns that off
# for a local experiment); CI builds with the same flags, so its fresh clone reuses this cache.

SHELL := /bin/bash
JOBS ?= $(shell nproc)
WERROR ?= 1
ARGS ?=
FUZZ_SECONDS ?= 60
PREFIX ?= /usr/local

ifeq ($(SANITIZE),1)
BUILD_DIR ?= build/sanitize
CMAKE_EXTRA := -DZEL_SANITIZE=ON
else ifeq ($(TSAN),1)
BUILD_DIR ?= build/tsan
CMAKE_EXTRA := -DZEL_TSAN=ON
else
BUILD_DIR ?= build/main
CMAKE_EXTRA :=
endif
ifeq ($(WERROR),1)
WERROR_FLAG := -DZEL_WERROR=ON
else
WERROR_FLAG := -DZEL_WERROR=OFF
endif

# A fresh clone reuses the compiler cache: paths are taken relative to the clone's root.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true
export CCACHE_SLOPPINESS := include_file_mtime,include_file_ctime,time_macros

.PHONY: run test deps configure build install package bench fuzz clean

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_EXTRA) $(WERROR_FLAG) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@$(BUILD_DIR)/app/zel-media-player $(ARGS)

test: build
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# The program stripped of its debugging information; DESTDIR=... stages the files for a packager.
install: build
	@cmake --install $(BUILD_DIR) --strip --prefix $(PREFIX)

# A Debian package of the same install rule (under /usr), written to $(BUILD_DIR)/packages.
package: build
	@cd $(BUILD_DIR) && cpack -G DEB -B packages

bench: deps
	@cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEL_BENCH=ON -DZEL_TESTS=OFF $(WERROR_FLAG) >/dev/null
	@# A plain terminal for the build too: Ninja's progress line would rewrite itself with escapes.
	@TERM=dumb cmake --build build/bench -j $(JOBS)
	@found=0; for b in build/bench/bench/bench_*; do \
	  [ -x "$$b" ] || continue; found=1; echo "== $$b"; "$$b" --benchmark_color=false || exit 1; \
	done; [ $$found -eq 1 ] || echo "no benchmarks yet"
	@echo "== bench/player_vs_mpv.py"
	@python3 bench/player_vs_mpv.py --player build/bench/app/zel-media-player \
	  --probe build/bench/bench/screen_probe --work build/bench/player_vs_mpv

fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DZEL_FUZZ=ON -DZEL_TESTS=OFF $(WERROR_FLAG) >/dev/null
	@cmake --build build/fuzz -j $(JOBS)
	@# Every target runs, whatever the ones before found; a line each at the end, and a failure
	@# when any failed. What made one fail is kept in build/fuzz/artifacts/.
	@mkdir -p build/fuzz/artifacts; found=0; failed=0; summary=(); \
	for f in build/fuzz/fuzz/fuzz_*; do \
	  [ -x "$$f" ] || continue; found=1; name=$$(basename $$f); echo "== $$f"; \
	  mkdir -p build/fuzz/corpus/$$name; \
	  seeds=fuzz/corpus/$$name; [ -d "$$seeds" ] || seeds=; \
	  start=$$(date +%s); \
	  "$$f" -max_total_time=$(FUZZ_SECONDS) -artifact_prefix=build/fuzz/artifacts/$$name- \
	    build/fuzz/corpus/$$name $$seeds 2>&1 | tee build/fuzz/artifacts/$$name.log | \
	    grep -v -E '^#[0-9]+[[:space:]]+(NEW|REDUCE|pulse|INITED)'; \
	  rc=$${PIPESTATUS[0]}; runs=$$(grep -o -E '^Done [0-9]+ runs' build/fuzz/artifacts/$$name.log | grep -o -E '[0-9]+'); \
	  secs=$$(( $$(date +%s) - start )); \
	  if [ $$rc -eq 0 ]; then summary+=("$$(printf '%-34s ok      %4d s  %s runs' $$name $$secs "$${runs:-?}")"); \
	  else failed=1; summary+=("$$(printf '%-34s FAILED  %4d s  exit %d, see build/fuzz/artifacts/%s.log' $$name $$secs $$rc $$name)"); fi; \
	done; \
	[ $$found -eq 1 ] || { echo "no fuzz targets yet"; exit 0; }; \
	echo "== fuzz summary ($(FUZZ_SECONDS) s a target)"; printf '%s\n' "$${summary[@]}"; exit $$failed

clean:
	@rm -rf build
