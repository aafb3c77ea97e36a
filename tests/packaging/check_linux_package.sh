#!/usr/bin/env bash
# Makes the Debian package from a release build folder and checks it as a
# packager's tools do, then installs it, starts the installed program under
# Xvfb until its window appears, and removes the package again.
# Usage: check_linux_package.sh BUILD_DIR   (as root, or as a user who may sudo)
set -uo pipefail

[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
build=$(realpath "$1")
root=$(cd "$(dirname "$0")/../.." && pwd)
package=zq-file-creator
title="Talvor Coms File Creator"

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
# CPack's DEB generator runs file(1) on every installed file to find the
# binaries for dpkg-shlibdeps; a minimal system has neither.
"$root/tools/install-packages" desktop-file-utils appstream dpkg-dev file xvfb xdotool || exit 1

work=$(mktemp -d)
# apt reads the .deb as its own unprivileged user.
chmod 755 "$work"
xvfb_pid=
app_pid=
installed_by_us=

cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    # A failed run must not leave the package behind on the machine.
    [ -n "$installed_by_us" ] && "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get remove -y -q "$package" > /dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT

passed=0
failed=0
fail() { echo "  FAIL: $*"; return 1; }

deb=
test_cpack_makes_the_package() {
    (cd "$build" && cpack -G DEB -B "$work/out") > "$work/cpack.log" 2>&1 \
        || { sed 's/^/  cpack: /' "$work/cpack.log"; fail "cpack -G DEB failed"; return 1; }
    local debs=("$work/out/${package}_"*.deb)
    [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single $package .deb: ${debs[*]}" || return 1
    deb=${debs[0]}
    echo "  $(basename "$deb")"
    dpkg-deb -x "$deb" "$work/root" || fail "dpkg-deb cannot unpack $deb"
}

# The files as the package holds them, so a wrong install rule shows too.
test_desktop_entry_and_metainfo_validate() {
    local desktop="$work/root/usr/share/applications/$package.desktop" status
    desktop-file-validate "$desktop" > "$work/validate.log" 2>&1
    status=$?
    sed 's/^/  desktop-file-validate: /' "$work/validate.log"
    { [ "$status" -eq 0 ] && ! grep -qE 'error:|warning:' "$work/validate.log"; } \
        || fail "desktop-file-validate reports errors or warnings" || return 1

    local metainfo
    metainfo=$(find "$work/root/usr/share/metainfo" -name '*.metainfo.xml' 2>/dev/null)
    [ "$(wc -w <<< "$metainfo")" -eq 1 ] || fail "expected one metainfo file, found: ${metainfo:-none}" || return 1
    # validate fails on warnings; validate-tree also checks the file's name
    # against its ID and that the launchable desktop entry is in the tree.
    appstreamcli validate --no-net "$metainfo" > "$work/validate.log" 2>&1
    status=$?
    grep -v '^$' "$work/validate.log" | sed 's/^/  appstreamcli validate: /'
    [ "$status" -eq 0 ] || fail "appstreamcli validate reports errors or warnings" || return 1
    appstreamcli validate-tree --no-net "$work/root" > "$work/validate.log" 2>&1
    status=$?
    [ "$status" -eq 0 ] || { sed 's/^/  appstreamcli validate-tree: /' "$work/validate.log"
                             fail "appstreamcli validate-tree reports errors or warnings"; }
}

png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", $3 * 256 + $4, $7 * 256 + $8 }'; }

test_package_contents() {
    dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|; s|/$||' > "$work/contents"
    local path
    for path in /usr/bin/$package /usr/share/applications/$package.desktop \
                /usr/share/icons/hicolor/scalable/apps/$package.svg; do
        grep -qx "$path" "$work/contents" || fail "the package lacks $path" || return 1
    done
    grep -qx '/usr/share/metainfo/[^/]*\.metainfo\.xml' "$work/contents" \
        || fail "the package lacks a metainfo file in /usr/share/metainfo" || return 1
    [ -x "$work/root/usr/bin/$package" ] || fail "/usr/bin/$package is not executable" || return 1
    local size icon
    for size in 16 32 48 64 128 256; do
        icon=/usr/share/icons/hicolor/${size}x${size}/apps/$package.png
        grep -qx "$icon" "$work/contents" || fail "the package lacks $icon" || return 1
        [ "$(png_size "$work/root$icon")" = "${size}x${size}" ] \
            || fail "$icon is $(png_size "$work/root$icon"), not ${size}x${size}" || return 1
    done
    local outside
    outside=$(grep -v -e '^/usr\(/\|$\)' -e '^$' "$work/contents")
    [ -z "$outside" ] || fail "the package installs outside /usr: $outside" || return 1
    grep -qx "Exec=$package" "$work/root/usr/share/applications/$package.desktop" \
        || fail "the desktop entry does not start $package" || return 1
    grep -qx "Icon=$package" "$work/root/usr/share/applications/$package.desktop" \
        || fail "the desktop entry does not name the $package icon"
}

test_package_dependencies() {
    local depends
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "  Depends: $depends"
    local needed
    for needed in fonts-comic-neue qt6-base-abi libqt6core6 libqt6gui6 libqt6widgets6 libc6 libstdc++6; do
        tr ',' '\n' <<< "$depends" | sed 's/^ *//; s/ .*//' | grep -qxF "$needed" \
            || fail "Depends lacks $needed" || return 1
    done
}

test_install_start_and_remove() {
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        echo "  NOTE: $package $(dpkg-query -W -f='${Version}' "$package") was installed before this test;"
        echo "  NOTE: it is removed to test the install, and is not installed afterwards."
        "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q "$package" > "$work/apt.log" 2>&1 \
            || { sed 's/^/  apt: /' "$work/apt.log"; fail "could not remove the installed $package"; return 1; }
    fi
    [ ! -e "/usr/bin/$package" ] || fail "/usr/bin/$package exists without the package" || return 1

    installed_by_us=yes
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb" > "$work/apt.log" 2>&1 \
        || { sed 's/^/  apt: /' "$work/apt.log"; fail "apt-get install of the .deb failed"; return 1; }
    dpkg-query -W -f='${Status}' "$package" | grep -q 'install ok installed' \
        || fail "$package is not installed after apt-get install" || return 1
    [ -x "/usr/bin/$package" ] || fail "/usr/bin/$package is missing after the install" || return 1

    # A display of our own: Xvfb picks a free number and writes it to fd 3.
    exec 3> "$work/display"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
    exec 3>&-
    [ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")" || return 1
    mkdir -m 700 "$work/runtime"
    (cd "$work" && exec env DISPLAY=":$(cat "$work/display")" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/runtime" \
        "/usr/bin/$package" > "$work/program.log" 2>&1) &
    app_pid=$!
    if ! DISPLAY=":$(cat "$work/display")" timeout 20 \
            xdotool search --sync --onlyvisible --name "^$title\$" > /dev/null 2>&1; then
        sed 's/^/  program: /' "$work/program.log"
        fail "the installed program showed no window titled \"$title\""
        return 1
    fi
    kill "$app_pid"
    wait "$app_pid" 2>/dev/null
    app_pid=

    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q "$package" > "$work/apt.log" 2>&1 \
        || { sed 's/^/  apt: /' "$work/apt.log"; fail "apt-get remove failed"; return 1; }
    installed_by_us=
    [ ! -e "/usr/bin/$package" ] || fail "/usr/bin/$package is still there after the removal" || return 1
    local left path
    left=$(while read -r path; do [ -f "$path" ] && echo "$path"; done < "$work/contents")
    [ -z "$left" ] || fail "files left after the removal: $left"
}

for test in test_cpack_makes_the_package test_desktop_entry_and_metainfo_validate test_package_contents \
            test_package_dependencies test_install_start_and_remove; do
    echo "packaging: $test"
    if [ "$test" != test_cpack_makes_the_package ] && [ -z "$deb" ]; then
        fail "no package to check"
        failed=$((failed + 1))
    elif "$test"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
    fi
done
echo "packaging: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
