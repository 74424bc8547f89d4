#!/usr/bin/env bash
# The names the Windows build of tunetrail-player refuses for `export`, each before anything is
# written and with a message naming the path; and a path longer than MAX_PATH, which works.
#
#   names_under_wine.sh WINE_RUN PLAYER.exe
set -euo pipefail
wine_run=$(realpath "$1")
player=$(realpath "$2")

source "$(dirname "$0")/../under_wine.sh"
mkdir -p "$scratch/work"

# A path longer than a message shows: the path loses its middle, the reason nothing.
many_a=$(head -c 1100 /dev/zero | tr '\0' a)
long_folder=$scratch/work/$(printf 'd%.0s' {1..120})/$(printf 'e%.0s' {1..120})
mkdir -p "$long_folder"
long_file=$(windows "$long_folder/list.m3u")
# Relative names are written in the working folder, which must stay empty but for the long one.
{
  printf 'playlist new H\ntrack a length=3 TITLE=Dusk\nplaylist add H a\n'
  printf 'export H %s\n' con.m3u NUL aux.m3u Com1.m3u lpt9.txt CONOUT\$ 'sub\prn\list.m3u' '"trail. "' trail. \
    'list.m3u:stream' 'a<b.m3u' 'a|b.m3u' 'what?.m3u' 'star*.m3u' $'"\xFF.m3u"' '""' "$many_a\\con.m3u"
  printf 'export H %s\n' "$long_file"
} >"$scratch/names.tt"

status=0
(cd "$scratch/work" && bash "$wine_run" "$player" --profile "$(windows "$scratch/profile")" \
  "$(windows "$scratch/names.tt")" >"$scratch/out" 2>"$scratch/err.raw") || status=$?
tr -d '\r' <"$scratch/err.raw" >"$scratch/err"
[[ $status -eq 1 ]] || fail "exit status $status"

expected=$(cat <<'TEXT'
4: export: con.m3u: refused: the name "con.m3u" is a device on Windows, not a file
5: export: NUL: refused: the name "NUL" is a device on Windows, not a file
6: export: aux.m3u: refused: the name "aux.m3u" is a device on Windows, not a file
7: export: Com1.m3u: refused: the name "Com1.m3u" is a device on Windows, not a file
8: export: lpt9.txt: refused: the name "lpt9.txt" is a device on Windows, not a file
9: export: CONOUT$: refused: the name "CONOUT$" is a device on Windows, not a file
10: export: sub\prn\list.m3u: refused: the name "prn" is a device on Windows, not a file
11: export: trail. : refused: the name "trail. " ends in a space, which Windows drops
12: export: trail.: refused: the name "trail." ends in a dot, which Windows drops
13: export: list.m3u:stream: refused: the name "list.m3u:stream" holds ":", which Windows takes for a stream of another file
14: export: a<b.m3u: refused: the name "a<b.m3u" holds "<", which Windows refuses in names
15: export: a|b.m3u: refused: the name "a|b.m3u" holds "|", which Windows refuses in names
16: export: what?.m3u: refused: the name "what?.m3u" holds "?", which Windows refuses in names
17: export: star*.m3u: refused: the name "star*.m3u" holds "*", which Windows refuses in names
18: export: \xFF.m3u: refused: the path is not UTF-8, so it names no Windows file
19: export: : refused: an empty path names no file
20: export: ${many_a:0:500}...${many_a:0:492}\con.m3u: refused: the name "con.m3u" is a device on Windows, not a file
TEXT
)
expected=${expected//'${many_a:0:500}'/${many_a:0:500}}
expected=${expected//'${many_a:0:492}'/${many_a:0:492}}
[[ $(cat "$scratch/err") == "$expected" ]] || fail "standard error:
$(cat "$scratch/err")"
# Nothing was written for any of them, not even a temporary file.
[[ $(cd "$scratch/work" && find . -mindepth 1 | sort) == "./$(basename "$(dirname "$long_folder")")"$'\n'"./${long_folder#"$scratch/work/"}"$'\n'"./${long_folder#"$scratch/work/"}/list.m3u" ]] ||
  fail "files written: $(cd "$scratch/work" && find . -mindepth 1)"
[[ $(tr -d '\r' <"$long_folder/list.m3u") == $'#EXTM3U\n#EXTINF:3,Dusk\na' ]] || fail "the long path's list: $(cat "$long_folder/list.m3u")"
rm -rf "$scratch"
