#!/usr/bin/env bash
# Makes the Debian package from a release build folder and checks it as a
# packager's tools do (lintian among them), then installs it, starts the installed program under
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
"$root/tools/install-packages" desktop-file-utils appstream dpkg-dev file lintian xvfb xdotool || exit 1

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

# Any error or warning fails; the informational tags are only shown.
test_lintian_is_clean() {
    local status
    lintian --display-info "$deb" > "$work/lintian.log" 2>&1
    status=$?
    grep -v -e '^running with root privileges' -e '^$' "$work/lintian.log" | sed 's/^/  lintian: /'
    ! grep -qE '^[EW]: ' "$work/lintian.log" || fail "lintian reports errors or warnings" || return 1
    [ "$status" -eq 0 ] || fail "lintian failed (exit status $status)"
}

# The licence, the changelog and the manual page as the package holds them.
test_licence_changelog_and_manual() {
    local doc="$work/root/usr/share/doc/$package" version
    version=$(dpkg-deb -f "$deb" Version)
    local copyright="$doc/copyright"
    [ -f "$copyright" ] || fail "the package lacks /usr/share/doc/$package/copyright" || return 1
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$copyright" \
        || fail "the copyright file is not in Debian's machine-readable format" || return 1
    grep -qx 'Copyright: 2026 the ZQ File Creator developers' "$copyright" \
        || fail "the copyright file does not name the project's copyright holders" || return 1
    grep -qx 'License: Expat' "$copyright" || fail "the copyright file does not give the MIT (Expat) licence" || return 1
    # The licence's text as LICENSE has it, in the file's continuation lines.
    sed -n '/^License: /,$p' "$copyright" | tail -n +2 | sed 's/^ //; s/^\.$//' > "$work/licence"
    sed -n '/^Copyright (c)/,$p' "$root/LICENSE" | tail -n +3 | diff -u - "$work/licence" > "$work/licence.diff" \
        || { sed 's/^/  /' "$work/licence.diff"; fail "the copyright file's licence text is not LICENSE's"; return 1; }

    gzip -t "$doc/changelog.gz" 2>/dev/null || fail "the package lacks a gzip changelog.gz" || return 1
    [ "$(gzip -dc "$doc/changelog.gz" | head -n 1)" = "$package ($version) unstable; urgency=medium" ] \
        || fail "changelog.gz does not begin with version $version: $(gzip -dc "$doc/changelog.gz" | head -n 1)" || return 1

    local manual="$work/root/usr/share/man/man1/$package.1.gz"
    gzip -t "$manual" 2>/dev/null || fail "the package lacks the manual page $package(1)" || return 1
    gzip -dc "$manual" | grep -q "^\.TH ZQ-FILE-CREATOR 1 .*\"ZQ File Creator $version\"" \
        || fail "the manual page is not for version $version" || return 1
    local section
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS FILES; do
        gzip -dc "$manual" | grep -qx "\.SH $section" || fail "the manual page has no $section section" || return 1
    done

    local metainfo
    metainfo=$(find "$work/root/usr/share/metainfo" -name '*.metainfo.xml')
    grep -q '<project_license>MIT</project_license>' "$metainfo" \
        && grep -q '<metadata_license>MIT</metadata_license>' "$metainfo" \
        || fail "the metainfo does not give the MIT licence for the project and the metadata" || return 1
    grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo's release is not $version" || return 1
    [ "$(dpkg-deb -f "$deb" Section)" = devel ] || fail "the package's section is not devel"
}

test_package_dependencies() {
    local depends
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "  Depends: $depends"
    local needed names
    names=$(tr ',|' '\n\n' <<< "$depends" | sed 's/^ *//; s/ .*//')
    # Debian 13 renamed libraries for the 64-bit time_t (libqt6core6t64).
    for needed in fonts-comic-neue libqt6core6 libqt6gui6 libqt6widgets6 libc6 libstdc++6; do
        grep -qxE "${needed//+/\\+}(t64)?" <<< "$names" || fail "Depends lacks $needed" || return 1
    done
    # Public Qt API only: a package built against one Qt installs with any
    # later one of the same major version.
    ! grep -qE -- '-abi$' <<< "$names" || fail "Depends pins a Qt ABI: $depends"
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
            test_lintian_is_clean test_licence_changelog_and_manual test_package_dependencies \
            test_install_start_and_remove; do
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
