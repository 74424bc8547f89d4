#!/usr/bin/env bash
# The Windows zip as a user gets it (`make dist`): built by CPack from this build, unpacked under
# the temporary folder, away from the build tree, it holds the player, the module, the shared
# library, the runtime DLLs, the examples and the README, and nothing else; and the player runs
# the first example from there in a Wine prefix made for this test, with no WINEPATH, so that
# every DLL it needs must come from the zip.
#
#   dist_zip_under_wine.sh WINE_RUN CPACK CPACK_CONFIG EXPECTED_OUT VERSION
set -euo pipefail
wine_run=$(realpath "$1")
cpack=$2
config=$3
expected_out=$4
version=$5
player=tunetrail-player.exe

fresh_prefix=
show_on_failure() {
  [[ -f $scratch/err ]] && { echo "--- standard error:"; cat "$scratch/err"; }
  return 0
}
source "$(dirname "$0")/../under_wine.sh"
# The prefix's own server goes with the test; the build's prefix and its server are left alone.
end_server() {
  if [[ -n $fresh_prefix && -d $fresh_prefix ]]; then
    WINEPREFIX=$fresh_prefix wineserver -k >/dev/null 2>&1 || true
  fi
}
trap end_server EXIT

"$cpack" -G ZIP --config "$config" -B "$scratch/pack" >"$scratch/cpack.log" 2>&1 || fail "cpack: $(cat "$scratch/cpack.log")"
name=tunetrail-$version-win32
zip=$scratch/pack/$name.zip
[[ -f $zip ]] || fail "no $name.zip: $(ls "$scratch/pack")"
mkdir "$scratch/unpacked"
(cd "$scratch/unpacked" && cmake -E tar xf "$zip") || fail "the zip does not unpack"

folder=$scratch/unpacked/$name
listing=$(cd "$folder" && find . -type f | sort)
expected_listing=$(cat <<'LIST'
./README.txt
./examples/README.md
./examples/one-event.tt
./examples/real-files.tt
./libgcc_s_dw2-1.dll
./libstdc++-6.dll
./libwinpthread-1.dll
./shared.dll
./tunetrail-player.exe
./tunetrail.dll
LIST
)
[[ $listing == "$expected_listing" ]] || fail "the zip holds:
$listing"
# The README says what is there, where the DLL loads, and what it is not; in Windows' line ends.
for words in "shared.dll included here" "not a drop-in component for the real foobar2000" "Tunetrail $version"; do
  tr -d '\r' <"$folder/README.txt" | tr '\n' ' ' | grep -qF "$words" || fail "README.txt does not say: $words"
done
grep -q $'\r$' "$folder/README.txt" || fail "README.txt has Unix line ends"

fresh_prefix=$scratch/wineprefix
export WINEPREFIX=$fresh_prefix
unset WINEPATH
bash "$wine_run" --init || fail "the new prefix was not made"
status=0
(cd "$folder" && bash "$wine_run" "$folder/$player" --profile "$(windows "$scratch/profile")" 'examples\one-event.tt' \
  >"$scratch/out.raw" 2>"$scratch/err") || status=$?
[[ $status -eq 0 ]] || fail "exit status $status"
tr -d '\r' <"$scratch/out.raw" >"$scratch/out"
sed 's/@MODULE_FILE@/tunetrail.dll/g' "$expected_out" >"$scratch/expected"
diff "$scratch/expected" "$scratch/out" >"$scratch/diff" || fail "standard output differs from $expected_out:
$(head -20 "$scratch/diff")"
[[ ! -s $scratch/err ]] || fail "standard error is not empty"
end_server
rm -rf "$scratch"
