#!/usr/bin/env python3
"""Acts on a window of the X display as a user would (XTest: clicks, keys, a dragged scrollbar)
and watches what it paints: the window's pixels are read again and again (XGetImage), and the
times from the action to the first and to the last changed frame are printed, in ms:

    window_frames.py WINDOW_ID ACTION [ARG...]    ->  "first_ms last_ms changes quiet_cpu_ms"

Actions: click X Y | key KEYSYM | type TEXT | drag X1 Y1 X2 Y2 | clear (Ctrl+A, then BackSpace;
timed from the BackSpace) | none. Coordinates are within the window. The watch ends once nothing
has changed for ZVN_FRAMES_QUIET seconds (default 3) or after ZVN_FRAMES_TIMEOUT (default 120).
The text caret of the search field blinks: the band of the field (ZVN_FRAMES_MASK, "x y w h")
is left out of the comparison. quiet_cpu_ms: the CPU that the processes ZVN_FRAMES_PIDS spent
from the last changed frame to the end of the watch. Only libX11 and libXtst, through ctypes."""
import ctypes
import ctypes.util
import os
import sys
import time
import zlib

x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
xtst = ctypes.CDLL(ctypes.util.find_library("Xtst"))


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XGetImage.restype = ctypes.POINTER(XImage)
x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                          ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x11.XDestroyImage = None  # a macro in Xlib; the image and its data are freed with XFree
x11.XFree.argtypes = [ctypes.c_void_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                      ctypes.c_int, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                      ctypes.POINTER(ctypes.c_ulong)]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong)] + \
    [ctypes.POINTER(ctypes.c_int)] * 2 + [ctypes.POINTER(ctypes.c_uint)] * 4
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]

ZPIXMAP = 2
ALL_PLANES = 0xFFFFFFFF

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the display")
window = int(sys.argv[1], 0)


def geometry():
    root = ctypes.c_ulong()
    x, y = ctypes.c_int(), ctypes.c_int()
    w, h, border, depth = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
    x11.XGetGeometry(display, window, ctypes.byref(root), ctypes.byref(x), ctypes.byref(y), ctypes.byref(w),
                     ctypes.byref(h), ctypes.byref(border), ctypes.byref(depth))
    ax, ay, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
    x11.XTranslateCoordinates(display, window, x11.XDefaultRootWindow(display), 0, 0, ctypes.byref(ax),
                              ctypes.byref(ay), ctypes.byref(child))
    return ax.value, ay.value, w.value, h.value


origin_x, origin_y, width, height = geometry()
mask = [int(v) for v in os.environ.get("ZVN_FRAMES_MASK", "0 0 0 0").split()]


def grab():
    image = x11.XGetImage(display, window, 0, 0, width, height, ALL_PLANES, ZPIXMAP)
    if not image:
        return None
    stride = image.contents.bytes_per_line
    data = bytearray(ctypes.string_at(image.contents.data, stride * height))
    x11.XFree(image.contents.data)
    x11.XFree(image)
    mx, my, mw, mh = mask
    if mw and mh:
        blank = bytes(mw * 4)
        for row in range(my, min(height, my + mh)):
            data[row * stride + mx * 4: row * stride + (mx + mw) * 4] = blank
    return zlib.crc32(data)


def key(name, press=True, release=True):
    code = x11.XKeysymToKeycode(display, x11.XStringToKeysym(name.encode()))
    if press:
        xtst.XTestFakeKeyEvent(display, code, 1, 0)
    if release:
        xtst.XTestFakeKeyEvent(display, code, 0, 0)
    x11.XFlush(display)


def move(x, y):
    xtst.XTestFakeMotionEvent(display, -1, origin_x + x, origin_y + y, 0)
    x11.XFlush(display)


def button(press):
    xtst.XTestFakeButtonEvent(display, 1, 1 if press else 0, 0)
    x11.XFlush(display)


KEYSYMS = {" ": "space", "-": "minus", ".": "period"}


def act(action, args):
    if action == "click":
        move(int(args[0]), int(args[1]))
        button(True)
        button(False)
    elif action == "key":
        key(args[0])
    elif action == "type":
        for char in args[0]:
            key(KEYSYMS.get(char, char))
    elif action == "drag":
        x1, y1, x2, y2 = (int(v) for v in args)
        move(x1, y1)
        button(True)
        steps = 8
        for i in range(1, steps + 1):
            move(x1 + (x2 - x1) * i // steps, y1 + (y2 - y1) * i // steps)
            time.sleep(0.01)
        button(False)
    elif action == "clear":
        key("Control_L", release=False)
        key("a")
        key("Control_L", press=False)
    elif action != "none":
        sys.exit(f"unknown action {action}")


def cpu_ms(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total * 1000 / os.sysconf("SC_CLK_TCK")


def main():
    pids = os.environ.get("ZVN_FRAMES_PIDS", "").split()
    quiet = float(os.environ.get("ZVN_FRAMES_QUIET", "3"))
    timeout = float(os.environ.get("ZVN_FRAMES_TIMEOUT", "120"))
    previous = grab()
    action, args = sys.argv[2], sys.argv[3:]
    if action == "clear":
        act("clear", args)  # the selection paints; the timing starts at the key that clears
        time.sleep(0.3)
        previous = grab()
        start = time.monotonic()
        key("BackSpace")
    else:
        start = time.monotonic()
        act(action, args)
    first = last = None
    changes = 0
    cpu_at_last = cpu_ms(pids)
    while True:
        now = time.monotonic() - start
        frame = grab()
        if frame != previous:
            changes += 1
            previous = frame
            last = now
            cpu_at_last = cpu_ms(pids)
            if first is None:
                first = now
        if (last if last is not None else 0) + quiet < now or now > timeout:
            break
        time.sleep(0.003)
    ms = lambda t: "-" if t is None else f"{t * 1000:.0f}"
    # What the processes spent after the last changed frame, while nothing changed on screen.
    print(ms(first), ms(last), changes, f"{cpu_ms(pids) - cpu_at_last:.0f}")


main()
