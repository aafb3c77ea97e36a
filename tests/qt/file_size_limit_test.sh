#!/bin/bash
# Saves past a file size limit (ulimit -f): the write that crosses it must
# fail like any other, with the system's reason, and neither end the program
# (SIGXFSZ) nor touch the old file.
# Usage: file_size_limit_test.sh SAVE_PROBE
set -u
probe=${1:?usage: file_size_limit_test.sh SAVE_PROBE}
export LC_ALL=C
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

old="$dir/c1a0.zq"
printf 'old content\r\nkept on failure\r\n' >"$old"
cp "$old" "$dir/.expected"
before=$(cd "$dir" && ls -A)

# 16 KiB may be written; the text is 1 MiB.
reason=$(ulimit -f 16 && exec "$probe" "$old" 1048576)
status=$?
[ $status -eq 1 ] || fail "exit status $status, expected 1 (153 is death by SIGXFSZ); reason: '$reason'"
[ "$reason" = "File too large" ] || fail "reason '$reason'"
cmp -s "$old" "$dir/.expected" || fail "the old file changed"
after=$(cd "$dir" && ls -A)
[ "$after" = "$before" ] || fail "the folder now holds: $after"

# Within the limit the same save succeeds.
reason=$(ulimit -f 16 && exec "$probe" "$old" 4096) || fail "4096 units within the limit: $reason"
[ "$(stat -c %s "$old")" = 4096 ] || fail "4096 units: the file has $(stat -c %s "$old") bytes"

[ $failures -eq 0 ] && echo "PASS: a save past the file size limit failed cleanly"
[ $failures -eq 0 ]
