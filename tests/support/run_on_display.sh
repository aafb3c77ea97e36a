#!/usr/bin/env bash
# Runs a command on a display of its own and takes the display down after.
#   x11:     Xvfb; the command gets DISPLAY and QT_QPA_PLATFORM=xcb.
#   wayland: weston on its own Xvfb, whose virtual keyboard and pointer are
#            weston's seat; the command gets WAYLAND_DISPLAY,
#            QT_QPA_PLATFORM=wayland and no DISPLAY, so it cannot fall back
#            to X11. A person's keys sent to the Xvfb (xdotool) reach the
#            Wayland client that has the focus, through weston.
#   mutter:  GNOME's compositor, headless, in a D-Bus session of its own;
#            no seat (no pointer, no keyboard).
#   kwin:    KDE's compositor on its virtual output, in a D-Bus session of
#            its own; its seat has a keyboard only, which its fake-input
#            protocol drives (open to any client here).
#   kwin-x11: the same KWin as the X11 window manager of its own Xwayland:
#            the command gets that DISPLAY and QT_QPA_PLATFORM=xcb, and its
#            windows are framed as on an X11 desktop.
# On wayland, mutter and kwin the command gets WAYLAND_DISPLAY,
# QT_QPA_PLATFORM=wayland and, with XWAYLAND=1, the DISPLAY of the
# compositor's own Xwayland; on mutter and kwin also ZQ_COMPOSITOR_LOG, the
# compositor's output (where KWin's scripts print).
# SCALE (1 by default) is QT_SCALE_FACTOR on x11 and the output's scale on
# Wayland (mutter: 1 only). The command also gets ZQ_X11_DISPLAY (weston's
# Xvfb, on x11 and wayland) and a fresh XDG_RUNTIME_DIR. Exits with the
# command's status.
# Usage: run_on_display.sh x11|wayland|mutter|kwin|kwin-x11 [SCALE] -- COMMAND [ARG...]
set -uo pipefail

kind=${1:-}
scale=1
shift || true
if [ "${1:-}" != "--" ]; then scale=${1:-}; shift || true; fi
[ "${1:-}" = "--" ] || { echo "usage: $0 x11|wayland|mutter|kwin|kwin-x11 [SCALE] -- COMMAND..." >&2; exit 2; }
shift
case "$kind" in
x11 | wayland | mutter | kwin) ;;
kwin-x11)
    kind=kwin
    XWAYLAND=1
    set -- env QT_QPA_PLATFORM=xcb "$@"
    ;;
*) echo "$0: no such display kind: $kind" >&2; exit 2 ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/zq-display.XXXXXX")
mkdir -m 700 "$work/runtime"

# The desktops' compositors run the command themselves, as a session's
# first program, and end with it; the command's status comes back in a file.
if [ "$kind" = mutter ] || [ "$kind" = kwin ]; then
    trap 'rm -rf "$work"' EXIT
    printf '%s\n' '#!/bin/sh' '"$@" > "$ZQ_OUTPUT_FILE" 2>&1; echo $? > "$ZQ_STATUS_FILE"' > "$work/session"
    chmod +x "$work/session"
    export XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=wayland ZQ_STATUS_FILE="$work/status" \
        ZQ_COMPOSITOR_LOG="$work/compositor.log" \
        ZQ_OUTPUT_FILE="$work/output"
    unset DISPLAY WAYLAND_DISPLAY QT_SCALE_FACTOR
    x11=(--no-x11)
    [ "${XWAYLAND:-0}" = 1 ] && x11=()
    if [ "$kind" = mutter ]; then
        [ "$scale" = 1 ] || { echo "$0: mutter runs at scale 1 only here" >&2; exit 2; }
        dbus-run-session -- mutter --headless --wayland "${x11[@]}" --virtual-monitor 1024x768 \
            -- "$work/session" "$@" >"$work/compositor.log" 2>&1
    else
        # NOTE: Debian's kwin_wayland carries the file capability
        # cap_sys_resource, which a container may refuse to exec; a copy
        # has none and needs none.
        cp "$(command -v kwin_wayland)" "$work/kwin_wayland"
        x11=()
        [ "${XWAYLAND:-0}" = 1 ] && x11=(--xwayland)
        # Its sessions are one program without arguments.
        printf '%s\n' '#!/bin/sh' "exec $(printf '%q ' "$work/session" "$@")" > "$work/command"
        chmod +x "$work/command"
        KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1 KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 dbus-run-session -- "$work/kwin_wayland" --virtual --no-lockscreen \
            --no-global-shortcuts "${x11[@]}" --width=1024 --height=768 --scale="$scale" --socket="zq-kwin-$$" \
            --exit-with-session="$work/command" >"$work/compositor.log" 2>&1
    fi
    compositor=$?
    [ -f "$work/output" ] && cat "$work/output"
    [ -s "$work/status" ] && exit "$(cat "$work/status")"
    echo "$0: $kind ended (status $compositor) before the command did, or never started it:" >&2
    cat "$work/compositor.log" >&2
    exit 1
fi
xvfb_pid=
weston_pid=
stop() {
    [ -n "$weston_pid" ] && kill "$weston_pid" 2>/dev/null && wait "$weston_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap stop EXIT
trap 'exit 143' TERM INT

# Xvfb picks a free display number itself and writes it to fd 3.
# Large enough for weston's window, which is its output at the output's scale.
screen=$(awk -v s="$scale" 'BEGIN { printf "%dx%d", 1024 * (s < 1.25 ? 1.25 : s), 768 * (s < 1.25 ? 1.25 : s) }')
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "$0: Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2; exit 1; }
x_display=":$(cat "$work/display")"
export XDG_RUNTIME_DIR="$work/runtime" ZQ_X11_DISPLAY="$x_display"

if [ "$kind" = x11 ]; then
    export DISPLAY="$x_display" QT_QPA_PLATFORM=xcb
    [ "$scale" = 1 ] || export QT_SCALE_FACTOR="$scale"
    "$@"
    exit
fi

start_weston() {
    socket="zq-wayland-$$-$1"
    # --debug lets test clients take screenshots (weston-screenshooter).
    xwayland=()
    [ "${XWAYLAND:-0}" = 1 ] && xwayland=(--xwayland)
    DISPLAY="$x_display" weston --backend=x11-backend.so --use-pixman --no-config --debug --idle-time=0 \
        "${xwayland[@]}" --socket="$socket" --width=1024 --height=768 --scale="$scale" >"$work/weston.log" 2>&1 &
    weston_pid=$!
    # The desktop shell is ready once its panel is up; clients that come
    # earlier are mapped anyway.
    for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/$socket" ] && break; sleep 0.05; done
    [ -S "$XDG_RUNTIME_DIR/$socket" ] || { echo "$0: weston did not start:" >&2; cat "$work/weston.log" >&2; return 1; }
    if [ "${XWAYLAND:-0}" = 1 ]; then
        # weston starts its Xwayland at the first X client, on the display
        # it names in its log.
        for _ in $(seq 100); do grep -q 'xserver listening on display' "$work/weston.log" && break; sleep 0.05; done
        DISPLAY=$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$work/weston.log" | head -n 1)
        [ -n "$DISPLAY" ] || { echo "$0: weston started no Xwayland:" >&2; cat "$work/weston.log" >&2; return 1; }
        export DISPLAY
    fi
}

unset DISPLAY QT_SCALE_FACTOR
export QT_QPA_PLATFORM=wayland
# NOTE: weston 16 (Debian unstable) now and then crashes (SIGSEGV in
# libweston) as a Qt Wayland client maps a new window. A compositor that
# crashes is no verdict on the command: it is said, with the end of its log,
# and the command runs again under a new weston. Three crashes in a row end
# the run as skipped (77), never as passed.
for attempt in 1 2 3; do
    start_weston "$attempt" || exit 1
    WAYLAND_DISPLAY="$socket" "$@"
    status=$?
    kill -0 "$weston_pid" 2>/dev/null && exit "$status"
    wait "$weston_pid"
    weston_status=$?
    weston_pid=
    [ "$weston_status" -gt 128 ] || exit "$status"
    echo "$0: weston crashed (signal $((weston_status - 128))) under the command; its log ends:" >&2
    tail -n 5 "$work/weston.log" >&2
    if [ "$attempt" = 3 ]; then
        echo "$0: SKIPPED: weston crashed under each of three runs; the command was not judged" >&2
        exit 77
    fi
    echo "$0: running the command again under a new weston" >&2
done
