#!/usr/bin/env bash
# Drives the installed program as a person would, on each desktop's display:
# keys, pointer clicks and the desktop's own requests only.
#   x11     Xvfb, no window manager
#   weston  weston at twice the scale, with its Xwayland
#   mutter  GNOME's compositor, headless, with its Xwayland
#   kwin    KDE's compositor at twice the scale, with its Xwayland
# Each Wayland session offers Xwayland, as a desktop does, and the program
# picks its way itself: through Xwayland where the compositor draws no title
# bars (weston, mutter), as a Wayland client where it does (KWin). Results
# are read from disk, from the screen, from the X server, from KWin, and for
# a Wayland client from libwayland's own log of what it asked of the
# compositor and was told (WAYLAND_DEBUG=client).
# The keys reach the program through the seat of each: weston's is the Xvfb
# it runs on (xdotool there), headless mutter has none (xdotool's XTEST on
# its Xwayland), KWin's virtual seat takes them from its fake-input protocol
# (fake_input.cpp, built here).
# Usage: run_all.sh PATH/TO/zq-file-creator
#   ZQ_E2E_DESKTOPS=0 leaves out mutter and KWin (minimal Debian roots).
set -uo pipefail

program=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
images="$here/../../resources/images"
on_display="$here/../support/run_on_display.sh"

if [ -z "${ZQ_E2E_DISPLAY:-}" ]; then
    status=0
    echo "e2e: on X11"
    ZQ_E2E_DISPLAY=x11 "$on_display" x11 -- "$0" "$program" || status=1
    echo "e2e: on weston at twice the scale"
    ZQ_E2E_DISPLAY=weston XWAYLAND=1 "$on_display" wayland 2 -- "$0" "$program" || status=1
    if [ "${ZQ_E2E_DESKTOPS:-1}" = 1 ]; then
        echo "e2e: on GNOME's mutter"
        ZQ_E2E_DISPLAY=mutter XWAYLAND=1 "$on_display" mutter -- "$0" "$program" || status=1
        echo "e2e: on KDE's KWin at twice the scale"
        ZQ_E2E_DISPLAY=kwin XWAYLAND=1 "$on_display" kwin 2 -- "$0" "$program" || status=1
    else
        echo "e2e: SKIPPED mutter and KWin (ZQ_E2E_DESKTOPS=0)"
    fi
    exit "$status"
fi

work=$(mktemp -d)
# The program keeps its records of interrupted saves here, not in the
# user's own state folder, whose records would add message boxes; it makes
# that folder only inside its home, which start_program sets to $work.
export XDG_STATE_HOME="$work/state"
app_pid=
clip_pid=
bus_pid=
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
    [ -n "$clip_pid" ] && kill "$clip_pid" 2>/dev/null
    [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

desktop=$ZQ_E2E_DISPLAY
# Whether the program is an X11 client here, and whether a window manager
# (or compositor) places and focuses its windows.
xclient=true
managed=true
case "$desktop" in
    x11) managed=false ;;
    kwin) xclient=false ;;
esac
banner="$images/banner.bmp"
# Through Xwayland the program draws at 1x (weston enlarges it on its 2x
# output); as KWin's Wayland client, at its output's scale.
[ "$desktop" = kwin ] && banner="$images/banner@2x.bmp"

# A person's keys, through the desktop's seat.
keys() {
    case "$desktop" in
        x11 | weston) DISPLAY="$ZQ_X11_DISPLAY" xdotool key --delay 20 "$@" ;;
        mutter) xdotool key --delay 20 "$@" ;;
        kwin) local chord args=(); for chord; do args+=(key "$chord"); done; "$work/fake_input" "${args[@]}" ;;
    esac
}
type_text() {
    case "$desktop" in
        x11 | weston) DISPLAY="$ZQ_X11_DISPLAY" xdotool type --delay 20 "$1" ;;
        mutter) xdotool type --delay 20 "$1" ;;
        kwin) "$work/fake_input" type "$1" ;;
    esac
}
if [ "$desktop" = weston ]; then
    compositor=$(DISPLAY="$ZQ_X11_DISPLAY" xdotool search --class weston 2>/dev/null | head -n 1)
    [ -n "$compositor" ] && DISPLAY="$ZQ_X11_DISPLAY" xdotool windowfocus --sync "$compositor"
    # weston moves its pointer by the X pointer's moves, not to its place,
    # and takes the first move only as the start: begin both in the corner.
    DISPLAY="$ZQ_X11_DISPLAY" xdotool mousemove 0 0
fi
if [ "$desktop" = kwin ]; then
    protocol=/usr/share/plasma-wayland-protocols/fake-input.xml
    { wayland-scanner client-header "$protocol" "$work/fake-input-client-protocol.h" \
        && wayland-scanner private-code "$protocol" "$work/fake-input-protocol.c" \
        && c++ -std=c++20 -O1 -I"$work" -o "$work/fake_input" "$here/fake_input.cpp" -x c "$work/fake-input-protocol.c" \
            -lwayland-client; } > "$work/fake_input.log" 2>&1 \
        || { cat "$work/fake_input.log"; echo "e2e (kwin): cannot build the fake-input client"; exit 1; }
fi

passed=0
failed=0
fail() { echo "  FAIL: $*"; return 1; }
log() { python3 "$here/wayland_log.py" "$work/program.log" "$@"; }

# Runs JavaScript in KWin and prints what it print()s, one line each.
kwin_script() {
    local marker="zq-$RANDOM$RANDOM"
    printf 'function out(text) { print("%s " + text); }\n%s\n' "$marker" "$1" > "$work/script.js"
    local seen
    seen=$(wc -l < "$ZQ_COMPOSITOR_LOG")
    dbus-send --session --print-reply --dest=org.kde.KWin /Scripting org.kde.kwin.Scripting.loadScript \
        string:"$work/script.js" string:"$marker" > /dev/null || return 1
    dbus-send --session --print-reply --dest=org.kde.KWin /Scripting org.kde.kwin.Scripting.start > /dev/null || return 1
    for _ in $(seq 20); do
        tail -n +$((seen + 1)) "$ZQ_COMPOSITOR_LOG" | grep -q "$marker" && break
        sleep 0.05
    done
    dbus-send --session --print-reply --dest=org.kde.KWin /Scripting org.kde.kwin.Scripting.unloadScript \
        string:"$marker" > /dev/null
    tail -n +$((seen + 1)) "$ZQ_COMPOSITOR_LOG" | sed -n "s/^.*$marker //p"
}
# KWin's view of the window titled $1: "x y width height minimisable
# maximisable", the frame it draws included.
kwin_window() {
    kwin_script "for (const c of workspace.clientList()) if (c.caption === $(printf '%s' "$1" | python3 -c 'import json,sys; print(json.dumps(sys.stdin.read()))'))
    out([c.frameGeometry.x, c.frameGeometry.y, c.frameGeometry.width, c.frameGeometry.height, c.minimizable,
         c.maximizable].join(' '));"
}
# Where the window ($1: its X id, or its title on KWin) is, its frame left out
# on X11: "x y width height".
geometry() {
    if $xclient; then
        xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}'
    else
        kwin_window "$1" | cut -d' ' -f1-4
    fi
}

# Waits until the window titled exactly $1 has the focus; prints what names
# it for the functions below (its X id, or the title on KWin).
wait_window() {
    local id
    for _ in $(seq 100); do
        if ! $xclient; then
            log focused "$1" && { echo "$1"; return 0; }
        else
            id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1)
            if [ -n "$id" ] && ! $managed; then
                xdotool windowfocus --sync "$id"; echo "$id"; return 0
            fi
            # The window manager gives the focus.
            [ -n "$id" ] && [ "$(xdotool getwindowfocus 2>/dev/null)" = "$id" ] && { echo "$id"; return 0; }
        fi
        sleep 0.1
    done
    return 1
}
gone_window() {
    for _ in $(seq 50); do
        if ! $xclient; then
            log live "$1" || return 0
        else
            xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0
        fi
        sleep 0.1
    done
    return 1
}
# The banner, found pixel for pixel: the picture drawn for the scale the
# program runs at, not a smaller one enlarged. On X11 read from the window
# itself ($1), which Xwayland's compositor may enlarge on the screen; on KWin
# the scale of the pictures is what the program told the compositor.
find_banner() {
    if ! $xclient; then
        [ "$(log scale "$1")" = 2 ] && return 0
        echo "the program drew its window at scale $(log scale "$1") on KWin's 2x output"
        return 1
    fi
    # Until the window has painted; the banner box's inside is a pixel
    # shorter than the picture.
    local rows=60
    [[ "$banner" == *@2x.bmp ]] && rows=120
    for _ in $(seq 30); do
        xwd -id "$1" -silent > "$work/window.xwd" \
            && python3 "$here/find_picture.py" "$work/window.xwd" "$banner" $rows > /dev/null && return 0
        sleep 0.1
    done
    echo "the banner in the window is not $(basename "$banner")"
    return 1
}
# Clicks the close button KWin draws: the title bar's right end (Breeze).
kwin_click_close() {
    local frame
    frame=$(kwin_window "$1") || return 1
    set -- $frame
    "$work/fake_input" click $(($1 + $3 - 14)) $(($2 + 18))
}
# Closes the main window as a person would: the window manager's close
# request (which its close box sends), or on KWin a click on its close box;
# with "covered", where the About box, which KWin keeps above the main
# window, covers that box, KWin's own close request.
close_main() {
    if $xclient; then
        python3 "$here/wm_request.py" close "$1"
    elif [ "${2:-}" = covered ]; then
        kwin_script "for (const c of workspace.clientList()) if (c.caption === \"$1\") c.closeWindow();" > /dev/null
    else
        kwin_click_close "$1"
    fi
}
# Starts the program in a session of the display's kind, as a desktop
# does: Qt picks the platform, and a Wayland session has its Xwayland.
start_program() {
    if [ "$desktop" = x11 ]; then
        (cd "$1" && exec env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY XDG_SESSION_TYPE=x11 HOME="$work" \
            PATH="$2" "$program" > "$work/program.log" 2>&1) &
    else
        (cd "$1" && exec env -u QT_QPA_PLATFORM XDG_SESSION_TYPE=wayland WAYLAND_DEBUG=client HOME="$work" \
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
# Whether the program took the way it should on this desktop.
check_platform() {
    if $xclient; then
        ! grep -q 'xdg_surface.*get_toplevel' "$work/program.log" \
            || fail "the program opened a Wayland window where the compositor draws no title bars" || return 1
    else
        grep -q 'xdg_surface.*get_toplevel' "$work/program.log" \
            || fail "the program did not open a Wayland window where the compositor draws title bars" || return 1
        [ "$(log decoration "$1")" = server_side ] \
            || fail "KWin does not draw the title bar: $(log decoration "$1")" || return 1
    fi
}

# The window $1 is fixed at 261 x 256.
check_fixed_size() {
    if $xclient; then
        local hints
        hints=$(xprop -id "$1" WM_NORMAL_HINTS)
        grep -q 'minimum size: 261 by 256' <<< "$hints" && grep -q 'maximum size: 261 by 256' <<< "$hints" \
            || fail "the main window is not fixed at 261 x 256: $hints" || return 1
    else
        log describe "$1" | grep -q '^min 261x256 max 261x256 ' \
            || fail "the main window is not fixed at 261 x 256: $(log describe "$1")" || return 1
    fi
}
# The window $1 opened in the middle of the screen, within its frame's
# height (X11 counts without the frame, KWin with it).
check_centred() {
    local screen window
    if $xclient; then
        screen=$(xwininfo -root | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}')
    else
        screen=$(kwin_script 'out(workspace.virtualScreenSize.width + " " + workspace.virtualScreenSize.height);')
    fi
    window=$(geometry "$1")
    python3 - "$screen" "$window" <<'CHECK' || fail "the window is not centred: $window on a screen of $screen" || return 1
import sys
sw, sh = map(int, sys.argv[1].split())
x, y, w, h = map(int, sys.argv[2].split())
sys.exit(0 if abs(x + w / 2 - sw / 2) <= 40 and abs(y + h / 2 - sh / 2) <= 40 else 1)
CHECK
}

test_save_through_the_dialog() {
    local folder="$work/maps"
    mkdir -p "$folder"
    start_program "$folder" "$PATH"
    local main
    main=$(wait_window "Talvor Coms File Creator") || fail "the main window did not appear" || return 1
    check_platform "$main" || return 1
    find_banner "$main" || fail "the banner is not the one drawn for the program's scale" || return 1
    check_fixed_size "$main" || return 1
    check_centred "$main" || return 1
    # The focus starts on Save: Enter presses it.
    keys Return
    wait_window "FILE NAME MUST BE THE SAME AS THE MAP NAME" > /dev/null \
        || fail "Enter did not open the save dialog" || return 1
    type_text "c1a0"
    keys Return
    for _ in $(seq 50); do [ -f "$folder/c1a0.zq" ] && break; sleep 0.1; done
    printf 'FILE NAME MUST BE THE SAME AS \r\nTHE MAP NAME\r\nie c1a0.bsp - c1a0.zq\r\n' > "$work/expected"
    cmp "$work/expected" "$folder/c1a0.zq" || fail "c1a0.zq does not hold the text box's bytes" || return 1
    ls -A "$folder" | grep -qvx 'c1a0.zq' && { fail "stray files: $(ls -A "$folder")"; return 1; }
    gone_window "FILE NAME MUST BE THE SAME AS THE MAP NAME" || fail "the save dialog stayed open" || return 1
    close_main "$main" || return 1
    wait_exit
    [ "$exit_status" = 0 ] || fail "the program did not exit with status 0 after its window closed: $exit_status"
}

# What the title bar offers, and that nothing it offers ends the program:
# the window manager is told there is no minimise or maximise (and mutter
# says which actions it allows), and a request to maximise, as a task bar
# or a double click on the title bar sends, leaves the window as it was.
# KWin draws a minimise button all the same: a click on it hides the window
# and the program lives on.
test_title_bar_and_maximise() {
    start_program "$work" "$PATH"
    local main before after
    main=$(wait_window "Talvor Coms File Creator") || fail "the main window did not appear" || return 1
    # Where the window is once the program has centred it by its frame.
    before=$(geometry "$main")
    local now
    for _ in $(seq 20); do
        sleep 0.1
        now=$(geometry "$main")
        [ "$now" = "$before" ] && break
        before=$now
    done
    if $xclient; then
        # Functions: move, resize (to its one size), close; decorations: border,
        # title, window menu.
        xprop -id "$main" _MOTIF_WM_HINTS | grep -q '= 0x3, 0x26, 0x1e,' \
            || fail "the window asks for other buttons: $(xprop -id "$main" _MOTIF_WM_HINTS)" || return 1
        if [ "$desktop" = mutter ]; then
            local actions
            actions=$(xprop -id "$main" _NET_WM_ALLOWED_ACTIONS)
            grep -q _NET_WM_ACTION_CLOSE <<< "$actions" && ! grep -qE 'MAXIMIZE|MINIMIZE|FULLSCREEN' <<< "$actions" \
                || fail "mutter offers other actions than close: $actions" || return 1
        fi
        python3 "$here/wm_request.py" maximize "$main" || return 1
        sleep 0.5
        xprop -id "$main" _NET_WM_STATE | grep -q MAXIMIZED && { fail "the window is maximised"; return 1; }
    else
        local kwin
        kwin=$(kwin_window "$main")
        [ "$(cut -d' ' -f5-6 <<< "$kwin")" = "true false" ] \
            || fail "KWin's buttons (minimise maximise) are not: true false: $kwin" || return 1
        kwin_script 'for (const c of workspace.clientList()) if (c.caption === "Talvor Coms File Creator") c.setMaximize(true, true);' >/dev/null
        sleep 0.5
        [ "$(log maximize "$main")" = none ] || fail "the program asked: $(log maximize "$main")" || return 1
    fi
    kill -0 "$app_pid" 2>/dev/null || fail "asking to maximise ended the program" || return 1
    after=$(geometry "$main")
    [ "$after" = "$before" ] || fail "asking to maximise moved or resized the window: $before, then $after" || return 1
    if ! $xclient; then
        # Breeze's minimise button, left of the close button.
        set -- $before
        "$work/fake_input" click $(($1 + $3 - 42)) $(($2 + 18))
        sleep 0.5
        kill -0 "$app_pid" 2>/dev/null || fail "the minimise button ended the program" || return 1
        [ "$(kwin_script 'for (const c of workspace.clientList()) if (c.caption === "Talvor Coms File Creator") { out(c.minimized); c.minimized = false; workspace.activeClient = c; }')" = true ] \
            || fail "the minimise button did not minimise the window" || return 1
        wait_window "Talvor Coms File Creator" > /dev/null || fail "the main window did not come back" || return 1
    fi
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
    keys Tab Tab Tab Tab Return
    about=$(wait_window "About Zendrik's ZQ File Creator") || fail "? did not open the About box" || return 1
    if ! $xclient; then
        # No request for "no task-bar button" exists: it belongs to the main window.
        log describe "$about" | grep -q ' parent Talvor Coms File Creator$' \
            || fail "the About box does not belong to the main window: $(log describe "$about")" || return 1
    else
        # Asked for before the window is shown; a window manager then keeps
        # the state as it sees fit.
        $managed || xprop -id "$about" _NET_WM_STATE | grep -q _NET_WM_STATE_SKIP_TASKBAR \
            || fail "the About box asks for a task-bar button" || return 1
    fi
    # weston places the About box itself, away from the middle, wherever it
    # asks to be.
    if [ "$desktop" != weston ]; then
        check_centred "$about" || return 1
    fi
    keys alt+s
    for _ in $(seq 50); do [ -f "$work/started" ] && break; sleep 0.1; done
    [ -f "$work/started" ] || fail "System Info... did not start the program found on PATH" || return 1

    # Closing the main window leaves the program running for the About box.
    close_main "$main" covered || return 1
    gone_window "Talvor Coms File Creator" || fail "the main window did not close" || return 1
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended with the About box still open" || return 1
    wait_window "About Zendrik's ZQ File Creator" > /dev/null || fail "the About box went with the main window" || return 1
    keys Escape
    wait_exit
    [ "$exit_status" = 0 ] || fail "the program did not exit with status 0 after the About box closed: $exit_status"
}

# Where a person chose Wayland on weston (QT_QPA_PLATFORM=wayland), Qt
# draws the title bar, with a maximise button that cannot be taken away: a
# click on it must leave the window as it was, since weston ends a client
# whose fixed size does not fill the maximised state it agreed to.
test_chosen_wayland_maximise_button() {
    local xclient=false
    (cd "$work" && exec env -u DISPLAY QT_QPA_PLATFORM=wayland WAYLAND_DEBUG=client "$program" \
        > "$work/program.log" 2>&1) &
    app_pid=$!
    local main place seen
    main=$(wait_window "Talvor Coms File Creator") || fail "the main window did not appear" || return 1
    # Qt's title bar is above the banner, its maximise button left of the
    # close button; the screen is weston's at twice the scale.
    for _ in $(seq 30); do
        DISPLAY="$ZQ_X11_DISPLAY" xwd -root -silent > "$work/screen.xwd"
        place=$(python3 "$here/find_picture.py" "$work/screen.xwd" "$images/banner@2x.bmp" 120) && break
        sleep 0.1
    done
    [ -n "$place" ] || fail "the banner drawn for 2x is not on the screen" || return 1
    set -- $place
    seen=$(wc -l < "$work/program.log")
    DISPLAY="$ZQ_X11_DISPLAY" xdotool mousemove $(($1 + 222 * 2)) $(($2 - 18 * 2))
    # Click once the program has been told where the pointer is.
    for _ in $(seq 50); do
        tail -n +$((seen + 1)) "$work/program.log" | grep -Eq 'wl_pointer[@#][0-9]+\.(enter|motion)\(' && break
        sleep 0.05
    done
    DISPLAY="$ZQ_X11_DISPLAY" xdotool click 1
    DISPLAY="$ZQ_X11_DISPLAY" xdotool mousemove 0 $((768 * 2 - 1))
    sleep 1
    kill -0 "$app_pid" 2>/dev/null || fail "the maximise button ended the program" || return 1
    [ "$(log maximize "$main")" = "set_maximized unset_maximized" ] \
        || fail "the program asked, after the click: $(log maximize "$main")" || return 1
    log live "$main" || fail "the main window went" || return 1
    kill "$app_pid"
    app_pid=
}

# GNOME at 2x (integer scaling) shows Xwayland's windows pixel for pixel and
# its settings daemon sets Xft.dpi to 192: the program draws its pictures
# for 2x there. (Headless mutter itself runs at 1x only.)
test_gnome_at_twice_the_scale() {
    echo "Xft.dpi: 192" | xrdb -merge || fail "xrdb could not set Xft.dpi" || return 1
    start_program "$work" "$PATH"
    local main banner="$images/banner@2x.bmp" size
    main=$(wait_window "Talvor Coms File Creator")
    local shown=$?
    # Read at the program's start only.
    xrdb -remove
    [ "$shown" = 0 ] || fail "the main window did not appear" || return 1
    size=$(geometry "$main" | cut -d' ' -f3-4)
    [ "$size" = "522 512" ] || fail "the main window is not 522 x 512 at 192 dpi: $size" || return 1
    find_banner "$main" || fail "the banner is not the one drawn for 2x" || return 1
    close_main "$main" || return 1
    wait_exit
    [ "$exit_status" = 0 ] || fail "the program did not exit with status 0 after its window closed: $exit_status"
}

# Whether the X11 client owning window $1 handles events again within $2
# seconds: it answers a window manager's ping (_NET_WM_PING) from its event
# loop, which a long paste keeps busy.
answers() {
    python3 "$here/wm_request.py" ping "$1" "$2" && return 0
    # Unanswered: whether the program hung or the ping was lost, and what its
    # threads were doing, for the failure's report.
    if ! kill -0 "$app_pid" 2>/dev/null; then
        echo "  no answer to the ping within $2 s: the program has ended" >&2
        return 1
    fi
    echo "  no answer to the ping within $2 s; the program runs, its threads:" >&2
    local task
    for task in /proc/"$app_pid"/task/*; do
        echo "    $(cat "$task/comm" 2>/dev/null) $(cut -d' ' -f3 "$task/stat" 2>/dev/null)" \
            "in $(cat "$task/wchan" 2>/dev/null), CPU ticks $(cut -d' ' -f14,15 "$task/stat" 2>/dev/null)" >&2
    done
    if python3 "$here/wm_request.py" ping "$1" 10; then
        echo "  a second ping was answered at once: the first was lost, the program had not hung" >&2
    else
        echo "  a second ping went unanswered too: the program does not handle its events" >&2
    fi
    return 1
}
# The id of the visible window titled $1, whether or not it has the focus.
shown_window() {
    local id
    for _ in $(seq 50); do
        id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.1
    done
    return 1
}

# What a screen reader hears of the window titled $1: the text of each of
# its labels that has one, a line each, read through the session's
# accessibility bus (AT-SPI). The program must have started with
# accessibility on.
spoken() {
    python3 - "$1" <<'READ'
import re, subprocess, sys


def call(bus, destination, path, method, *arguments):
    done = subprocess.run(["dbus-send", bus, "--print-reply", "--dest=" + destination, path, method, *arguments],
                          capture_output=True, text=True, timeout=10)
    if done.returncode:
        sys.exit("spoken: %s on %s %s: %s" % (method, destination, path, done.stderr.strip()))
    return done.stdout.splitlines()[1:]


def value(lines, kind="string"):
    return [found.group(1) for line in lines if (found := re.match(r'\s*(?:variant\s+)?%s "(.*)"$' % kind, line))]


bus = "--bus=" + value(call("--session", "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress"))[0]


def children(node):
    lines = call(bus, *node, "org.a11y.atspi.Accessible.GetChildren")
    return list(zip(value(lines), value(lines, "object path")))


def name(node):
    return value(call(bus, *node, "org.freedesktop.DBus.Properties.Get", "string:org.a11y.atspi.Accessible",
                      "string:Name"))[0]


def role(node):
    return value(call(bus, *node, "org.a11y.atspi.Accessible.GetRoleName"))[0]


def labels(node):
    for child in children(node):
        if role(child) == "label" and name(child):
            print(name(child))
        labels(child)


for application in children(("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root")):
    for window in children(application):
        if name(window) == sys.argv[1]:
            labels(window)
            sys.exit(0)
sys.exit(1)
READ
}

# A save written in place (the file has a second name) and killed once its
# record is written and the file has begun to change: the next start says
# once which file it was, when, and
# where its old text is; the start after that says nothing.
test_interrupted_save_is_told_at_the_next_start() {
    local folder="$work/interrupted" records="$XDG_STATE_HOME/zq-file-creator"
    local box="Zendrik's ZQ File Creator"
    mkdir -p "$folder"
    python3 - "$folder/c1a0.zq" "$work/new-text" <<'TEXTS'
import sys
with open(sys.argv[1], "wb") as old:
    old.write(b"".join(b"old line %04d of c1a0's module\r\n" % n for n in range(160)))
# About 30 MiB: writing it over the old text and syncing it takes tens of
# milliseconds, time enough to see the record and kill the program.
with open(sys.argv[2], "wb") as new:
    for start in range(0, 500_000, 10_000):
        new.write(b"".join(b"new line %08d, long enough to take some room in the file\n" % n
                           for n in range(start, start + 10_000)))
TEXTS
    cp "$folder/c1a0.zq" "$work/old-text"
    ln "$folder/c1a0.zq" "$folder/other.zq"

    xclip -quiet -selection clipboard -i "$work/new-text" > /dev/null 2>&1 &
    clip_pid=$!
    # NOTE: on weston's Xwayland the first requests for a new clipboard's
    # targets went unanswered; one asked again was answered.
    local offered=false
    for _ in $(seq 50); do
        timeout 1 xclip -o -selection clipboard -t TARGETS > /dev/null 2>&1 && { offered=true; break; }
        sleep 0.1
    done
    $offered || fail "xclip did not take the clipboard" || return 1
    start_program "$folder" "$PATH"
    local main
    main=$(wait_window "Talvor Coms File Creator") || fail "the main window did not appear" || return 1
    # Past the hidden Open Existing File to the text box: all its text, then
    # the clipboard's in its place.
    keys Tab Tab ctrl+a ctrl+v
    answers "$main" 30 || fail "the program did not answer within 30 s of the paste" || return 1
    kill "$clip_pid"
    wait "$clip_pid" 2> /dev/null
    clip_pid=
    keys shift+Tab shift+Tab Return
    wait_window "FILE NAME MUST BE THE SAME AS THE MAP NAME" > /dev/null \
        || fail "Enter on Save did not open the save dialog" || return 1
    type_text "c1a0"
    python3 - "$records" "$folder/c1a0.zq" "$app_pid" "$(stat -c %s "$work/old-text")" > "$work/kill.log" <<'KILL' &
import os, signal, sys, time

records, target, pid, old_size = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
deadline = time.monotonic() + 30
while time.monotonic() < deadline:
    # The file changes only once the record and the copy are written, and
    # the record goes only once the file is synced: checked in this order, a
    # changed file and no record mean the save is over. Killed before the
    # file changed, the save would leave nothing to tell.
    changed = os.stat(target).st_size != old_size
    try:
        names = [name for name in os.listdir(records) if name.startswith("interrupted-save-")]
    except FileNotFoundError:
        names = []
    for name in names:
        try:
            with open(os.path.join(records, name), "rb") as record:
                text = record.read()
        except FileNotFoundError:
            continue
        # A record cut short is taken at the next start for a save that had
        # not begun to write: wait for the whole of it, and for the first
        # write over the file, which comes after the record and the copy.
        if changed and text.endswith(b"\n") and b"\ntime=" in text:
            os.kill(pid, signal.SIGKILL)
            sys.exit(0)
    if changed and not names:
        sys.exit("the save ended before its record was seen: make the new text larger")
sys.exit("no record of the save appeared in %s within 30 s" % records)
KILL
    local killer=$!
    local began
    began=$(date '+%Y-%m-%d %H:%M')
    keys Return
    wait "$killer" || fail "nothing to test" || return 1
    local ended status
    ended=$(date '+%Y-%m-%d %H:%M')
    # Without the shell's note of a job killed.
    { wait "$app_pid"; } 2> /dev/null
    status=$?
    app_pid=
    [ "$status" = 137 ] || fail "the program did not end by SIGKILL: status $status" || return 1

    [ "$folder/c1a0.zq" -ef "$folder/other.zq" ] || fail "c1a0.zq was not written in place" || return 1
    cmp "$work/old-text" "$folder/c1a0.zq.old-text" \
        || fail "c1a0.zq.old-text does not hold the old text: $(ls -A "$folder")" || return 1
    local record
    record=$(ls -A "$records" 2> /dev/null)
    [[ "$record" == interrupted-save-???????? ]] \
        || fail "the state folder does not hold one record of the save: ${record:-nothing}" || return 1

    # A session bus of the test's own, on which Qt finds the accessibility
    # bus (at-spi-bus-launcher, started by the bus).
    exec 3> "$work/bus"
    dbus-daemon --session --nofork --print-address=3 > "$work/bus.log" 2>&1 &
    bus_pid=$!
    exec 3>&-
    for _ in $(seq 50); do [ -s "$work/bus" ] && break; sleep 0.05; done
    [ -s "$work/bus" ] || fail "no session bus: $(cat "$work/bus.log")" || return 1
    local bus told
    bus=$(head -n 1 "$work/bus")
    DBUS_SESSION_BUS_ADDRESS="$bus" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 start_program "$folder" "$PATH"
    wait_window "$box" > /dev/null || fail "the next start told nothing of the interrupted save" || return 1
    for _ in $(seq 20); do
        told=$(DBUS_SESSION_BUS_ADDRESS="$bus" spoken "$box") && [ -n "$told" ] && break
        sleep 0.1
    done
    python3 - "$told" "$folder/c1a0.zq" "$folder/c1a0.zq.old-text" "$began" "$ended" <<'NOTICE' \
        || fail "the message box says: ${told:-nothing a screen reader could read}" || return 1
import re, sys
told, file, copy, began, ended = sys.argv[1:]
said = re.fullmatch(r'The save of "(.*)" on (\d{4}-\d\d-\d\d) at (\d\d:\d\d) was interrupted, so the file may hold part '
                    r'of the new text\. Its old text is kept in "(.*)"\.', told)
sys.exit(0 if said and said[1] == file and said[4] == copy and began <= said[2] + " " + said[3] <= ended else 1)
NOTICE
    keys Return
    gone_window "$box" || fail "Enter did not close the message box" || return 1
    # NOTE: where the focus goes when a message box closes is the window
    # manager's choice: weston's Xwayland (weston 14 and later) gives it to no
    # window at times. What matters here is that the main window is there.
    main=$(shown_window "Talvor Coms File Creator") || fail "the main window is not there after the message box" || return 1
    [ -z "$(ls -A "$records")" ] || fail "the record was not forgotten: $(ls -A "$records")" || return 1
    cmp "$work/old-text" "$folder/c1a0.zq.old-text" || fail "the copy of the old text did not stay" || return 1
    close_main "$main" || return 1
    wait_exit
    [ "$exit_status" = 0 ] || fail "the program did not exit with status 0 after its window closed: $exit_status" || return 1
    kill "$bus_pid"
    wait "$bus_pid" 2> /dev/null
    bus_pid=

    start_program "$folder" "$PATH"
    main=$(wait_window "Talvor Coms File Creator") || fail "the main window did not appear the third time" || return 1
    # Shown after the main window's first frame, if at all.
    find_banner "$main" > /dev/null || fail "the main window was not drawn the third time" || return 1
    for _ in $(seq 20); do
        xdotool search --onlyvisible --name "^$box\$" > /dev/null 2>&1 \
            && { fail "the start after the one that told of the save showed a message box"; return 1; }
        sleep 0.1
    done
    cmp "$work/old-text" "$folder/c1a0.zq.old-text" || fail "the copy of the old text went at the third start" || return 1
    close_main "$main" || return 1
    wait_exit
    [ "$exit_status" = 0 ] || fail "the program did not exit with status 0 after its window closed: $exit_status"
}

tests=(test_save_through_the_dialog test_about_box_and_system_information)
# The paste comes from an X11 clipboard and the program answers an X11 ping.
$xclient && tests+=(test_interrupted_save_is_told_at_the_next_start)
[ "$desktop" = mutter ] && tests+=(test_gnome_at_twice_the_scale)
[ "$desktop" = weston ] && tests+=(test_chosen_wayland_maximise_button)
# A bare X server has no window manager to ask.
$managed && tests+=(test_title_bar_and_maximise)
for test in "${tests[@]}"; do
    echo "e2e ($desktop): $test"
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
echo "e2e ($desktop): $passed passed, $failed failed"
[ "$failed" -eq 0 ]
