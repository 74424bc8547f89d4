# Entry points. `make test` is what CI runs.
#
#   make test         install packages, then native, asan and win32 (Wine) tiers, then a short fuzz run
#   make demo         build natively and play examples/one-event.tt in a fresh profile
#   make bench        Release build of the benchmarks, then run each
#   make fuzz         run each fuzzer for FUZZ_SECONDS (default 300)
#   make screenshot   render docs/preferences.png (the page under Wine, on a display of its own)

SHELL := bash
.SHELLFLAGS := -euo pipefail -c
# The tiers each use every core already; running them side by side only thrashes.
.NOTPARALLEL:

# CMake's own makes inherit this; their directory chatter hides the real output.
MAKEFLAGS += --no-print-directory

JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 300
FUZZ_SMOKE_SECONDS ?= 30

.PHONY: all test deps test-native test-asan test-win32 fuzz-smoke demo bench fuzz screenshot clean

all: test

test: deps test-native test-asan test-win32 fuzz-smoke

deps:
	bash scripts/install-deps

# $(1): preset name.
configure_and_build = cmake --preset $(1); cmake --build --preset $(1) -j $(JOBS)

# $(1): tier name, $(2): commands joined by ";", never "&&": set -e ignores a
# failure left of "&&" and the tier would pass. The time shows slow tiers in CI logs.
timed = start=$$SECONDS; echo "== $(1) tier"; $(2); echo "== $(1) tier passed in $$((SECONDS - start)) s"

test-native: deps
	@$(call timed,native,$(call configure_and_build,native); ctest --preset native -j $(JOBS))

test-asan: deps
	@$(call timed,asan,$(call configure_and_build,asan); ctest --preset asan -j $(JOBS))

# Under xvfb-run with one wineserver for the run: see scripts/run-win32-tests.
test-win32: deps
	@$(call timed,win32,$(call configure_and_build,win32); bash scripts/run-win32-tests -j $(JOBS))

fuzz-smoke: deps
	@if [[ ! -f fuzz/CMakeLists.txt ]]; then echo "== fuzz-smoke: no fuzz/CMakeLists.txt yet, nothing to run"; exit 0; fi; \
	$(call timed,fuzz-smoke,$(call configure_and_build,fuzz); bash scripts/run-fuzzers $(FUZZ_SMOKE_SECONDS))

fuzz:
	bash scripts/install-deps fuzz
	$(call configure_and_build,fuzz)
	bash scripts/run-fuzzers $(FUZZ_SECONDS)

demo:
	bash scripts/install-deps native
	$(call configure_and_build,native)
	@profile=$$(mktemp -d -t tunetrail-profile.XXXXXX); \
	echo "== demo profile: $$profile"; \
	build/native/bin/tunetrail-player --profile "$$profile" examples/one-event.tt

bench:
	bash scripts/install-deps bench
	$(call configure_and_build,bench)
	@shopt -s nullglob; benches=(build/bench/bin/*_bench); \
	if [[ $${#benches[@]} -eq 0 ]]; then echo "== bench: no *_bench programs built"; exit 0; fi; \
	for b in "$${benches[@]}"; do echo "== $$b"; "$$b"; done

screenshot:
	bash scripts/install-deps screenshot win32
	bash scripts/screenshot

clean:
	rm -rf build
