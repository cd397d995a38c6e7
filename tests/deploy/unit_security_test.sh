#!/usr/bin/env bash
# The unit's sandbox, as systemd rates it: `systemd-analyze security` reads the unit file
# (--offline, so no systemd needs to run here) and gives it an exposure from 0 (locked
# down) to 10. The unit must stay at 2.0 or below, so that a setting dropped or loosened
# by mistake shows. Skipped (77) where systemd-analyze is missing or predates --offline
# (systemd 250).
#   unit_security_test.sh UNIT_FILE
set -euo pipefail
unit=$1
fail() { echo "unit_security_test: $*" >&2; exit 1; }
limit=2.0

command -v systemd-analyze >/dev/null || { echo "unit_security_test: no systemd-analyze"; exit 77; }
systemd-analyze --help | grep -q -- '--offline' ||
  { echo "unit_security_test: systemd-analyze has no --offline"; exit 77; }

# The unit is read under the name it is installed with.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$unit" "$work/ludora.service"
report=$(cd "$work" && systemd-analyze security --offline=yes ludora.service 2>&1) ||
  fail "systemd-analyze security failed: $report"
exposure=$(sed -n 's/.*Overall exposure level for ludora\.service: \([0-9.]*\).*/\1/p' <<<"$report")
[ -n "$exposure" ] || fail "no exposure level in: $report"
if awk -v e="$exposure" -v l="$limit" 'BEGIN { exit !(e > l) }'; then
  # What still counts against it, for whoever must bring it down again.
  grep '✗' <<<"$report" >&2 || true
  fail "exposure $exposure is above $limit"
fi
echo "unit_security_test: ok (exposure $exposure)"
