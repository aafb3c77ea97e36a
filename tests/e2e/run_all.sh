#!/usr/bin/env bash
# Drives the installed program under Xvfb as a person would: keyboard and
# window-manager requests only, results read from disk and from the X server.
# Usage: run_all.sh PATH/TO/zq-file-creator
set -uo pipefail

program=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
xvfb_pid=
app_pid=

cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# A display of our own: Xvfb picks a free number and writes it to fd 3.
exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
exec 3>&-
export DISPLAY=":$(cat "$work/display")"
export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$work/runtime"

passed=0
failed=0
fail() { echo "  FAIL: $*"; return 1; }

# Waits for a window whose title is exactly $1; prints its id.
wait_window() {
    local id
    for _ in $(seq 100); do
        id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.1
    done
    return 1
}
gone_window() {
    for _ in $(seq 50); do
        xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0
        sleep 0.1
    done
    return 1
}
start_program() {
    (cd "$1" && exec env PATH="$2" "$program" > "$work/program.log" 2>&1) &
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
    main=$(wait_window "Talvor Coms File Creator") || fail "the main window did not appear" || return 1
    xdotool windowfocus --sync "$main"
    # The focus starts on Save: Enter presses it.
    xdotool key Return
    local dialog
    dialog=$(wait_window "FILE NAME MUST BE THE SAME AS THE MAP NAME") || fail "Enter did not open the save dialog" || return 1
    xdotool windowfocus --sync "$dialog"
    xdotool type --delay 20 "c1a0"
    xdotool key Return
    for _ in $(seq 50); do [ -f "$folder/c1a0.zq" ] && break; sleep 0.1; done
    printf 'FILE NAME MUST BE THE SAME AS \r\nTHE MAP NAME\r\nie c1a0.bsp - c1a0.zq\r\n' > "$work/expected"
    cmp "$work/expected" "$folder/c1a0.zq" || fail "c1a0.zq does not hold the text box's bytes" || return 1
    ls -A "$folder" | grep -qvx 'c1a0.zq' && { fail "stray files: $(ls -A "$folder")"; return 1; }
    python3 "$here/xclose.py" "$main"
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
    xdotool windowfocus --sync "$main"
    # Save, Open Existing File, the text box, the banner, then "?".
    xdotool key Tab Tab Tab Tab Return
    about=$(wait_window "About Zendrik's ZQ File Creator") || fail "? did not open the About box" || return 1
    xprop -id "$about" _NET_WM_STATE | grep -q _NET_WM_STATE_SKIP_TASKBAR \
        || fail "the About box asks for a task-bar button" || return 1
    xdotool windowfocus --sync "$about"
    xdotool key alt+s
    for _ in $(seq 50); do [ -f "$work/started" ] && break; sleep 0.1; done
    [ -f "$work/started" ] || fail "System Info... did not start the program found on PATH" || return 1

    # Closing the main window leaves the program running for the About box.
    python3 "$here/xclose.py" "$main"
    gone_window "Talvor Coms File Creator" || fail "the main window did not close" || return 1
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended with the About box still open" || return 1
    xdotool windowfocus --sync "$about"
    xdotool key Escape
    wait_exit
    [ "$exit_status" = 0 ] || fail "the program did not exit with status 0 after the About box closed: $exit_status"
}

for test in test_save_through_the_dialog test_about_box_and_system_information; do
    echo "e2e: $test"
    if "$test"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        sed 's/^/  program: /' "$work/program.log"
        [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
        app_pid=
    fi
done
echo "e2e: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
