#!/usr/bin/env bash
# Drives the installed program as a person would, on X11 (Xvfb) and on
# Wayland (weston, on a screen at twice the scale): keys, pointer clicks and
# window-manager requests only. Results are read from disk, from the screen
# and the X server, and on Wayland from libwayland's own log of what the
# program asked of the compositor and was told (WAYLAND_DEBUG=client).
# Usage: run_all.sh PATH/TO/zq-file-creator
set -uo pipefail

program=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
images="$here/../../resources/images"

if [ -z "${ZQ_E2E_DISPLAY:-}" ]; then
    status=0
    echo "e2e: on X11"
    ZQ_E2E_DISPLAY=x11 "$here/../support/run_on_display.sh" x11 -- "$0" "$program" || status=1
    echo "e2e: on Wayland, at twice the scale"
    ZQ_E2E_DISPLAY=wayland "$here/../support/run_on_display.sh" wayland 2 -- "$0" "$program" || status=1
    exit "$status"
fi

work=$(mktemp -d)
app_pid=
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

wayland=false
scale=1
banner="$images/banner.bmp"
if [ "$ZQ_E2E_DISPLAY" = wayland ]; then
    wayland=true
    scale=2
    banner="$images/banner@2x.bmp"
fi
# Keys and clicks go to the X server: on Wayland to the one weston runs on,
# which hands them to the window that has the focus.
x() { DISPLAY="$ZQ_X11_DISPLAY" "$@"; }
if $wayland; then
    compositor=$(x xdotool search --class weston 2>/dev/null | head -n 1)
    [ -n "$compositor" ] && x xdotool windowfocus --sync "$compositor"
    # weston moves its pointer by the X pointer's moves, not to its place,
    # and takes the first move only as the start: begin both in the corner.
    x xdotool mousemove 0 0
fi

passed=0
failed=0
fail() { echo "  FAIL: $*"; return 1; }
log() { python3 "$here/wayland_log.py" "$work/program.log" "$@"; }

# Waits until the window titled exactly $1 has the focus; prints what names
# it for the functions below (its X id, or the title on Wayland).
wait_window() {
    local id
    for _ in $(seq 100); do
        if $wayland; then
            log focused "$1" && { echo "$1"; return 0; }
        else
            id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1)
            [ -n "$id" ] && { xdotool windowfocus --sync "$id"; echo "$id"; return 0; }
        fi
        sleep 0.1
    done
    return 1
}
gone_window() {
    for _ in $(seq 50); do
        if $wayland; then
            log live "$1" || return 0
        else
            xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0
        fi
        sleep 0.1
    done
    return 1
}
# The banner, found pixel for pixel on the screen: the picture drawn for the
# screen's scale, not a smaller one enlarged. Prints its place.
find_banner() {
    # Until the window has painted; the banner box's inside is a pixel
    # shorter than the picture.
    for _ in $(seq 30); do
        x xwd -root -silent > "$work/screen.xwd" \
            && python3 "$here/find_picture.py" "$work/screen.xwd" "$banner" $((60 * scale)) && return 0
        sleep 0.1
    done
    return 1
}
# Clicks the close button of the title bar that Qt draws on Wayland, above
# the window's right edge, found from the banner's place.
click_close_button() {
    local place seen
    place=$(find_banner) || { fail "the banner is not on the screen"; return 1; }
    set -- $place
    seen=$(wc -l < "$work/program.log")
    x xdotool mousemove $(($1 + 244 * scale)) $(($2 - 18 * scale))
    # Click once the program has been told where the pointer is.
    for _ in $(seq 50); do
        tail -n +$((seen + 1)) "$work/program.log" | grep -Eq '^\[[0-9.: ]+\] +(\{[^}]*\} +)?wl_pointer[@#][0-9]+\.(enter|motion)\(' && break
        sleep 0.05
    done
    x xdotool click 1
    # Out of the way of the pictures looked for.
    x xdotool mousemove 0 $((768 * scale - 1))
}
# Closes the main window as a person would: X11's close request from the
# window manager, or on Wayland a click on the close button.
close_main() {
    if $wayland; then
        click_close_button
    else
        python3 "$here/xclose.py" "$1"
    fi
}
# Starts the program in a session of the display's kind, as a desktop
# does: Qt picks the platform, and a Wayland session has an X server
# (here the one under weston, as Xwayland would be) to fall back on.
start_program() {
    if $wayland; then
        (cd "$1" && exec env -u QT_QPA_PLATFORM XDG_SESSION_TYPE=wayland DISPLAY="$ZQ_X11_DISPLAY" \
            WAYLAND_DEBUG=client PATH="$2" "$program" > "$work/program.log" 2>&1) &
    else
        (cd "$1" && exec env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY XDG_SESSION_TYPE=x11 \
            PATH="$2" "$program" > "$work/program.log" 2>&1) &
    fi
    app_pid=$!
}
# Waits for the program to end; sets exit_status.
wait_exit() {
    exit_status="still running"
    for _ in $(seq 50); do
        if ! kill -0 "$app_pid" 2>/dev/null; then
            wait "$app_pid"
            exit_status=$?
            app_pid=
            return 0
        fi
        sleep 0.1
    done
}

test_save_through_the_dialog() {
    local folder="$work/maps"
    mkdir -p "$folder"
    start_program "$folder" "$PATH"
    local main
    if $wayland; then
        for _ in $(seq 50); do grep -qs 'xdg_wm_base' "$work/program.log" && break; sleep 0.1; done
        grep -qs 'xdg_wm_base' "$work/program.log" \
            || fail "the program did not talk Wayland in a Wayland session" || return 1
    fi
    main=$(wait_window "Talvor Coms File Creator") || fail "the main window did not appear" || return 1
    find_banner > /dev/null || fail "the banner on the screen is not $(basename "$banner")" || return 1
    if $wayland; then
        # Qt 6.8 (Debian 13) counts in the frame it draws itself, 3 px at
        # the sides and the bottom and a 30 px title bar; Qt 6.4 does not.
        log describe "$main" | grep -qE '^min (261x256 max 261x256|267x289 max 267x289) ' \
            || fail "the main window is not fixed at 261 x 256: $(log describe "$main")" || return 1
    fi
    # The focus starts on Save: Enter presses it.
    x xdotool key Return
    wait_window "FILE NAME MUST BE THE SAME AS THE MAP NAME" > /dev/null \
        || fail "Enter did not open the save dialog" || return 1
    x xdotool type --delay 20 "c1a0"
    x xdotool key Return
    for _ in $(seq 50); do [ -f "$folder/c1a0.zq" ] && break; sleep 0.1; done
    printf 'FILE NAME MUST BE THE SAME AS \r\nTHE MAP NAME\r\nie c1a0.bsp - c1a0.zq\r\n' > "$work/expected"
    cmp "$work/expected" "$folder/c1a0.zq" || fail "c1a0.zq does not hold the text box's bytes" || return 1
    ls -A "$folder" | grep -qvx 'c1a0.zq' && { fail "stray files: $(ls -A "$folder")"; return 1; }
    gone_window "FILE NAME MUST BE THE SAME AS THE MAP NAME" || fail "the save dialog stayed open" || return 1
    close_main "$main" || return 1
    wait_exit
    [ "$exit_status" = 0 ] || fail "the program did not exit with status 0 after its window closed: $exit_status"
}

test_about_box_and_system_information() {
    local bin="$work/bin"
    mkdir -p "$bin"
    printf '#!/bin/sh\necho started > "%s/started"\n' "$work" > "$bin/hardinfo"
    chmod +x "$bin/hardinfo"
    start_program "$work" "$bin:$PATH"
    local main about
    main=$(wait_window "Talvor Coms File Creator") || fail "the main window did not appear" || return 1
    # Save, Open Existing File, the text box, the banner, then "?".
    x xdotool key Tab Tab Tab Tab Return
    about=$(wait_window "About Zendrik's ZQ File Creator") || fail "? did not open the About box" || return 1
    if $wayland; then
        # No request for "no task-bar button" exists: it belongs to the main window.
        log describe "$about" | grep -q ' parent Talvor Coms File Creator$' \
            || fail "the About box does not belong to the main window: $(log describe "$about")" || return 1
    else
        xprop -id "$about" _NET_WM_STATE | grep -q _NET_WM_STATE_SKIP_TASKBAR \
            || fail "the About box asks for a task-bar button" || return 1
    fi
    x xdotool key alt+s
    for _ in $(seq 50); do [ -f "$work/started" ] && break; sleep 0.1; done
    [ -f "$work/started" ] || fail "System Info... did not start the program found on PATH" || return 1

    # Closing the main window leaves the program running for the About box.
    close_main "$main" || return 1
    gone_window "Talvor Coms File Creator" || fail "the main window did not close" || return 1
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended with the About box still open" || return 1
    wait_window "About Zendrik's ZQ File Creator" > /dev/null || fail "the About box went with the main window" || return 1
    x xdotool key Escape
    wait_exit
    [ "$exit_status" = 0 ] || fail "the program did not exit with status 0 after the About box closed: $exit_status"
}

for test in test_save_through_the_dialog test_about_box_and_system_information; do
    echo "e2e ($ZQ_E2E_DISPLAY): $test"
    if "$test"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        # Without libwayland's lines, which are many.
        grep -Ev '^\[[0-9.: ]+\] ' "$work/program.log" | sed 's/^/  program: /'
        [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
        app_pid=
    fi
done
echo "e2e ($ZQ_E2E_DISPLAY): $passed passed, $failed failed"
[ "$failed" -eq 0 ]
