#!/usr/bin/env python3
"""Reads what a Wayland client asked of the compositor and was told by it,
from libwayland's own log of the connection (WAYLAND_DEBUG=client on the
client's standard error), and answers about its top-level windows as they
are at the end of the log.

  wayland_log.py LOG focused TITLE   exit 0 if a live window with this title has the keyboard
  wayland_log.py LOG live TITLE      exit 0 if a window with this title exists
  wayland_log.py LOG describe TITLE  prints its minimum and maximum size and its parent's title
  wayland_log.py LOG decoration TITLE  prints who draws its title bar, as the compositor last
                                       said (server_side, client_side), or "unasked"
  wayland_log.py LOG maximize TITLE  prints the requests to maximise it and to stop, in order
  wayland_log.py LOG scale TITLE     prints the scale of the pictures it last drew (buffer scale)
"""
import re
import sys

# libwayland 1.21 (Debian 12) writes "[  1234.567]  -> wl_surface@18.commit()";
# 1.23 (Debian 13) the time of day, the event queue and "wl_surface#18":
# "[21:09:02.412878] {Default Queue}  -> wl_surface#18.commit()".
CALL = re.compile(r"^\[[\d.: ]+\]\s+(?:\{[^}]*\}\s+)?(->\s+)?(\w+)[@#](\d+)\.(\w+)\((.*)\)\s*$")
OBJECT = re.compile(r"(new id )?(\w+)[@#](\d+)|nil")


def windows(path):
    surfaces = {}  # xdg_surface id -> wl_surface id
    toplevels = {}  # xdg_toplevel id -> its state
    decorations = {}  # zxdg_toplevel_decoration_v1 id -> xdg_toplevel id
    focus = None  # wl_surface id with the keyboard
    scales = {}  # wl_surface id -> its last buffer scale
    with open(path, encoding="utf-8", errors="replace") as log:
        for line in log:
            match = CALL.match(line)
            if not match:
                continue
            _, interface, number, request, arguments = match.groups()
            objects = [(m.group(2), m.group(3)) for m in OBJECT.finditer(arguments)]
            if interface == "xdg_wm_base" and request == "get_xdg_surface":
                surfaces[objects[0][1]] = objects[1][1]
            elif interface == "xdg_surface" and request == "get_toplevel":
                toplevels[objects[0][1]] = {"surface": surfaces.get(number), "title": None,
                                            "min": None, "max": None, "parent": None,
                                            "decoration": "unasked", "maximize": []}
            elif interface == "zxdg_decoration_manager_v1" and request == "get_toplevel_decoration":
                decorations[objects[0][1]] = objects[1][1]
            elif interface == "zxdg_toplevel_decoration_v1" and request == "configure":
                window = toplevels.get(decorations.get(number))
                if window:
                    window["decoration"] = {"1": "client_side", "2": "server_side"}.get(arguments, arguments)
            elif interface == "xdg_toplevel" and number in toplevels:
                window = toplevels[number]
                if request == "destroy":
                    del toplevels[number]
                elif request == "set_title":
                    window["title"] = re.match(r'"(.*)"', arguments).group(1)
                elif request in ("set_min_size", "set_max_size"):
                    window[request[4:7]] = arguments.replace(", ", "x")
                elif request in ("set_maximized", "unset_maximized", "set_fullscreen", "unset_fullscreen"):
                    window["maximize"].append(request)
                elif request == "set_parent":
                    window["parent"] = objects[0][1] if objects else None
            elif interface == "wl_surface" and request == "set_buffer_scale":
                scales[number] = arguments
            elif interface == "wl_keyboard" and request == "enter":
                focus = objects[0][1]
            elif interface == "wl_keyboard" and request == "leave":
                focus = None
    for window in toplevels.values():
        window["focused"] = window["surface"] is not None and window["surface"] == focus
        window["scale"] = scales.get(window["surface"], "1")
        parent = toplevels.get(window["parent"])
        window["parent"] = parent["title"] if parent else None
    return [w for w in toplevels.values()]


def main():
    path, question, title = sys.argv[1:4]
    found = [w for w in windows(path) if w["title"] == title]
    if question == "live":
        return 0 if found else 1
    if question == "focused":
        return 0 if any(w["focused"] for w in found) else 1
    if question == "describe" and found:
        w = found[0]
        print(f"min {w['min']} max {w['max']} parent {w['parent']}")
        return 0
    if question == "decoration" and found:
        print(found[0]["decoration"])
        return 0
    if question == "scale" and found:
        print(found[0]["scale"])
        return 0
    if question == "maximize" and found:
        print(" ".join(found[0]["maximize"]) or "none")
        return 0
    return 1


if __name__ == "__main__":
    sys.exit(main())
