#!/bin/sh
# Checks the shipped systemd units and polkit policy with the system's own tools:
#   verify_units.sh SOURCE_DIR
# Exits 77 (skipped) when a tool is missing.
set -eu
src="$1"
command -v systemd-analyze >/dev/null 2>&1 || { echo "systemd-analyze is missing"; exit 77; }
command -v xmllint >/dev/null 2>&1 || { echo "xmllint is missing"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime" "$work/units"

# The agent does not need to exist for its units to be checked: a program that does stands in.
sed 's|@TIDEMARK_AGENT_PATH@|/bin/true|' "$src/packaging/systemd/tidemark-agent.service.in" \
  >"$work/units/tidemark-agent.service"
cp "$src/packaging/systemd/tidemark-agent.path" "$work/units/"
sed 's|@TIDEMARK_DAEMON_PATH@|/bin/true|' "$src/packaging/systemd/tidemark-daemon.service.in" \
  >"$work/units/tidemark-daemon.service"

check() {
  if ! "$@" >"$work/out" 2>&1 || [ -s "$work/out" ]; then
    echo "FAILED: $*"
    cat "$work/out"
    exit 1
  fi
}
cd "$work/units"
check env XDG_RUNTIME_DIR="$work/runtime" systemd-analyze verify --user \
  ./tidemark-agent.path ./tidemark-agent.service
check systemd-analyze verify ./tidemark-daemon.service

# The path unit watches the file the daemon touches for the user (run/tidemark/agent/<uid>).
grep -qx 'PathChanged=/run/tidemark/agent/%U' tidemark-agent.path ||
  { echo "the path unit watches another file than the daemon touches"; exit 1; }

check xmllint --noout --nonet "$src/packaging/polkit/com.norvane.tidemark.policy"
grep -q '<action id="com.norvane.tidemark.rootscriptrightspreauth">' \
  "$src/packaging/polkit/com.norvane.tidemark.policy"
grep -q '<allow_active>auth_admin_keep</allow_active>' \
  "$src/packaging/polkit/com.norvane.tidemark.policy"
echo "units and policy verified"
