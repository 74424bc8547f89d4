#!/usr/bin/env bash
# The Windows build of tunetrail-player at a console of its own (console_driver makes it, types
# the script and reads the screen back): a name outside every code page is typed, stored and
# shown as the user wrote it, and a name stored earlier in a code page shows its bytes escaped.
#
#   console_under_wine.sh WINE_RUN CONSOLE_DRIVER.exe PLAYER.exe SCRATCH_FOLDER
set -euo pipefail
wine_run=$1
driver=$2
player=$3
scratch=$4

rm -rf "$scratch"
mkdir -p "$scratch/profile"
windows() { echo "Z:${1//\//\\}"; }
fail() {
  echo "console_under_wine: $*" >&2
  echo "--- screen:" >&2
  cat "$scratch/screen" >&2 || true
  exit 1
}

# A track whose ID a console in code page 850 stored before the player read UTF-16:
# "\x90cout\x82s" is "Écoutés" in that code page.
printf 'Old\t-\x90cout\x82s\n' >"$scratch/profile/playlists.tsv"
printf '\x90cout\x82s\t1\n' >"$scratch/profile/library.tsv"
name='Écoutés 播放'
# Longer than the writer's buffer of 4096 bytes, and odd: a 2-byte ß is cut at its end.
long=a$(printf 'ß%.0s' {1..2100})
id='播放'
cat >"$scratch/input" <<SCRIPT
playlist new "$name"
track $id length=1
playlist add "$name" $id
show "$name"
show Old
echo "😀 $name"
echo $long
SCRIPT

status=0
bash "$wine_run" "$driver" --end "$(windows "$scratch/input")" "$(windows "$scratch/screen")" \
  "$player" --profile "$(windows "$scratch/profile")" || status=$?
[[ $status -eq 0 ]] || fail "exit status $status"

# What was typed, echoed by the console as the player read it, and what the player wrote.
for line in "playlist new \"$name\"" "0       $id" "😀 $name" '0       \x90cout\x82s'; do
  grep -qxF -- "$line" "$scratch/screen" || fail "the screen has no line: $line"
done
# The long line as typed (echoed by the console) and as written: every ß whole, none turned into
# U+FFFD or "?".
[[ $(grep -o 'ß' "$scratch/screen" | wc -l) -eq 4200 ]] || fail "the long line's ß: $(grep -o 'ß' "$scratch/screen" | wc -l) of 4200"
! grep -q $'\xEF\xBF\xBD\|?' "$scratch/screen" || fail "a character was cut"
# Stored as typed, in UTF-8; the old name stays byte for byte.
[[ $(cat "$scratch/profile/playlists.tsv") == $'Old\t-\x90cout\x82s\n'"$name"$'\t-'"$id" ]] ||
  fail "playlists.tsv: $(od -c "$scratch/profile/playlists.tsv" | head)"
[[ $(cat "$scratch/profile/library.tsv") == $'\x90cout\x82s\t1\n'"$id"$'\t1' ]] ||
  fail "library.tsv: $(od -c "$scratch/profile/library.tsv" | head)"
rm -rf "$scratch"
