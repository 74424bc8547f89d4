#!/usr/bin/env bash
# A second and a third Ctrl-C for the Windows build of tunetrail-player, sent as Wine delivers
# them (a SIGINT to the Windows process becomes the console's CTRL_C_EVENT) while a line cannot
# stop: its output waits on a pipe that nobody reads. A second is noted and the save still comes
# once the output moves again; a third ends the player at once, unsaved, with the first signal's
# status.
#
#   signals_under_wine.sh WINE_RUN PLAYER.exe
set -euo pipefail
wine_run=$1
player=$2

source "$(dirname "$0")/../under_wine.sh"

# blocked_run CASE SIGNALS: starts the player with pipes for its script and its output, runs a
# few lines, then a line whose output fills the pipe; once a thread of the player waits in that
# write, sends SIGNALS Ctrl-Cs. Leaves the player's pid in $pid and the output pipe open on fd 4.
# With a gap of GAP seconds between the signals instead of waiting for each to be handled, as
# two presses a few milliseconds apart come.
blocked_run() {
  local case=$1 signals=$2 gap=${3:-}
  mkdir -p "$scratch/$case"
  mkfifo "$scratch/$case/in" "$scratch/$case/out"
  bash "$wine_run" "$player" --profile "$(windows "$scratch/$case/profile")" <"$scratch/$case/in" \
    >"$scratch/$case/out" 2>"$scratch/$case/err" &
  pid=$!
  exec 3>"$scratch/$case/in" 4<"$scratch/$case/out"
  printf 'playlist new Kept\ntrack a length=1\nplaylist add Kept a\necho ready\necho %s\n' \
    "$(head -c 300000 /dev/zero | tr '\0' x)" >&3
  local line
  read -r -t 60 line <&4 || fail "$case: the player did not run the lines: $(cat "$scratch/$case/err")"
  [[ ${line%$'\r'} == ready ]] || fail "$case: the player wrote $line"
  target=$(find_player "$pid")
  [[ -n $target ]] || fail "$case: no process of $player at or under $pid"
  # A guard against a player that never writes the long line; no timing is measured.
  local waiting=
  for _ in $(seq 300); do
    waiting=$(grep -l pipe_write /proc/"$target"/task/*/wchan 2>/dev/null || true)
    [[ -n $waiting ]] && break
    sleep 0.1
  done
  [[ -n $waiting ]] || fail "$case: the player's output never waited on the pipe"
  for ((i = 1; i <= signals; ++i)); do
    kill -INT "$target"
    if [[ -n $gap ]]; then
      sleep "$gap"
      continue
    fi
    # Each is handled before the next is sent, as a user's presses are.
    for _ in $(seq 100); do
      [[ $(grep -c . "$scratch/$case/err" 2>/dev/null) -ge $((i - 1)) ]] && break
      sleep 0.1
    done
  done
}

first='tunetrail-player: Ctrl-C after line 5; the script stops there'
again='tunetrail-player: Ctrl-C again: the save goes on; a third signal ends without saving'

# A second: noted at once, and once the output moves again the line ends, the module quits and
# the profile is saved.
blocked_run second 2
for _ in $(seq 100); do
  grep -qF "$again" "$scratch/second/err" && break
  sleep 0.1
done
cat <&4 >/dev/null
status=0
wait "$pid" || status=$?
exec 3>&- 4<&-
[[ $status -eq 130 ]] || fail "second: exit status $status, expected 130"
# Every line ends in CR LF, the handler's as the others.
[[ $(cat "$scratch/second/err") == "$again"$'\r\n'"$first"$'\r' ]] || fail "second: standard error: $(od -c "$scratch/second/err")"
[[ $(records "$scratch/second/profile/playlists.tsv") == $'Kept\t-a' ]] || fail "second: the profile was not saved"

# A third: ended at once, with the first's status, saying what is lost; nothing was saved.
blocked_run third 3
status=0
wait "$pid" || status=$?
exec 3>&- 4<&-
[[ $status -eq 130 ]] || fail "third: exit status $status, expected 130"
lost='tunetrail-player: Ctrl-C, a third signal: ended at once without saving: what the session did since it started (or since its last restart) is lost, and the profile is as it was then'
[[ $(cat "$scratch/third/err") == "$again"$'\r\n'"$lost"$'\r' ]] || fail "third: standard error: $(od -c "$scratch/third/err" | tail -5)"
[[ ! -e $scratch/third/profile/playlists.tsv ]] || fail "third: the profile was saved"

# The three a few milliseconds apart: the second's and the third's lines come out whole, each in
# one write, in their order.
blocked_run close 3 0.003
status=0
wait "$pid" || status=$?
exec 3>&- 4<&-
[[ $status -eq 130 ]] || fail "close: exit status $status, expected 130"
[[ $(cat "$scratch/close/err") == "$again"$'\r\n'"$lost"$'\r' ]] || fail "close: standard error: $(od -c "$scratch/close/err")"
rm -rf "$scratch"
