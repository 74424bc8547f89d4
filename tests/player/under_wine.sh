# Sourced by the tests that run the Windows build of tunetrail-player under Wine
# (tests/player/*/*_under_wine.sh), once $scratch is set: a fresh scratch folder, a path in
# Wine's form, and the failure report, with what show_on_failure prints if the test defines it.
rm -rf "$scratch"
mkdir -p "$scratch"

# A Unix path as the Windows program names it.
windows() { echo "Z:${1//\//\\}"; }

fail() {
  echo "$(basename "$0" .sh): $*" >&2
  if declare -F show_on_failure >/dev/null; then
    show_on_failure >&2
  fi
  exit 1
}
