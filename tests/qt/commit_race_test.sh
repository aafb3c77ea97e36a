#!/bin/bash
# Another program moves a file of its own onto the name while the save's
# commit is held up in the kernel (strace delays the rename): the save must
# leave that file at the name and say so.
# Usage: commit_race_test.sh SAVE_PROBE
set -u
readonly skip=77
probe=${1:?usage: commit_race_test.sh SAVE_PROBE}
if ! strace -qq -o /dev/null true 2>/dev/null; then
    echo "SKIP: strace cannot trace here"
    exit $skip
fi

export LC_ALL=C
dir=$(mktemp -d)
export XDG_STATE_HOME=$dir/state
trap 'rm -rf "$dir"' EXIT

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

printf 'old text\r\n' >"$dir/c1a0.zq"
printf "someone else's\r\n" >"$dir/other.zq"
# NOTE: LeakSanitizer cannot run under ptrace.
ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -qq -o /dev/null -e trace=renameat,renameat2 -e inject=renameat,renameat2:delay_enter=3000000 \
    "$probe" "$dir/c1a0.zq" 100 >"$dir/reason" &
saver=$!
# The new text takes a name of its own just before the rename.
for _ in $(seq 200); do
    ls -A "$dir" | grep -q '^\.c1a0\.zq\.new-text-' && break
    sleep 0.05
done
mv "$dir/other.zq" "$dir/c1a0.zq"
wait $saver
status=$?
reason=$(cat "$dir/reason")
[ $status -eq 1 ] || fail "exit status $status, expected 1 (said: '$reason')"
[ "$reason" = "The file was moved or replaced while it was being saved" ] || fail "said '$reason'"
[ "$(cat "$dir/c1a0.zq")" = "$(printf "someone else's\r\n")" ] || fail "the other program's file was replaced"
[ "$(ls -A "$dir")" = "$(printf 'c1a0.zq\nreason')" ] || fail "the folder now holds: $(ls -A "$dir" | tr '\n' ' ')"

[ $failures -eq 0 ] && echo "PASS: a file moved onto the name during the commit stays"
[ $failures -eq 0 ]
