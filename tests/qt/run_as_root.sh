#!/bin/bash
# Runs the Qt test cases that only root can run (they make files of other
# users and set the kernel's guards). Not as root, it runs nothing and exits
# 77, which ctest shows as skipped; tools/test then runs it through sudo. A
# case skipped inside is a failure here.
# Usage: run_as_root.sh TEST_BINARY ARGUMENT...
set -u
readonly skip=77
binary=${1:?usage: run_as_root.sh TEST_BINARY ARGUMENT...}
shift

if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: these cases need root (tools/test runs them through sudo)"
    exit $skip
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
"$binary" "$@" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
[ "$status" -eq 0 ] || exit "$status"
if ! grep -Eq '^Totals: [1-9][0-9]* passed, 0 failed, 0 skipped' "$log"; then
    echo "FAIL: not every case ran and passed as root"
    exit 1
fi
