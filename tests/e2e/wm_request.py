#!/usr/bin/env python3
"""Asks of an X11 window what a desktop asks, which xdotool cannot send:
  wm_request.py close WINDOW     close, as a window manager's close box does
                                 (WM_DELETE_WINDOW)
  wm_request.py maximize WINDOW  maximise, as a task bar or a double click on
                                 the title bar asks the window manager
                                 (_NET_WM_STATE)
  wm_request.py ping WINDOW SECONDS
                                 ping, as a window manager checks that a
                                 client still answers (_NET_WM_PING); exits 0
                                 once the answer came, 1 when it did not in
                                 time"""
import ctypes
import select
import sys
import time

ClientMessage, StructureNotifyMask = 33, 1 << 17


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def main() -> int:
    request, window = sys.argv[1], int(sys.argv[2])
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    x11.XPending.argtypes = [ctypes.c_void_p]
    x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    x11.XConnectionNumber.argtypes = [ctypes.c_void_p]

    display = x11.XOpenDisplay(None)
    if not display:
        print("wm_request: cannot open the display", file=sys.stderr)
        return 1
    event = XEvent()
    event.xclient.type = ClientMessage
    event.xclient.window = window
    event.xclient.format = 32
    if request == "close":
        event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    elif request == "maximize":
        event.xclient.message_type = x11.XInternAtom(display, b"_NET_WM_STATE", 0)
        event.xclient.data[0] = 1  # add
        event.xclient.data[1] = x11.XInternAtom(display, b"_NET_WM_STATE_MAXIMIZED_VERT", 0)
        event.xclient.data[2] = x11.XInternAtom(display, b"_NET_WM_STATE_MAXIMIZED_HORZ", 0)
        event.xclient.data[3] = 2  # from a pager or task bar, as a person's request
        substructure = (1 << 19) | (1 << 20)
        x11.XSendEvent(display, x11.XDefaultRootWindow(display), 0, substructure, ctypes.byref(event))
    elif request == "ping":
        return ping(x11, display, event, float(sys.argv[3]))
    else:
        print(f"wm_request: no such request: {request}", file=sys.stderr)
        return 2
    x11.XFlush(display)
    x11.XCloseDisplay(display)
    return 0


def ping(x11, display, event, limit: float) -> int:
    window = event.xclient.window
    protocols = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    ping_atom = x11.XInternAtom(display, b"_NET_WM_PING", 0)
    # The client sends the ping back to the root window.
    x11.XSelectInput(display, x11.XDefaultRootWindow(display), StructureNotifyMask)
    stamp = int(time.time() * 1000) & 0xFFFFFFF
    event.xclient.message_type = protocols
    event.xclient.data[:] = [ping_atom, stamp, window, 0, 0]
    x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    deadline = time.monotonic() + limit
    while True:
        while x11.XPending(display):
            x11.XNextEvent(display, ctypes.byref(event))
            reply = event.xclient
            if reply.type == ClientMessage and reply.message_type == protocols and reply.data[0] == ping_atom \
                    and reply.data[1] == stamp:
                return 0
        left = deadline - time.monotonic()
        if left <= 0:
            return 1
        select.select([x11.XConnectionNumber(display)], [], [], left)


if __name__ == "__main__":
    sys.exit(main())
