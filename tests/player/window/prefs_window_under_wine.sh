#!/usr/bin/env bash
# `prefs window` in the Windows build of tunetrail-player, worked at the keyboard by
# window_driver: Tab and Shift-Tab follow template 101's order into the frame's buttons, Space
# ticks a check box, Enter applies, Escape closes without applying; what was applied is saved.
#
#   prefs_window_under_wine.sh WINE_RUN WINDOW_DRIVER.exe PLAYER.exe
set -euo pipefail
wine_run=$1
driver=$2
player=$3

source "$(dirname "$0")/../under_wine.sh"
profile=$(windows "$scratch/profile")
printf 'playlist new Kept\nprefs window\nsettings\n' >"$scratch/window.tt"
bash "$wine_run" "$player" --profile "$profile" "$(windows "$scratch/window.tt")" >"$scratch/out" 2>"$scratch/err" &
pid=$!

# The template's order: the list (1005), then the check boxes manage (1007), add (1009),
# remove (1012) and scrobble (1001); then the frame's Apply (2001) once there is something to
# apply. Space ticks manage and add, Enter applies them; scrobble is ticked, then dropped by Escape.
# Another window in front for a moment leaves the focus where it was.
status=0
bash "$wine_run" "$driver" start:focus=1005 tab:focus=1007 tab:focus=1009 shift+tab:focus=1007 \
  space:checked=1007 tab:focus=1009 space:checked=1009 enter:applied away:focus=1009 \
  tab:focus=1012 tab:focus=1001 space:checked=1001 tab:focus=2001 shift+tab:focus=1001 \
  escape:gone || status=$?
if [[ $status -ne 0 ]]; then
  kill "$pid" 2>/dev/null || true
  fail "the window did not do what its keys do"
fi
player_status=0
wait "$pid" || player_status=$?
[[ $player_status -eq 0 ]] || fail "the player's exit status $player_status: $(cat "$scratch/err")"
expected='manage_enabled=true
target_playlist=
add_played=true
remove_played=false
ipod_scrobble=false'
[[ $(tr -d '\r' <"$scratch/out") == "$expected" ]] || fail "settings after the window: $(cat "$scratch/out")"
# Saved with the profile: a new session reads them back.
printf 'settings\n' >"$scratch/again.tt"
bash "$wine_run" "$player" --profile "$profile" "$(windows "$scratch/again.tt")" >"$scratch/again" 2>&1
[[ $(tr -d '\r' <"$scratch/again") == "$expected" ]] || fail "settings in the next session: $(cat "$scratch/again")"

# A Ctrl-C while the window is open ends the window and the session at once, as a wait does:
# what was applied before stays saved.
printf 'playlist new Later\nprefs window\necho not run\n' >"$scratch/stopped.tt"
bash "$wine_run" "$player" --profile "$profile" "$(windows "$scratch/stopped.tt")" >"$scratch/stopped.out" \
  2>"$scratch/stopped.err" &
pid=$!
bash "$wine_run" "$driver" start:focus=1005 || fail "the window did not open for the Ctrl-C"
target=$(find_player "$pid")
[[ -n $target ]] || fail "no process of $player at or under $pid"
kill -INT "$target"
# A guard against a window that does not give way; no timing is measured.
for _ in $(seq 300); do
  kill -0 "$target" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$target" 2>/dev/null; then
  kill -KILL "$target"
  fail "the window stayed open after the Ctrl-C"
fi
player_status=0
wait "$pid" || player_status=$?
[[ $player_status -eq 130 ]] || fail "exit status $player_status after the Ctrl-C, expected 130"
[[ $(tr -d '\r' <"$scratch/stopped.err") == 'tunetrail-player: Ctrl-C after line 2; the script stops there' ]] ||
  fail "standard error after the Ctrl-C: $(cat "$scratch/stopped.err")"
[[ ! -s $scratch/stopped.out ]] || fail "a line ran after the Ctrl-C: $(cat "$scratch/stopped.out")"
[[ $(records "$scratch/profile/playlists.tsv" | cut -f1) == $'Kept\nLater' ]] || fail "playlists.tsv: $(cat "$scratch/profile/playlists.tsv")"
rm -rf "$scratch"
