#!/usr/bin/env bash
# Runs examples/real-files.tt as `make demo` does, on folders made by tunetrail-make-samples in a
# scratch folder under the system's temporary folder (removed at the end), and compares what it
# prints (and the playlist it exports) with EXPECTED, where @DEMO@ stands for the scratch folder.
#
#   run_real_files.sh PLAYER MAKE_SAMPLES SCRIPT EXPECTED
set -euo pipefail
player=$1 make_samples=$2 script=$3 expected=$4
scratch=$(realpath "$(mktemp -d -t tunetrail-real-files.XXXXXX)")
trap 'rm -rf "$scratch"' EXIT
"$make_samples" "$scratch/Music" "$scratch/iPod"
status=0
actual=$(sed "s|@DEMO@|$scratch|g" "$script" | "$player" --profile "$scratch/profile" - 2>&1) || status=$?
actual+=$'\n'$(cat "$scratch/history.m3u")
actual=${actual//"$scratch"/@DEMO@}
if [[ $status -ne 0 ]]; then
  echo "exit status $status"
  exit 1
fi
if ! diff -u "$expected" <(printf '%s\n' "$actual"); then
  echo "the real-files session printed other than $expected"
  exit 1
fi
echo "as expected"
