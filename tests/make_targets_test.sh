#!/usr/bin/env bash
# What the Makefile and scripts/install-deps do before anything is built: a bare `make` only
# lists the targets, each target asks for its own package groups and no others, and no test
# tier's group pulls in Wine where it is not needed, ImageMagick or the benchmark library.
#
#   make_targets_test.sh SOURCE_DIR
set -uo pipefail
root=$1
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Started by CTest under `make test-native`, make would inherit the outer make's flags.
run_make() { env -u MAKEFLAGS -u MAKELEVEL -u MFLAGS make -C "$root" --no-print-directory "$@"; }

# A dry run first: a bare make that builds or installs is caught without being run.
dry=$(run_make -n) || fail "bare 'make -n' failed"
if grep -qE 'install-deps|apt-get|cmake|ctest' <<<"$dry"; then
  fail "a bare make would run: $dry"
else
  listing=$(run_make) || fail "bare 'make' failed"
  for target in test test-native test-plain test-asan test-win32 fuzz-smoke demo bench fuzz screenshot dist clean; do
    grep -qE "^make $target( |$)" <<<"$listing" || fail "a bare make does not list '$target'"
  done
fi

# The groups a target's recipe hands to install-deps, sorted, on one line.
groups_of() {
  run_make -n "$1" | sed -n 's|^.*scripts/install-deps ||p' | tr ' ' '\n' | sed '/^$/d' | sort -u | tr '\n' ' '
}
while read -r target expected; do
  actual=$(groups_of "$target")
  [[ ${actual% } == "$expected" ]] || fail "make $target installs groups '${actual% }', expected '$expected'"
done <<'TABLE'
test-native native
test-plain plain
test-asan asan
test-win32 win32
fuzz-smoke fuzz
test asan fuzz native plain win32
demo native
bench bench
fuzz fuzz
screenshot screenshot win32
dist win32
TABLE

# Packages a group must not bring, as extended regular expressions over its package list.
while read -r group forbidden; do
  packages=$(bash "$root/scripts/install-deps" --print "$group" 2>/dev/null) || fail "install-deps --print $group failed"
  if offending=$(grep -E "^($forbidden)$" <<<"$packages"); then
    fail "group $group brings $(tr '\n' ' ' <<<"$offending")"
  fi
done <<'TABLE'
native wine.*|xvfb|imagemagick|libbenchmark-dev|clang|libclang-rt.*
asan wine.*|xvfb|imagemagick|libbenchmark-dev|clang.*
plain wine.*|xvfb|imagemagick|libbenchmark-dev|libclang-rt.*
win32 imagemagick|libbenchmark-dev
fuzz wine.*|imagemagick|libbenchmark-dev
TABLE

# The clang runtime follows whichever clang is installed: a stand-in clang of another major
# version on PATH must change the package named.
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT
cat >"$fake/clang" <<'FAKE'
#!/bin/sh
case $1 in
  -dumpversion) echo 97.1.2 ;;
  *) echo "Debian clang version 97.1.2" ;;
esac
FAKE
chmod +x "$fake/clang"
runtime=$(PATH="$fake:$PATH" bash "$root/scripts/install-deps" --print fuzz 2>/dev/null | grep '^libclang-rt')
[[ $runtime == libclang-rt-97-dev ]] || fail "with clang 97 the fuzz group names '$runtime', expected libclang-rt-97-dev"

if ((failures)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "all checks passed"
