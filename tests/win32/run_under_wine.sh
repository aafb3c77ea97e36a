#!/usr/bin/env bash
# Builds the 32-bit Windows program with mingw-w64 and runs its tests under
# Wine, in a fresh 32-bit Wine prefix and a fresh 64-bit (WoW64) one, on a
# private X display, then makes the zip package and starts the program
# unpacked from it in each prefix. It first installs what is missing (as
# root, or through sudo). Fails if any of it fails.
#   ZQ_WIN32_BUILD     the build folder (build-win32 in the tree by default)
#   ZQ_WIN32_PREBUILT  1: test what that folder holds, built elsewhere (by
#                      this script on another Debian release), without a
#                      compiler here
#   ZQ_WINE_ARCHES     the prefixes, "win32 win64" by default
set -euo pipefail

top=$(cd "$(dirname "$0")/../.." && pwd)
build=${ZQ_WIN32_BUILD:-$top/build-win32}
prebuilt=${ZQ_WIN32_PREBUILT:-0}
read -r -a arches <<< "${ZQ_WINE_ARCHES:-win32 win64}"

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

packages=(cmake make file g++-mingw-w64-i686 mingw-w64-i686-dev googletest wine wine32:i386 wine64 xvfb icoutils zip unzip
    locales python3 acl attr)
if [ "$prebuilt" = 1 ]; then
    read -r -a packages <<< "$(printf '%s\n' "${packages[@]}" | grep -vE '^(g\+\+-mingw|mingw-w64|googletest)' | tr '\n' ' ')"
fi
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

# WINE: Debian 13's Wine 10 aborts ("free(): invalid pointer") when TMPDIR
# is set and the user's runtime folder is missing, as in a minimal root.
runtime="/run/user/$(id -u)"
if [ ! -d "$runtime" ]; then
    as_root mkdir -p "$runtime"
    as_root chown "$(id -u):$(id -g)" "$runtime"
    as_root chmod 700 "$runtime"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/zq-wine.XXXXXX")
xvfb_pid=
desktop_user=
cleanup() {
    local prefix
    [ -n "$desktop_user" ] && exec {desktop_user}>&-
    for prefix in "$work"/prefix-*; do
        # A server that has ended already is no failure.
        [ -d "$prefix" ] && { WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true; }
    done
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

export WINEDEBUG=-all
# No Mono or Gecko install prompts, no menu entries in the user's desktop.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Code page 1252, which the tests of the text conversion expect.
export LANG=C.UTF-8 LC_ALL=C.UTF-8

if [ "$prebuilt" = 1 ]; then
    [ -f "$build/CTestTestfile.cmake" ] || { echo "no Windows build to test in $build" >&2; exit 1; }
    echo "Testing the build in $build"
else
    echo "Building in $build"
    cmake -S "$top" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/toolchains/i686-w64-mingw32.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DZQ_BUILD_TESTS=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >"$work/configure.log" || { cat "$work/configure.log"; exit 1; }
    cmake --build "$build" -j"$(nproc)"
fi
cmake --install "$build" --prefix "$work/install" >/dev/null

# What the program is, from its own header: a 32-bit x86 GUI program for
# Windows 7 (6.1) and later that imports only Windows' own DLLs.
exe="$work/install/bin/ZQ File Creator.exe"
[ -f "$exe" ] || { echo "not installed: $exe" >&2; exit 1; }
header=$(python3 "$top/tests/win32/pe_header.py" "$exe") || exit 1
field() { sed -n "s/^$1 //p" <<< "$header"; }
expected=$'machine 0x014c\nmagic 0x10b\nsubsystem 2\nsubsystem-version 6.1\nos-version 6.1'
[ "$(grep -v '^import ' <<< "$header")" = "$expected" ] \
    || { printf 'the header is not that of a 32-bit GUI program for Windows 7 and later:\n%s\n' "$header" >&2; exit 1; }
unexpected=$(field import | grep -viE '^(kernel32|user32|gdi32|advapi32|comctl32|comdlg32|msvcrt)\.dll$' || true)
[ -z "$unexpected" ] || { echo "imports DLLs that are not Windows' own: $unexpected" >&2; exit 1; }
echo "Installed $exe: 32-bit, GUI, Windows 6.1 and later, imports only Windows' own DLLs"

# Makes a prefix of the architecture $1 in $WINEPREFIX and starts its server.
make_prefix() {
    local arch=$1
    mkdir -p "$WINEPREFIX"
    WINEARCH=$arch wineboot -i </dev/null >"$work/wineboot-$arch.log" 2>&1 \
        || { cat "$work/wineboot-$arch.log"; echo "wineboot could not make a $arch prefix"; return 1; }
    # A 64-bit prefix runs the 32-bit programs through WoW64, from syswow64.
    local made=win32
    [ -d "$WINEPREFIX/drive_c/windows/syswow64" ] && made=win64
    if [ "$made" != "$arch" ]; then
        cat "$work/wineboot-$arch.log"
        echo "wineboot made a $made prefix, not a $arch one"
        return 1
    fi
    # WINE: without a window manager, hiding a window waits two seconds for
    # one; Wine's own virtual desktop manages the windows instead. It takes
    # effect from the next start of the prefix's server.
    wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f </dev/null >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f </dev/null >/dev/null 2>&1
    wineserver -k
    # One server for the prefix's run, kept alive between the tests, and the
    # desktop started here: no test waits for Wine's start or its helpers.
    wineserver -p </dev/null >/dev/null 2>&1
    # WINE: the desktop closes a second after its last program ends, and the
    # next program starts it again and waits at most ten seconds for it. On a
    # loaded machine that start, or a program that comes as the desktop
    # closes, leaves the program without a display: none of its windows
    # shows. A command prompt reading a pipe that stays open keeps the desktop
    # from closing until the prefix's server ends. The desktop is started
    # here, by rundll32's window, which waits for it: one started by a test
    # would hold that test's output open, and ctest would wait for it.
    mkfifo "$work/desktop-user-$arch"
    wine cmd /k <"$work/desktop-user-$arch" >/dev/null 2>&1 &
    exec {desktop_user}>"$work/desktop-user-$arch"
    wine rundll32.exe </dev/null >/dev/null 2>&1
}

# Ends the prefix's server, its programs with it.
end_prefix() {
    # The server may have ended with its last program already.
    wineserver -k 2>/dev/null || true
    if [ -n "$desktop_user" ]; then
        exec {desktop_user}>&-
        desktop_user=
    fi
}

# The zip as a user gets it: the program, its README.txt and LICENSE.txt at
# the top, the program the one just built and tested, the texts in CR LF
# lines, the licence the project's.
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
    echo "The zip holds README.txt, LICENSE.txt and the program"
}
# Unpacked, the program opens its main window. What the test printed goes to
# a file: a Wine helper it starts keeps the test's output open after it ends.
start_unpacked() {
    local run="$work/unpacked-$1.log"
    ZQ_UNPACKED_PROGRAM=$(winepath -w "$work/unpacked/ZQ File Creator.exe" 2>/dev/null) \
        wine "$build/tests/win32/zq_win32_tests.exe" --gtest_filter='Package.*' </dev/null >"$run" 2>&1 \
        || { cat "$run"; return 1; }
    grep -q '^\[       OK \] Package\.' "$run" || { cat "$run"; echo "the unpacked program was not started"; return 1; }
    echo "The program starts from the unpacked folder"
}

status=0
ctest_args=(--output-on-failure)
zip=true
if [ "$prebuilt" = 1 ]; then
    # Where the program was built: the build check needs its compiler, the zip
    # its CMake's templates.
    echo "Not here but where it was built: the zip package and the control name build checks"
    ctest_args+=(-E '^core_(misspelt|foreign)_control_name_does_not_build$')
    zip=false
else
    echo "Checking the zip package"
    check_zip || { echo "FAIL: the zip package"; status=1; zip=false; }
fi
for arch in "${arches[@]}"; do
    export WINEPREFIX="$work/prefix-$arch"
    echo "== $(wine --version) in a new $arch prefix"
    if ! make_prefix "$arch"; then
        echo "FAIL: no $arch prefix, its tests did not run"
        status=1
        continue
    fi
    (cd "$build" && ctest "${ctest_args[@]}") || { echo "FAIL: the tests in the $arch prefix"; status=1; }
    if $zip; then
        start_unpacked "$arch" || { echo "FAIL: the unpacked program in the $arch prefix"; status=1; }
    fi
    end_prefix
done
exit "$status"
