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
rm -rf "$scratch"
