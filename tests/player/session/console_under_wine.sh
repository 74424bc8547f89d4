#!/usr/bin/env bash
# The Windows build of tunetrail-player at a console of its own (console_driver makes it, types
# the script, presses Ctrl-C when asked and reads the screen back). A name outside every code
# page is typed, stored and shown as the user wrote it, and a name stored earlier in a code page
# shows its bytes escaped; Ctrl-C ends the session as the signals table says.
#
#   console_under_wine.sh WINE_RUN CONSOLE_DRIVER.exe PLAYER.exe
set -euo pipefail
wine_run=$1
driver=$2
player=$3

case=
show_on_failure() {
  echo "--- the screen of $case:"
  cat "$scratch/$case.screen" || true
}
source "$(dirname "$0")/../under_wine.sh"

# run CASE [DRIVER OPTIONS...]: the player at a console on $scratch/CASE.tt, typed, with the
# profile $scratch/CASE.profile; the screen in $scratch/CASE.screen, the status in $status.
run() {
  case=$1
  shift
  status=0
  bash "$wine_run" "$driver" "$@" "$(windows "$scratch/$case.tt")" "$(windows "$scratch/$case.screen")" \
    "$player" --profile "$(windows "$scratch/$case.profile")" || status=$?
}

# Text both ways. A track whose ID a console in code page 850 stored before the player read
# UTF-16: "\x90cout\x82s" is "Écoutés" in that code page.
mkdir -p "$scratch/text.profile"
printf 'Old\t-\x90cout\x82s\n' >"$scratch/text.profile/playlists.tsv"
printf '\x90cout\x82s\t1\n' >"$scratch/text.profile/library.tsv"
name='Écoutés 播放'
# Longer than the writer's buffer of 4096 bytes, and odd: a 2-byte ß is cut at its end.
long=a$(printf 'ß%.0s' {1..2100})
id='播放'
# A line longer than one console read (16384 UTF-16 units) whose emoji, a surrogate pair, is cut
# between two reads.
split=$(head -c 16378 /dev/zero | tr '\0' a)😀
cat >"$scratch/text.tt" <<SCRIPT
playlist new "$name"
track $id length=1
playlist add "$name" $id
show "$name"
show Old
echo "😀 $name"
echo $long
echo $split
SCRIPT
run text --end
[[ $status -eq 0 ]] || fail "exit status $status"
# What was typed, echoed by the console as the player read it, and what the player wrote.
for line in "playlist new \"$name\"" "0       $id" "😀 $name" '0       \x90cout\x82s'; do
  grep -qxF -- "$line" "$scratch/text.screen" || fail "the screen has no line: $line"
done
# The long line as typed (echoed by the console) and as written: every ß whole, none turned into
# U+FFFD or "?".
count=$(grep -o 'ß' "$scratch/text.screen" | wc -l)
[[ $count -eq 4200 ]] || fail "the long line's ß: $count of 4200"
count=$(grep -o '😀' "$scratch/text.screen" | wc -l)
[[ $count -eq 4 ]] || fail "😀 shows $count times, not 4"
! grep -q $'\xEF\xBF\xBD\|?' "$scratch/text.screen" || fail "a character was cut"
# Stored as typed, in UTF-8; the old name stays byte for byte.
[[ $(records "$scratch/text.profile/playlists.tsv") == $'Old\t-\x90cout\x82s\n'"$name"$'\t-'"$id" ]] ||
  fail "playlists.tsv: $(od -c "$scratch/text.profile/playlists.tsv" | head)"
[[ $(records "$scratch/text.profile/library.tsv") == $'\x90cout\x82s\t1\n'"$id"$'\t1' ]] ||
  fail "library.tsv: $(od -c "$scratch/text.profile/library.tsv" | head)"

# A first Ctrl-C while the player waits for the next line: the session ends there, saved.
printf 'playlist new Kept\ntrack a length=1\nplaylist add Kept a\necho ready\n' >"$scratch/first.tt"
run first --ctrl-c-after ready
[[ $status -eq 130 ]] || fail "exit status $status, expected 130"
grep -qxF 'tunetrail-player: Ctrl-C after line 4; the script stops there' "$scratch/first.screen" ||
  fail "no message of the Ctrl-C"
[[ $(records "$scratch/first.profile/playlists.tsv") == $'Kept\t-a' ]] ||
  fail "playlists.tsv: $(cat "$scratch/first.profile/playlists.tsv")"
[[ ! -e $scratch/first.profile/player.lock ]] || fail "the lock file was left behind"
rm -rf "$scratch"
