#!/bin/bash
# Saves on filesystems with ways of their own: XFS, whose files carry a
# project ID their owner sets (as root alone, on a loop device), and, mounted
# in a private user and mount namespace, overlayfs, which copies a file of
# its lower layer up at its first open for writing (a hard-linked one to a
# new inode).
# Usage: filesystems_test.sh SAVE_PROBE
set -u
readonly skip=77

if [ "${1:-}" != --inside ]; then
    probe=${1:?usage: filesystems_test.sh SAVE_PROBE}
    if [ "$(id -u)" -ne 0 ]; then
        echo "not root: XFS not tried"
    elif ! command -v mkfs.xfs >/dev/null; then
        echo "FAIL: no mkfs.xfs (xfsprogs)"
        exit 1
    else
        xfs=$(mktemp -d)
        truncate -s 300M "$xfs.img"
        mkfs.xfs -q "$xfs.img" || { rm -rf "$xfs" "$xfs.img"; exit 1; }
        # A minimal root may have no loop device.
        if why=$(mount -o loop "$xfs.img" "$xfs" 2>&1); then
            printf 'old content\r\n' >"$xfs/c1a0.zq"
            xfs_io -c 'chproj 42' "$xfs/c1a0.zq"
            reason=$(XDG_STATE_HOME=$xfs/state "$probe" "$xfs/c1a0.zq" 100) || echo "FAIL: XFS: not saved: $reason"
            project=$(xfs_io -c lsproj "$xfs/c1a0.zq")
            umount "$xfs"
            rm -rf "$xfs" "$xfs.img"
            [ "$project" = "projid = 42" ] || { echo "FAIL: XFS: the project ID is lost: $project"; exit 1; }
        else
            rm -rf "$xfs" "$xfs.img"
            echo "XFS not tried: cannot mount a loop image: $why"
        fi
    fi
    if ! why=$(unshare -rm true 2>&1); then
        echo "SKIP: no user and mount namespace here (unshare -rm: $why)"
        exit $skip
    fi
    exec unshare -rm bash "$0" --inside "$probe"
fi
probe=$2

export LC_ALL=C
work=$(mktemp -d)
export XDG_STATE_HOME=$work/state
trap 'umount "$work/merged" 2>/dev/null; rm -rf "$work"' EXIT

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

mkdir "$work/lower" "$work/upper" "$work/work" "$work/merged"
printf 'old content\r\n' >"$work/lower/c1a0.zq"
ln "$work/lower/c1a0.zq" "$work/lower/other.zq"
printf 'old content\r\n' >"$work/lower/single.zq"
if why=$(mount -t overlay zq-overlay -o "lowerdir=$work/lower,upperdir=$work/upper,workdir=$work/work" \
    "$work/merged" 2>&1); then
    for name in c1a0.zq single.zq; do
        reason=$("$probe" "$work/merged/$name" 100) || fail "overlayfs, $name: the first save failed: $reason"
        [ "$(stat -c %s "$work/merged/$name")" = 100 ] || fail "overlayfs, $name: $(stat -c %s "$work/merged/$name") bytes"
        cmp -s "$work/lower/$name" <(printf 'old content\r\n') || fail "overlayfs, $name: the lower layer changed"
    done
else
    echo "SKIP: cannot mount an overlayfs in the namespace: $why"
    exit $skip
fi

[ $failures -eq 0 ] && echo "PASS: saved on every filesystem"
[ $failures -eq 0 ]
