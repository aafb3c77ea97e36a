#!/usr/bin/env bash
# Builds the Linux release program and the Windows program twice, each time in
# a checkout of its own of the same tree, and checks that the two builds give
# the same program, exe, Debian package and zip, byte for byte. The second
# checkout is made later, lies in a folder of another name, is built beside
# itself rather than inside, under another umask and time zone, and (when
# this runs as root) by another user. SOURCE_DATE_EPOCH is left unset, as a
# user who builds a release has it.
# Usage: check_reproducible.sh   (the builds go to build-repro-* in the project)
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
one=$root/build-repro-1
other=$root/build-repro-second-checkout

"$root/tools/install-packages" cmake make g++ file dpkg-dev zip g++-mingw-w64-i686 mingw-w64-i686-dev wine wine32:i386

rm -rf "$one" "$other"
mkdir -p "$one" "$other"
# The commit and the working tree as they are, taken once, so that an edit or
# a commit made meanwhile cannot tell the two builds apart; each checkout is a
# clone of that commit with the tree laid over it, its files dated when it is
# made, as a checkout's are.
commit=$(git -C "$root" rev-parse HEAD)
(cd "$root" && git ls-files -z --cached --others --exclude-standard \
    | xargs -0 -I{} sh -c '[ ! -e "$1" ] || printf "%s\0" "$1"' _ {} \
    | tar --null -T - -cf -) > "$one/tree.tar" || { echo "reproducible: could not copy the tree of $root"; exit 1; }
checkout() {
    git clone -q "$root" "$1" && git -C "$1" checkout -q "$commit"
    tar -xmf "$one/tree.tar" -C "$1"
}

# build SOURCE LINUX_BUILD WIN32_BUILD OUT: the programs and packages into OUT/made.
build() {
    local source=$1 linux=$2 win32=$3 out=$4 jobs
    jobs=$(nproc)
    unset SOURCE_DATE_EPOCH
    mkdir -p "$out/made"
    {
        cmake -S "$source" -B "$linux" -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
        cmake --build "$linux" -j"$jobs"
        (cd "$linux" && cpack -G DEB -B "$out/package")
        cmake -S "$source" -B "$win32" -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
            -DCMAKE_TOOLCHAIN_FILE="$source/cmake/toolchains/i686-w64-mingw32.cmake"
        cmake --build "$win32" -j"$jobs"
        (cd "$win32" && cpack -G ZIP -B "$out/package")
    } > "$out/build.log" 2>&1
    cp "$linux/zq-file-creator" "$win32/ZQ File Creator.exe" "$out"/package/*.deb "$out"/package/*.zip "$out/made/"
}
export -f build

echo "reproducible: building in $one/zq-file-creator"
checkout "$one/zq-file-creator"
(umask 022; export TZ=UTC
 build "$one/zq-file-creator" "$one/zq-file-creator/build-release" "$one/zq-file-creator/build-win32" "$one/out") \
    || { tail -n 30 "$one/out/build.log"; echo "reproducible: the build in $one failed"; exit 1; }

checkout "$other/source"
as_other=()
if [ "$(id -u)" -eq 0 ]; then
    mkdir "$other/home"
    chown -R nobody:nogroup "$other"
    as_other=(setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$other/home")
    echo "reproducible: building in $other/source as nobody"
else
    echo "reproducible: building in $other/source (as $(id -un) again: only root can build as another user)"
fi
"${as_other[@]}" bash -c 'umask 002; export TZ=Pacific/Kiritimati; build "$@"' _ \
    "$other/source" "$other/linux" "$other/win32" "$other/out" \
    || { tail -n 30 "$other/out/build.log"; echo "reproducible: the build in $other failed"; exit 1; }

passed=0
failed=0
made=$(ls "$one/out/made")
if [ "$made" != "$(ls "$other/out/made")" ] || [ "$(wc -l <<< "$made")" -ne 4 ]; then
    echo "  FAIL: the builds did not both make a program, an exe, a .deb and a zip:"
    ls "$one/out/made" "$other/out/made" | sed 's/^/    /'
    exit 1
fi
while read -r name; do
    a=$one/out/made/$name
    b=$other/out/made/$name
    if cmp -s "$a" "$b"; then
        echo "  same: $name ($(stat -c %s "$a") bytes, sha256 $(sha256sum "$a" | cut -c1-16)...)"
        passed=$((passed + 1))
    else
        echo "  FAIL: $name differs: $(stat -c %s "$a") and $(stat -c %s "$b") bytes; the first differing bytes (offset, octal):"
        { cmp -l "$a" "$b" 2>&1 || true; } | head -n 10 | sed 's/^/    /'
        echo "    $({ cmp -l "$a" "$b" 2>/dev/null || true; } | wc -l) bytes differ"
        failed=$((failed + 1))
    fi
done <<< "$made"

# A folder's name in a binary is what makes it differ from a build elsewhere.
for file in "$one/out/made/zq-file-creator" "$one/out/made/ZQ File Creator.exe" \
            "$other/out/made/zq-file-creator" "$other/out/made/ZQ File Creator.exe"; do
    if strings -a "$file" | grep -F -e "$root" -e build-repro > "$one/paths"; then
        echo "  FAIL: $file names a build's folder:"
        sort -u "$one/paths" | head -n 5 | sed 's/^/    /'
        failed=$((failed + 1))
    else
        passed=$((passed + 1))
    fi
done

echo "reproducible: $passed passed, $failed failed"
if [ "$failed" -eq 0 ]; then
    rm -rf "$one" "$other"
else
    echo "reproducible: the builds are kept in $one and $other"
    exit 1
fi
