#!/bin/bash
# Saves onto a real full disk: a 64 KiB tmpfs in a private user and mount
# namespace (no root needed). A save must fail with the system's reason and
# leave the old file and the folder as they were.
# Usage: full_disk_test.sh SAVE_PROBE
set -u
readonly skip=77

if [ "${1:-}" != --inside ]; then
    probe=${1:?usage: full_disk_test.sh SAVE_PROBE}
    if ! why=$(unshare -rm true 2>&1); then
        echo "SKIP: no user and mount namespace here (unshare -rm: $why)"
        exit $skip
    fi
    exec unshare -rm bash "$0" --inside "$probe"
fi
probe=$2

export LC_ALL=C
disk=$(mktemp -d)
trap 'umount "$disk" 2>/dev/null; rmdir "$disk"' EXIT
if ! why=$(mount -t tmpfs -o size=64k,mode=0755 zq-full "$disk" 2>&1); then
    echo "SKIP: cannot mount a tmpfs in the namespace: $why"
    exit $skip
fi

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

old="$disk/c1a0.zq"
printf 'old content\r\nkept on failure\r\n' >"$old"
cp "$old" "$disk/.expected"
cat /dev/zero >"$disk/filler" 2>/dev/null
truncate -s -8K "$disk/filler"
before=$(cd "$disk" && ls -A)
echo "free on the disk: $(($(stat -f -c '%a * %S' "$disk"))) bytes"

# 12 KiB fits in one write that the disk takes only in part; 1 MiB fails in the
# first piece's write.
for units in 12288 1048576; do
    reason=$("$probe" "$old" "$units")
    status=$?
    [ $status -eq 1 ] || fail "$units units: exit status $status, expected 1 (reason: '$reason')"
    [ "$reason" = "No space left on device" ] || fail "$units units: reason '$reason'"
    cmp -s "$old" "$disk/.expected" || fail "$units units: the old file changed"
    after=$(cd "$disk" && ls -A)
    [ "$after" = "$before" ] || fail "$units units: the folder now holds: $after"
done

# With room enough the same save succeeds: the failures above were the disk's.
reason=$("$probe" "$old" 2048) || fail "2048 units did not fit: $reason"
[ "$(stat -c %s "$old")" = 2048 ] || fail "2048 units: the file has $(stat -c %s "$old") bytes"

[ $failures -eq 0 ] && echo "PASS: full disk refused every save cleanly"
[ $failures -eq 0 ]
