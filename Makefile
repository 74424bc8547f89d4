# Entry points. `make test` is what CI runs; a bare `make` only lists these.
#
#   make test         native, plain, asan and win32 (Wine) tiers, then a short fuzz run
#   make test-native  the tests, built natively (needs no Wine)
#   make test-plain   the tests in a clang Release build with the project's default options
#   make test-asan    the same tests under AddressSanitizer and UBSan
#   make test-win32   the same tests cross-compiled for 32-bit Windows, run under Wine and Xvfb
#   make fuzz-smoke   each fuzzer for FUZZ_SMOKE_SECONDS (default 30)
#   make demo         build natively, play examples/one-event.tt, then examples/real-files.tt on files it makes
#                     (its scratch folders in the temporary folder are removed at the end)
#   make bench        Release build of the benchmarks, then run each
#   make fuzz         run each fuzzer for FUZZ_SECONDS (default 300)
#   make screenshot   render docs/preferences.png (the page under Wine, on a display of its own)
#   make dist         the Windows files in one zip: build/win32/dist/tunetrail-VERSION-win32.zip
#   make clean        remove build/
#
# Each target first installs the Debian packages it needs (scripts/install-deps, as root;
# without root it names what is missing and stops) and nothing more.

SHELL := bash
.SHELLFLAGS := -euo pipefail -c
# The tiers each use every core already; running them side by side only thrashes.
.NOTPARALLEL:

# CMake's own makes inherit this; their directory chatter hides the real output.
MAKEFLAGS += --no-print-directory

JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 300
FUZZ_SMOKE_SECONDS ?= 30

.PHONY: help test deps test-native test-plain test-asan test-win32 fuzz-smoke demo bench fuzz screenshot dist clean

.DEFAULT_GOAL := help

# Prints the comment block at the top of this file: one list to keep up to date.
help:
	@sed -n '/^#   make/s/^#   //p' $(firstword $(MAKEFILE_LIST))

# Everything the test tiers need, installed before the first tier so that a missing
# package stops the run at once instead of after the native and asan tiers.
test_groups := native plain asan win32 fuzz

test: deps test-native test-plain test-asan test-win32 fuzz-smoke

deps:
	bash scripts/install-deps $(test_groups)

# $(1): preset name.
configure_and_build = cmake --preset $(1); cmake --build --preset $(1) -j $(JOBS)

# $(1): tier name, $(2): commands joined by ";", never "&&": set -e ignores a
# failure left of "&&" and the tier would pass. The time shows slow tiers in CI logs.
timed = start=$$SECONDS; echo "== $(1) tier"; $(2); echo "== $(1) tier passed in $$((SECONDS - start)) s"

test-native:
	@bash scripts/install-deps native
	@$(call timed,native,$(call configure_and_build,native); ctest --preset native -j $(JOBS))

# The other tiers turn warnings into errors; this one builds as a newcomer's first plain
# `cmake` build does, with the other compiler, so that such a build keeps passing.
test-plain:
	@bash scripts/install-deps plain
	@$(call timed,plain,$(call configure_and_build,plain-clang); ctest --preset plain-clang -j $(JOBS))

test-asan:
	@bash scripts/install-deps asan
	@$(call timed,asan,$(call configure_and_build,asan); ctest --preset asan -j $(JOBS))

# Under xvfb-run with one wineserver for the run: see scripts/run-win32-tests.
test-win32:
	@bash scripts/install-deps win32
	@$(call timed,win32,$(call configure_and_build,win32); bash scripts/run-win32-tests -j $(JOBS))

fuzz-smoke:
	@bash scripts/install-deps fuzz
	@$(call timed,fuzz-smoke,$(call configure_and_build,fuzz); bash scripts/run-fuzzers $(FUZZ_SMOKE_SECONDS))

fuzz:
	bash scripts/install-deps fuzz
	$(call configure_and_build,fuzz)
	bash scripts/run-fuzzers $(FUZZ_SECONDS)

demo:
	bash scripts/install-deps native
	$(call configure_and_build,native)
	@profile=$$(mktemp -d -t tunetrail-profile.XXXXXX); \
	trap 'rm -rf "$$profile"' EXIT; \
	echo "== demo profile: $$profile (removed at the end)"; \
	build/native/bin/tunetrail-player --profile "$$profile" examples/one-event.tt
	@scratch=$$(realpath "$$(mktemp -d -t tunetrail-real.XXXXXX)"); \
	trap 'rm -rf "$$scratch"' EXIT; \
	echo "== real files: a music folder and an iPod folder made in $$scratch (removed at the end)"; \
	build/native/bin/tunetrail-make-samples "$$scratch/Music" "$$scratch/iPod"; \
	sed "s|@DEMO@|$$scratch|g" examples/real-files.tt \
	  | build/native/bin/tunetrail-player --profile "$$scratch/profile" -; \
	cat "$$scratch/history.m3u"

bench:
	bash scripts/install-deps bench
	$(call configure_and_build,bench)
	@shopt -s nullglob; benches=(build/bench/bin/*_bench); \
	if [[ $${#benches[@]} -eq 0 ]]; then echo "== bench: no *_bench programs built"; exit 0; fi; \
	for b in "$${benches[@]}"; do echo "== $$b"; "$$b"; done

screenshot:
	bash scripts/install-deps screenshot win32
	bash scripts/screenshot

# The win32 build's install rules, zipped by CPack on this host (cmake/dist.cmake).
dist:
	bash scripts/install-deps win32
	$(call configure_and_build,win32)
	cmake --build --preset win32 --target package

clean:
	rm -rf build
