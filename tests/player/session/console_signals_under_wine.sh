#!/usr/bin/env bash
# Ctrl-C at the Windows build's own console (console_driver presses it once the screen shows a
# text): the exit status, the message and the saved profile of each case.
#
#   console_signals_under_wine.sh WINE_RUN CONSOLE_DRIVER.exe PLAYER.exe SCRATCH_FOLDER
set -euo pipefail
wine_run=$1
driver=$2
player=$3
scratch=$4

rm -rf "$scratch"
mkdir -p "$scratch"
windows() { echo "Z:${1//\//\\}"; }
fail() {
  echo "console_signals_under_wine: $case: $*" >&2
  echo "--- screen:" >&2
  cat "$scratch/$case.screen" >&2 || true
  exit 1
}

# run CASE SCRIPT [--ctrl-c-after TEXT]...: the player at a console on SCRIPT, typed; the
# screen in $scratch/CASE.screen, the status in $status.
run() {
  case=$1
  printf '%s\n' "$2" >"$scratch/$case.tt"
  shift 2
  status=0
  bash "$wine_run" "$driver" "$@" "$(windows "$scratch/$case.tt")" "$(windows "$scratch/$case.screen")" \
    "$player" --profile "$(windows "$scratch/$case.profile")" || status=$?
}

# A first Ctrl-C while the player waits for the next line: the session ends there, saved.
run first $'playlist new Kept\ntrack a length=1\nplaylist add Kept a\necho ready' --ctrl-c-after ready
[[ $status -eq 130 ]] || fail "exit status $status, expected 130"
grep -qxF 'tunetrail-player: Ctrl-C after line 4; the script stops there' "$scratch/first.screen" ||
  fail "no message of the Ctrl-C"
[[ $(cat "$scratch/first.profile/playlists.tsv") == $'Kept\t-a' ]] || fail "playlists.tsv: $(cat "$scratch/first.profile/playlists.tsv")"
[[ ! -e $scratch/first.profile/player.lock ]] || fail "the lock file was left behind"
rm -rf "$scratch"
