#!/bin/bash
# Saves onto a real full disk: a 64 KiB tmpfs in a private user and mount
# namespace (no root needed). A save must fail with the system's reason and
# leave the old file and the folder as they were, whether it replaces the file
# or writes over it in place. A disk with room but no free inode still takes
# a save, written in place.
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
inodes=$(mktemp -d)
state=$(mktemp -d)
# The state folder is made only inside the home.
export HOME=$state XDG_STATE_HOME=$state
trap 'umount "$disk" "$inodes" 2>/dev/null; rmdir "$disk" "$inodes"; rm -rf "$state"' EXIT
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

# 16 KiB fits in one write that the disk takes only in part, and does not fit
# in place either; 1 MiB fails in the first piece's write.
for units in 16384 1048576; do
    reason=$("$probe" "$old" "$units")
    status=$?
    [ $status -eq 1 ] || fail "$units units: exit status $status, expected 1 (reason: '$reason')"
    [ "$reason" = "No space left on device" ] || fail "$units units: reason '$reason'"
    cmp -s "$old" "$disk/.expected" || fail "$units units: the old file changed"
    after=$(cd "$disk" && ls -A)
    [ "$after" = "$before" ] || fail "$units units: the folder now holds: $after"
done

# A second name makes the save write in place: the room for the new text is
# asked for before a byte of the old file changes.
ln "$old" "$disk/other.zq"
before=$(cd "$disk" && ls -A)
reason=$("$probe" "$old" 1048576)
status=$?
[ $status -eq 1 ] || fail "in place: exit status $status, expected 1 (reason: '$reason')"
[ "$reason" = "No space left on device" ] || fail "in place: reason '$reason'"
cmp -s "$old" "$disk/.expected" && cmp -s "$disk/other.zq" "$disk/.expected" || fail "in place: the old file changed"
[ "$(cd "$disk" && ls -A)" = "$before" ] || fail "in place: the folder now holds: $(cd "$disk" && ls -A)"
rm "$disk/other.zq"

# With room enough the same save succeeds: the failures above were the disk's.
reason=$("$probe" "$old" 2048) || fail "2048 units did not fit: $reason"
[ "$(stat -c %s "$old")" = 2048 ] || fail "2048 units: the file has $(stat -c %s "$old") bytes"

# Room for the new text over the old one but not for a second file: written
# in place, its copy of the old text in the state folder.
rm "$disk/filler"
head -c 12288 /dev/zero | tr '\0' o >"$old"
cat /dev/zero >"$disk/filler" 2>/dev/null
truncate -s -4K "$disk/filler"
before=$(cd "$disk" && ls -A)
reason=$("$probe" "$old" 10240) || fail "over the old text: not saved: $reason"
[ "$(stat -c %s "$old")" = 10240 ] || fail "over the old text: the file has $(stat -c %s "$old") bytes"
[ "$(cd "$disk" && ls -A)" = "$before" ] || fail "over the old text: the folder now holds: $(cd "$disk" && ls -A)"

# No inode left for a new file: the save writes in place, its copy of the old
# text in the state folder, and leaves nothing behind.
if why=$(mount -t tmpfs -o size=1m,nr_inodes=8,mode=0755 zq-inodes "$inodes" 2>&1); then
    printf 'old content\r\n' >"$inodes/c1a0.zq"
    for n in $(seq 20); do : 2>/dev/null >"$inodes/filler$n" || break; done
    before=$(cd "$inodes" && ls -A)
    reason=$("$probe" "$inodes/c1a0.zq" 4096) || fail "no free inode: not saved: $reason"
    [ "$(stat -c %s "$inodes/c1a0.zq")" = 4096 ] || fail "no free inode: the file has $(stat -c %s "$inodes/c1a0.zq") bytes"
    [ "$(cd "$inodes" && ls -A)" = "$before" ] || fail "no free inode: the folder now holds: $(cd "$inodes" && ls -A)"
    [ -z "$(ls -A "$state/zq-file-creator")" ] || fail "no free inode: left in the state folder: $(ls -A "$state/zq-file-creator")"
else
    fail "cannot mount a tmpfs with few inodes: $why"
fi

# A sparse file takes few blocks for its size: the ones it lacks for the new
# text are asked for before a byte changes.
sparse=$(mktemp -d)
if why=$(mount -t tmpfs -o size=2m,mode=0755 zq-sparse "$sparse" 2>&1); then
    truncate -s 8M "$sparse/c1a0.zq"
    ln "$sparse/c1a0.zq" "$sparse/other.zq"
    reason=$("$probe" "$sparse/c1a0.zq" 3145728)
    [ "$reason" = "No space left on device" ] || fail "sparse: said '$reason'"
    [ "$(stat -c %s "$sparse/c1a0.zq")" = 8388608 ] && [ "$(du -k "$sparse/c1a0.zq" | cut -f1)" = 0 ] \
        || fail "sparse: the file changed: $(stat -c '%s bytes, %b blocks' "$sparse/c1a0.zq")"
    umount "$sparse"
else
    fail "cannot mount a tmpfs: $why"
fi
rmdir "$sparse"
rm -rf "${state:?}"/zq-file-creator/*

# ramfs tells no size at all (no blocks, none free) and has no fallocate: a
# file that grows in place there is written, not taken for a full disk.
ram=$(mktemp -d)
if why=$(mount -t ramfs zq-ram "$ram" 2>&1); then
    printf 'old content\r\n' >"$ram/c1a0.zq"
    ln "$ram/c1a0.zq" "$ram/other.zq"
    reason=$("$probe" "$ram/c1a0.zq" 65536) || fail "ramfs: not saved: $reason"
    [ "$(stat -c %s "$ram/other.zq")" = 65536 ] || fail "ramfs: the file has $(stat -c %s "$ram/other.zq") bytes"
    umount "$ram"
else
    fail "cannot mount a ramfs: $why"
fi
rmdir "$ram"

[ $failures -eq 0 ] && echo "PASS: full disk refused every save cleanly"
[ $failures -eq 0 ]
