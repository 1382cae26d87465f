#!/usr/bin/python3
"""A GTK window offering files for a drag (text/uri-list), and a scripted
pointer (XTest) that drags them from it onto the application's window and
drops them there. usage: drag_source.py DROP_X DROP_Y FILE..."""
import ctypes
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

drop_x, drop_y = int(sys.argv[1]), int(sys.argv[2])
uris = [GLib.filename_to_uri(p, None) for p in sys.argv[3:]]

x11 = ctypes.CDLL("libX11.so.6")
xtst = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
dpy = ctypes.c_void_p(x11.XOpenDisplay(None))


def motion(x, y):
    xtst.XTestFakeMotionEvent(dpy, -1, x, y, 0)
    x11.XFlush(dpy)


def button(down):
    xtst.XTestFakeButtonEvent(dpy, 1, 1 if down else 0, 0)
    x11.XFlush(dpy)


win = Gtk.Window()
win.set_default_size(150, 150)
win.move(1400, 50)
box = Gtk.EventBox()
win.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
box.drag_source_add_uri_targets()
box.connect("drag-data-get", lambda w, ctx, data, info, t: data.set_uris(uris))
win.show_all()

start = (1470, 120)
path = [start] + [(int(start[0] + (drop_x - start[0]) * i / 30), int(start[1] + (drop_y - start[1]) * i / 30))
                  for i in range(1, 31)]
steps = [lambda: motion(*start), lambda: button(True)] + [lambda p=p: motion(*p) for p in path[1:]]
steps += [lambda: motion(drop_x + 1, drop_y + 1), lambda: button(False)]


def run_step():
    if steps:
        steps.pop(0)()
        return True
    GLib.timeout_add(1000, Gtk.main_quit)
    return False


GLib.timeout_add(500, lambda: GLib.timeout_add(40, run_step) and False)
GLib.timeout_add(15000, Gtk.main_quit)
Gtk.main()
