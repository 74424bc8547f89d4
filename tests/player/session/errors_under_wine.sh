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

# run NAME SCRIPT [ARGS...]: the player on SCRIPT with a profile of its own (or $profile when it is
# set); standard error in $scratch/NAME.err (without the CR of each line end), the status in $status.
run() {
  local name=$1 script=$2
  shift 2
  printf '%s\n' "$script" >"$scratch/$name.tt"
  status=0
  bash "$wine_run" "$player" --profile "${profile:-$(windows "$scratch/$name.profile")}" "$@" "$(windows "$scratch/$name.tt")" \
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

# A module that imports a DLL found nowhere: a copy of the module whose import of shared.dll
# names absent.dll instead (the same length, so the import table stays whole). The player itself
# imports shared.dll, as a host does, so only such a module meets a DLL that is missing. Windows
# says only "module not found", as for a missing module.
mkdir -p "$scratch/alone"
LC_ALL=C perl -pe 's/shared\.dll/absent.dll/g' "$module" >"$scratch/alone/$(basename "$module")"
cmp -s "$module" "$scratch/alone/$(basename "$module")" && fail "the copy of the module imports what it did"
alone_module=$(windows "$scratch/alone/$(basename "$module")")
run missing-dll 'echo never' --module "$alone_module"
[[ $status -eq 1 ]] || fail "missing-dll: exit status $status"
expect_err missing-dll "tunetrail-player: $alone_module: open: Module not found. (error 126); absent.dll, imported by tunetrail.dll, is neither beside it nor on the search path"

# A module that is not there at all is only that.
run missing-module 'echo never' --module "$(windows "$scratch/none.dll")"
expect_err missing-module "tunetrail-player: $(windows "$scratch/none.dll"): open: Module not found. (error 126)"

# A script that cannot be read says why: in the system's words, or, for a name Windows cannot
# hold (which Wine reports as not found), that name's length.
script_status() {
  status=0
  bash "$wine_run" "$player" --profile "$(windows "$scratch/script.profile")" "$1" >/dev/null 2>"$scratch/script.raw" ||
    status=$?
  tr -d '\r' <"$scratch/script.raw" >"$scratch/script.err"
}
script_status "$(windows "$scratch/absent.tt")"
[[ $status -eq 1 ]] || fail "absent script: exit status $status"
expect_err script "tunetrail-player: $(windows "$scratch/absent.tt"): cannot read the script: File not found. (error 2)"
long_name=$(windows "$scratch/$(head -c 300 /dev/zero | tr '\0' n).tt")
script_status "$long_name"
expect_err script "tunetrail-player: $long_name: cannot read the script: the name \"nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn\"... is longer than the 255 characters Windows allows in a name"

# The component's own error, a failed system call, carries only a code: the page's template is
# missing from this copy of the module.
run no-template $'prefs open\necho after' --module "$(windows "$without_template")"
[[ $status -eq 1 ]] || fail "no-template: exit status $status"
expect_err no-template "1: prefs: Resource data not found. (error 1812)"

# A profile folder that cannot be created, in the system's words: under a file, in a folder
# nobody may write (/sys, even for root), with a name Windows cannot hold.
touch "$scratch/a-file"
profile=$(windows "$scratch/a-file/profile") run under-file 'echo never'
[[ $status -eq 1 ]] || fail "under-file: exit status $status"
expect_err under-file "tunetrail-player: $(windows "$scratch/a-file/profile"): create folder: Path not found. (error 3)"
if [[ -d /sys ]]; then
  profile='Z:\sys\tunetrail-profile' run unwritable 'echo never'
  expect_err unwritable 'tunetrail-player: Z:\sys\tunetrail-profile: create folder: Access denied. (error 5)'
else
  echo "errors_under_wine: no /sys here, so the folder nobody may write is not tried"
fi
long_profile=$(windows "$scratch/$(head -c 300 /dev/zero | tr '\0' p)/profile")
profile=$long_profile run long-profile 'echo never'
expect_err long-profile "tunetrail-player: $long_profile: create folder: the name \"pppppppppppppppppppppppppppppppppppppppp\"... is longer than the 255 characters Windows allows in a name"

# A lock file the system cannot open: a folder stands in its place.
mkdir -p "$scratch/lock.profile/player.lock"
run lock 'echo never'
[[ $status -eq 1 ]] || fail "lock: exit status $status"
expect_err lock "tunetrail-player: $(windows "$scratch/lock.profile/player.lock"): open: Access denied. (error 5)"
rm -rf "$scratch"
