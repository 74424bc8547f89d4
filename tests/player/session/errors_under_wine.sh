#!/usr/bin/env bash
# Windows errors as the Windows build of tunetrail-player prints them: in words, the number
# after them, and for a module that a missing DLL keeps from loading, the name of that DLL.
#
#   errors_under_wine.sh WINE_RUN PLAYER.exe MODULE.dll MODULE_WITHOUT_TEMPLATE.dll
set -euo pipefail
wine_run=$1
player=$2
module=$3
without_template=$4

source "$(dirname "$0")/../under_wine.sh"

# run NAME SCRIPT [ARGS...]: the player on SCRIPT with a profile of its own; standard error in
# $scratch/NAME.err (without the CR of each line end), the status in $status.
run() {
  local name=$1 script=$2
  shift 2
  printf '%s\n' "$script" >"$scratch/$name.tt"
  status=0
  bash "$wine_run" "$player" --profile "$(windows "$scratch/$name.profile")" "$@" "$(windows "$scratch/$name.tt")" \
    >"$scratch/$name.out" 2>"$scratch/$name.raw" || status=$?
  tr -d '\r' <"$scratch/$name.raw" >"$scratch/$name.err"
}
expect_err() {
  local name=$1 expected=$2
  [[ $(cat "$scratch/$name.err") == "$expected" ]] || fail "$name: standard error is
$(cat "$scratch/$name.err")
expected
$expected"
}

# The player and the module copied without shared.dll, the stand-in host's library the module
# imports: Windows says only "module not found", as for a missing module.
mkdir -p "$scratch/alone"
cp "$player" "$module" "$(dirname "$player")"/lib*.dll "$scratch/alone/"
[[ ! -e $scratch/alone/shared.dll ]] || fail "shared.dll was copied"
alone_module=$(windows "$scratch/alone/$(basename "$module")")
player_in_place=$player
player=$scratch/alone/$(basename "$player")
run missing-dll 'echo never'
player=$player_in_place
[[ $status -eq 1 ]] || fail "missing-dll: exit status $status"
expect_err missing-dll "tunetrail-player: $alone_module: open: Module not found. (error 126); shared.dll, imported by tunetrail.dll, is neither beside it nor on the search path"

# A module that is not there at all is only that.
run missing-module 'echo never' --module "$(windows "$scratch/none.dll")"
expect_err missing-module "tunetrail-player: $(windows "$scratch/none.dll"): open: Module not found. (error 126)"

# The component's own error, a failed system call, carries only a code: the page's template is
# missing from this copy of the module.
run no-template $'prefs open\necho after' --module "$(windows "$without_template")"
[[ $status -eq 1 ]] || fail "no-template: exit status $status"
expect_err no-template "1: prefs: Resource data not found. (error 1812)"

# A lock file the system cannot open: a folder stands in its place.
mkdir -p "$scratch/lock.profile/player.lock"
run lock 'echo never'
[[ $status -eq 1 ]] || fail "lock: exit status $status"
expect_err lock "tunetrail-player: $(windows "$scratch/lock.profile/player.lock"): open: Access denied. (error 5)"
rm -rf "$scratch"
