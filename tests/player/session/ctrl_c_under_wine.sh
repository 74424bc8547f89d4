#!/usr/bin/env bash
# Ctrl-C for the Windows build of tunetrail-player: Wine hands a SIGINT sent to a Windows
# program's process to its console handlers as CTRL_C_EVENT, which is what this sends while the
# player waits on a pipe for its next line. The session must end as after a failed output:
# saved, unlocked, exit status 130, one line on standard error.
#
#   ctrl_c_under_wine.sh WINE_RUN PLAYER.exe
set -euo pipefail
wine_run=$1
player=$2

source "$(dirname "$0")/../under_wine.sh"
profile_unix=$scratch/profile
profile_windows=$(windows "$profile_unix")
mkfifo "$scratch/input"

bash "$wine_run" "$player" --profile "$profile_windows" <"$scratch/input" >"$scratch/out" 2>"$scratch/err" &
pid=$!
# Held open, so that the player's read waits for a line that never comes.
exec 3>"$scratch/input"
printf 'playlist new Kept\nset manage on\nset target Kept\ntrack a length=1\nplaylist add Kept a\necho ready\n' >&3

# A guard against a player that never gets there; no timing is measured.
for _ in $(seq 300); do
  grep -q ready "$scratch/out" 2>/dev/null && break
  sleep 0.1
done
grep -q ready "$scratch/out" || fail "the player did not run the lines: $(cat "$scratch/err")"
target=$(find_player "$pid")
[[ -n $target ]] || fail "no process of $player at or under $pid"
kill -INT "$target"
status=0
wait "$pid" || status=$?
exec 3>&-

[[ $status -eq 130 ]] || fail "exit status $status, expected 130"
expected='tunetrail-player: Ctrl-C after line 6; the script stops there'
[[ $(tr -d '\r' <"$scratch/err") == "$expected" ]] || fail "standard error: $(cat "$scratch/err")"
[[ ! -e $profile_unix/player.lock ]] || fail "the lock file was left behind"
[[ $(records "$profile_unix/playlists.tsv") == $'Kept\t-a' ]] || fail "playlists.tsv: $(cat "$profile_unix/playlists.tsv")"
[[ $(records "$profile_unix/library.tsv") == $'a\t1' ]] || fail "library.tsv: $(cat "$profile_unix/library.tsv")"
rm -rf "$scratch"
