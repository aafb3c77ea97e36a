#!/usr/bin/env bash
# Takes the README's screenshots: the main window and the About box of the
# Linux program under Xvfb and of the Windows program under Wine on Xvfb,
# each on a display of its own. Builds nothing.
# Usage: docs/make_screenshots.sh [LINUX_PROGRAM [WINDOWS_PROGRAM]]
#   (by default build-release/zq-file-creator and "build-win32/ZQ File Creator.exe")
# Writes docs/screenshots/{linux,windows}-{main,about}.png.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
linux_program=${1:-$top/build-release/zq-file-creator}
windows_program=${2:-$top/build-win32/ZQ File Creator.exe}
[ -x "$linux_program" ] || { echo "no Linux program at $linux_program: build it first" >&2; exit 1; }
[ -f "$windows_program" ] || { echo "no Windows program at $windows_program: build it first" >&2; exit 1; }
linux_program=$(realpath "$linux_program")
windows_program=$(realpath "$windows_program")
out="$top/docs/screenshots"
main_title="Talvor Coms File Creator"
about_title="About Zendrik's ZQ File Creator"

"$top/tools/install-packages" xvfb xdotool x11-utils imagemagick fonts-comic-neue fonts-dejavu-core \
    wine wine32:i386 fonts-wine

work=$(mktemp -d "${TMPDIR:-/tmp}/zq-screenshots.XXXXXX")
xvfb_pids=()
app_pid=
cleanup() {
    [ -z "$app_pid" ] || kill "$app_pid" 2>/dev/null || true
    [ ! -d "$work/prefix" ] || WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true
    local pid
    for pid in "${xvfb_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# A display of our own: Xvfb picks a free number and writes it to fd 3.
start_display() {
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
    xvfb_pids+=($!)
    for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
    [ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
    export DISPLAY=":$(cat "$work/display")"
    rm "$work/display"
}

# Prints the id of the visible window titled exactly $1, waiting up to 20 s.
wait_window() {
    local id
    for _ in $(seq 200); do
        id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.1
    done
    echo "no window titled \"$1\" appeared" >&2
    return 1
}

capture() {
    sleep 1 # the first paint
    import -window "$1" -strip -define png:exclude-chunks=date,time "$out/$2"
    echo "  $out/$2"
}

# The main window, then Tab to Save, Open Existing File, the text box, the
# banner and "?", and Enter opens the About box.
shoot() {
    local system=$1 main about
    main=$(wait_window "$main_title") || return 1
    capture "$main" "$system-main.png" || return 1
    xdotool windowfocus --sync "$main" && xdotool key Tab Tab Tab Tab Return || return 1
    about=$(wait_window "$about_title") || return 1
    capture "$about" "$system-about.png"
}

mkdir -p "$out"
export LANG=C.UTF-8 LC_ALL=C.UTF-8

echo "Linux: $linux_program"
start_display
mkdir -m 700 "$work/runtime"
(cd "$work" && exec env QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/runtime" "$linux_program" >"$work/linux.log" 2>&1) &
app_pid=$!
shoot linux || { cat "$work/linux.log" >&2; exit 1; }
kill "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=

echo "Windows: $windows_program"
start_display
export WINEPREFIX="$work/prefix" WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
mkdir -p "$WINEPREFIX"
wineboot -i </dev/null >/dev/null 2>&1
# Wine's own desktop manages the windows and draws their frames, as Windows would.
wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f </dev/null >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f </dev/null >/dev/null 2>&1
# WINE: Debian's Wine 8 does not load the fonts of its own data folder (the
# close box's Marlett, Tahoma); from the prefix's Fonts folder it does.
cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"
wineserver -k
wine "$windows_program" >"$work/windows.log" 2>&1 &
app_pid=$!
shoot windows || { cat "$work/windows.log" >&2; exit 1; }
