#!/bin/bash
# Runs Qt test functions as an unprivileged user, since root ignores file
# permissions. As root the binary is copied where nobody can run it and run as
# nobody; otherwise it runs as it is. A skipped case is a failure here.
# Usage: run_unprivileged.sh TEST_BINARY FUNCTION...
set -u
readonly skip=77
binary=${1:?usage: run_unprivileged.sh TEST_BINARY FUNCTION...}
shift

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ "$(id -u)" -eq 0 ]; then
    if ! command -v setpriv >/dev/null || ! id nobody >/dev/null 2>&1; then
        echo "SKIP: need setpriv and a user nobody to drop root"
        exit $skip
    fi
    cp "$binary" "$work/"
    mkdir -m 0700 "$work/runtime"
    chown -R nobody "$work"
    chmod 0755 "$work"
    user=nobody
    run=(setpriv --reuid=nobody --regid="$(id -gn nobody)" --clear-groups --
         env HOME="$work" TMPDIR="$work" XDG_RUNTIME_DIR="$work/runtime" "$work/$(basename "$binary")")
else
    user=$(id -un)
    run=("$binary")
fi
echo "running $* as $user"

"${run[@]}" "$@" 2>&1 | tee "$work/log"
status=${PIPESTATUS[0]}
[ "$status" -eq 0 ] || exit "$status"
if ! grep -Eq '^Totals: [1-9][0-9]* passed, 0 failed, 0 skipped' "$work/log"; then
    echo "FAIL: not every case ran and passed as $user"
    exit 1
fi
