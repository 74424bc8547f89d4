# Sourced by the tests that run the Windows build of tunetrail-player under Wine
# (tests/player/*/*_under_wine.sh), once $player is set: a scratch folder of the run's own under
# the system's temporary folder ($scratch, removed by the test when it passes, kept for a look
# when it fails), a path in Wine's form, the failure report (with what show_on_failure prints if
# the test defines it) and the player's process.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tunetrail-$(basename "$0" .sh).XXXXXX")

# The records of a profile file, without the line that marks it whole ("=tunetrail-profile ...").
records() { LC_ALL=C grep -a -v '^=tunetrail-profile' "$1" || true; }

# A Unix path as the Windows program names it.
windows() { echo "Z:${1//\//\\}"; }

fail() {
  echo "$(basename "$0" .sh): $*" >&2
  if declare -F show_on_failure >/dev/null; then
    show_on_failure >&2
  fi
  echo "(the run's files are kept in $scratch)" >&2
  exit 1
}

# find_player PID: the process at or under PID that runs $player, the Windows process itself:
# wine-run execs Wine, which becomes the program (so no other test's player of the same name is
# met). Its descendants are searched in case Wine ever forks instead.
find_player() {
  if [[ $(tr '\0' ' ' <"/proc/$1/cmdline" 2>/dev/null) == "$player "* ]]; then
    echo "$1"
    return
  fi
  local child
  for child in $(pgrep -P "$1"); do
    find_player "$child"
  done
}
