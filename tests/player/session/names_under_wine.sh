#!/usr/bin/env bash
# The names the Windows build of tunetrail-player refuses for `export`, each before anything is
# written and with a message naming the path, also past the \\?\ prefix, where Windows itself
# refuses none of them; and the names it keeps: a path longer than MAX_PATH, names that merely
# begin like a device's, \\?\ paths to a folder that exists.
#
#   names_under_wine.sh WINE_RUN PLAYER.exe
set -euo pipefail
wine_run=$(realpath "$1")
player=$(realpath "$2")

source "$(dirname "$0")/../under_wine.sh"
mkdir -p "$scratch/work"

# A path longer than a message shows: the path loses its middle, the reason nothing.
# (In names of 109 characters, since a longer one is refused for its length.)
many_a=$(for _ in {1..10}; do printf '%s\\' "$(head -c 109 /dev/zero | tr '\0' a)"; done)
many_path="$many_a\\con.m3u"
# A name of 305 characters, past the 255 Windows allows.
many_n=$(head -c 305 /dev/zero | tr '\0' n)
kept=$scratch/kept
mkdir -p "$kept"
long_folder=$scratch/work/$(printf 'd%.0s' {1..120})/$(printf 'e%.0s' {1..120})
mkdir -p "$long_folder"
long_file=$(windows "$long_folder/list.m3u")
# Relative names are written in the working folder, which must stay empty but for the long one.
{
  printf 'playlist new H\ntrack a length=3 TITLE=Dusk\nplaylist add H a\n'
  printf 'export H %s\n' con.m3u NUL aux.m3u Com1.m3u lpt9.txt CONOUT\$ 'sub\prn\list.m3u' '"trail. "' trail. \
    'list.m3u:stream' 'a<b.m3u' 'a|b.m3u' 'what?.m3u' 'star*.m3u' $'"\xFF.m3u"' '""' "$many_path" \
    'COM¹' 'com².m3u8' 'LPT³.txt' "$many_n.m3u" "\\\\?\\$(windows "$kept")\\con.m3u" \
    "\\\\?\\$(windows "$kept")\\trail." "\\\\?\\$(windows "$scratch/profile")\\library.tsv" '\\.\COM1'
  printf 'export H %s\n' "$long_file" "$(windows "$kept")\\console.m3u8" "$(windows "$kept")\\com10.m3u8" \
    "\\\\?\\$(windows "$kept")\\prefixed.m3u" "\\\\?\\$long_file.m3u"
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
20: export: ${many_path:0:500}...${many_path: -500}: refused: the name "con.m3u" is a device on Windows, not a file
21: export: COM¹: refused: the name "COM¹" is a device on Windows, not a file
22: export: com².m3u8: refused: the name "com².m3u8" is a device on Windows, not a file
23: export: LPT³.txt: refused: the name "LPT³.txt" is a device on Windows, not a file
24: export: ${many_n}.m3u: refused: the name "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn"... is longer than the 255 characters Windows allows in a name
25: export: \\?\${kept}\con.m3u: refused: the name "con.m3u" is a device on Windows, not a file
26: export: \\?\${kept}\trail.: refused: the name "trail." ends in a dot, which Windows drops
27: export: \\?\${profile}\library.tsv: inside the profile folder, which only the player's save writes
28: export: \\.\COM1: refused: the path begins with \\.\, which names a device, not a file
TEXT
)
expected=${expected//'${many_n}'/$many_n}
expected=${expected//'${kept}'/$(windows "$kept")}
expected=${expected//'${profile}'/$(windows "$scratch/profile")}
expected=${expected//'${many_path:0:500}'/"${many_path:0:500}"}
expected=${expected//'${many_path: -500}'/"${many_path: -500}"}
[[ $(cat "$scratch/err") == "$expected" ]] || fail "standard error, against what was expected:
$(diff <(echo "$expected") "$scratch/err")"
# Nothing was written for any of them, not even a temporary file.
[[ $(cd "$scratch/work" && find . -mindepth 1 | sort) == "./$(basename "$(dirname "$long_folder")")"$'\n'"./${long_folder#"$scratch/work/"}"$'\n'"./${long_folder#"$scratch/work/"}/list.m3u"$'\n'"./${long_folder#"$scratch/work/"}/list.m3u.m3u" ]] ||
  fail "files written: $(cd "$scratch/work" && find . -mindepth 1)"
list=$'#EXTM3U\n#EXTINF:3,Dusk\na'
[[ $(tr -d '\r' <"$long_folder/list.m3u") == "$list" ]] || fail "the long path's list: $(cat "$long_folder/list.m3u")"
[[ $(tr -d '\r' <"$long_folder/list.m3u.m3u") == "$list" ]] || fail "the long \\\\?\\ path's list: $(cat "$long_folder/list.m3u.m3u")"
[[ $(cd "$kept" && find . -mindepth 1 | sort | tr '\n' ' ') == './com10.m3u8 ./console.m3u8 ./prefixed.m3u ' ]] ||
  fail "files kept: $(cd "$kept" && find . -mindepth 1)"
for file in "$kept"/*; do
  [[ $(tr -d '\r' <"$file") == "$list" ]] || fail "$file: $(cat "$file")"
done

# The other way round: a profile named in the \\?\ form, an export into it in the plain form.
prefixed_profile="\\\\?\\$(windows "$scratch/prefixed-profile")"
printf 'playlist new H\nexport H %s\n' "$(windows "$scratch/prefixed-profile")\\list.m3u" >"$scratch/into.tt"
status=0
bash "$wine_run" "$player" --profile "$prefixed_profile" "$(windows "$scratch/into.tt")" >/dev/null 2>"$scratch/into.raw" ||
  status=$?
[[ $status -eq 1 ]] || fail "into the profile: exit status $status"
[[ $(tr -d '\r' <"$scratch/into.raw") == "2: export: $(windows "$scratch/prefixed-profile")\\list.m3u: inside the profile folder, which only the player's save writes" ]] ||
  fail "into the profile: $(cat "$scratch/into.raw")"
[[ ! -e $scratch/prefixed-profile/list.m3u ]] || fail "into the profile: the list was written"
rm -rf "$scratch"
