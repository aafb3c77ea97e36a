#!/usr/bin/env bash
# Builds the 32-bit Windows program with mingw-w64 and runs its tests under
# Wine, in a fresh Wine prefix on a private X display, then makes the zip
# package and starts the program unpacked from it. On Debian 12 it first
# installs what is missing (as root, or through sudo). Fails if either fails.
set -euo pipefail

top=$(cd "$(dirname "$0")/../.." && pwd)
build="$top/build-win32"

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

packages=(cmake make file g++-mingw-w64-i686 mingw-w64-i686-dev googletest wine wine32:i386 xvfb icoutils unzip
    locales python3)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing ${missing[*]}"
    dpkg --print-foreign-architectures | grep -qx i386 || as_root dpkg --add-architecture i386
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/zq-wine.XXXXXX")
xvfb_pid=
cleanup() {
    WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number to fd 3.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"

export WINEPREFIX="$work/prefix" WINEARCH=win32 WINEDEBUG=-all
# No Mono or Gecko install prompts, no menu entries in the user's desktop.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Code page 1252, which the tests of the text conversion expect.
export LANG=C.UTF-8 LC_ALL=C.UTF-8

echo "Building in $build"
cmake -S "$top" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchains/i686-w64-mingw32.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DZQ_BUILD_TESTS=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >"$work/configure.log" || { cat "$work/configure.log"; exit 1; }
cmake --build "$build" -j"$(nproc)"
cmake --install "$build" --prefix "$work/install" >/dev/null

exe="$work/install/bin/ZQ File Creator.exe"
[ -f "$exe" ] || { echo "not installed: $exe" >&2; exit 1; }
file "$exe" | grep -q 'PE32 executable (GUI) Intel 80386' || { file "$exe" >&2; exit 1; }
unexpected=$(i686-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' \
    | grep -viE '^(kernel32|user32|gdi32|advapi32|comctl32|comdlg32|msvcrt)\.dll$' || true)
[ -z "$unexpected" ] || { echo "imports DLLs that are not Windows' own: $unexpected" >&2; exit 1; }
echo "Installed $exe: 32-bit, imports only Windows' own DLLs"

# WINE: without a window manager, hiding a window waits two seconds for one;
# Wine's own virtual desktop manages the windows instead. It takes effect
# from the next start of the prefix's server.
mkdir -p "$WINEPREFIX"
wineboot -i </dev/null >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f </dev/null >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f </dev/null >/dev/null 2>&1
wineserver -k
# One server for the whole run, kept alive between the tests, and the desktop
# started here: no test waits for Wine's start or for its helpers to go.
wineserver -p </dev/null >/dev/null 2>&1
wine cmd /c exit </dev/null >/dev/null 2>&1

status=0
(cd "$build" && ctest --output-on-failure) || status=$?

# The zip as a user gets it: the program, its README.txt and LICENSE.txt at
# the top, the program the one just built and tested, the texts in CR LF
# lines, the licence the project's; unpacked,
# the program opens its main window.
check_zip() {
    (cd "$build" && cpack -G ZIP -B "$work/package") >"$work/cpack.log" 2>&1 \
        || { cat "$work/cpack.log"; echo "cpack -G ZIP failed"; return 1; }
    local zips=("$work/package/"zq-file-creator-*-win32.zip)
    [ ${#zips[@]} -eq 1 ] && [ -f "${zips[0]}" ] || { echo "cpack made no single zip: ${zips[*]}"; return 1; }
    local zip=${zips[0]}
    unzip -l "$zip"
    local names
    names=$(unzip -Z1 "$zip" | LC_ALL=C sort)
    [ "$names" = $'LICENSE.txt\nREADME.txt\nZQ File Creator.exe' ] \
        || { echo "the zip holds other files than these three"; return 1; }
    mkdir "$work/unpacked"
    unzip -q "$zip" -d "$work/unpacked"
    cmp "$work/unpacked/ZQ File Creator.exe" "$exe" || { echo "the zip's program is not the one built"; return 1; }
    local readme="$work/unpacked/README.txt" text
    for text in "$readme" "$work/unpacked/LICENSE.txt"; do
        if grep -qE $'(^|[^\r])$' "$text" || [ "$(tail -c 2 "$text" | od -An -tx1 | tr -d ' ')" != 0d0a ]; then
            echo "$(basename "$text") has lines that do not end in CR LF"; return 1
        fi
    done
    tr -d '\r' < "$work/unpacked/LICENSE.txt" | cmp -s - "$top/LICENSE" \
        || { echo "LICENSE.txt is not the project's LICENSE"; return 1; }
    grep -q 'needs nothing else' "$readme" || { echo "README.txt does not say the program needs nothing else"; return 1; }

    local run
    run=$(ZQ_UNPACKED_PROGRAM=$(winepath -w "$work/unpacked/ZQ File Creator.exe" 2>/dev/null) \
        wine "$build/tests/win32/zq_win32_tests.exe" --gtest_filter='Package.*' 2>&1) || { echo "$run"; return 1; }
    grep -q '^\[       OK \] Package\.' <<< "$run" || { echo "$run"; echo "the unpacked program was not started"; return 1; }
    echo "The zip holds README.txt, LICENSE.txt and the program, which starts from the unpacked folder"
}
echo "Checking the zip package"
check_zip || { echo "FAIL: the zip package"; [ "$status" -ne 0 ] || status=1; }
exit "$status"
