#!/usr/bin/env bash
# The packaged systemd user units (vantrel-watch.service and .timer): the service starts the packaged program,
# and systemd-analyze finds nothing wrong with either once ExecStart names a program that exists (this build's).
#   units_test.sh PACKAGING_DIR VANTREL_CLI
# Exit 0: all good; 1: a check failed; 77: systemd-analyze is not installed.
set -euo pipefail
packaging=$1
cli=$2

if ! command -v systemd-analyze >/dev/null; then
    echo "SKIPPED: systemd-analyze is not installed"
    exit 77
fi
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-units.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

service="$packaging/vantrel-watch.service"
timer="$packaging/vantrel-watch.timer"
[ "$(grep '^ExecStart=' "$service")" = "ExecStart=/usr/bin/vantrel-cli watch run --due" ] ||
    fail "the service starts $(grep '^ExecStart=' "$service")"
grep -qx 'OnCalendar=hourly' "$timer" || fail "the timer is not hourly"
grep -qx 'Persistent=true' "$timer" || fail "the timer does not catch up on runs missed while the machine was off"
grep -qx 'WantedBy=timers.target' "$timer" || fail "enabling the timer would start it at no login"

# systemd-analyze needs a runtime folder of the user's own (0700) to start its manager; the manual page the
# units name is installed with the package, not here (--man=no).
mkdir -m 0700 "$tmp/runtime"
mkdir "$tmp/units"
sed "s|^ExecStart=/usr/bin/vantrel-cli |ExecStart=$cli |" "$service" >"$tmp/units/vantrel-watch.service"
cp "$timer" "$tmp/units/vantrel-watch.timer"
if ! report=$(XDG_RUNTIME_DIR="$tmp/runtime" systemd-analyze verify --user --man=no "$tmp/units/vantrel-watch.service" \
    "$tmp/units/vantrel-watch.timer" 2>&1); then
    fail "systemd-analyze verify: $report"
elif [ -n "$report" ]; then
    fail "systemd-analyze verify warns: $report"
fi

[ "$failures" -eq 0 ] || exit 1
echo "the packaged units are sound"
