"""Just enough Xlib, through ctypes, to find windows, read their properties
and ask them to close, as a window manager or a host would."""

import ctypes
import ctypes.util

from palvero_testkit.processes import HANG_TIMEOUT, wait_until


class XClient:
    """A little Xlib through ctypes: finding windows, reading properties,
    asking a window to close."""

    _lib = None
    ClientMessage = 33
    NoEventMask = 0

    class _ClientMessageEvent(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class _Event(ctypes.Union):
        pass

    class _WindowAttributes(ctypes.Structure):
        _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                    ("height", ctypes.c_int), ("border_width", ctypes.c_int),
                    ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                    ("root", ctypes.c_ulong), ("class_", ctypes.c_int),
                    ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                    ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                    ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                    ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                    ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                    ("your_event_mask", ctypes.c_long),
                    ("do_not_propagate_mask", ctypes.c_long),
                    ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]

    class _MapEvent(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("event", ctypes.c_ulong), ("window", ctypes.c_ulong),
                    ("override_redirect", ctypes.c_int)]

    MapNotify = 19
    SubstructureNotifyMask = 1 << 19

    _Event._fields_ = [("xclient", _ClientMessageEvent), ("xmap", _MapEvent),
                       ("pad", ctypes.c_long * 24)]

    def __init__(self, display):
        lib = XClient._load()
        self.lib = lib
        self.dpy = lib.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError(f"cannot open display {display}")

    _ErrorHandler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)

    @classmethod
    def _load(cls):
        if cls._lib is None:
            lib = ctypes.CDLL(ctypes.util.find_library("X11"))
            lib.XOpenDisplay.restype = ctypes.c_void_p
            lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
            lib.XDefaultRootWindow.restype = ctypes.c_ulong
            lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
            lib.XInternAtom.restype = ctypes.c_ulong
            lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
            lib.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                       ctypes.POINTER(ctypes.c_ulong),
                                       ctypes.POINTER(ctypes.c_ulong),
                                       ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                       ctypes.POINTER(ctypes.c_uint)]
            lib.XGetWindowProperty.argtypes = [
                ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long,
                ctypes.c_long, ctypes.c_int, ctypes.c_ulong,
                ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
                ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                ctypes.POINTER(ctypes.c_void_p)]
            lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                       ctypes.c_long, ctypes.c_void_p]
            lib.XFree.argtypes = [ctypes.c_void_p]
            lib.XFlush.argtypes = [ctypes.c_void_p]
            lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
            lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
            # The windows we look at belong to other processes and may vanish
            # between listing them and reading them; Xlib's default handler
            # would end this process on the resulting BadWindow. Ignore such
            # errors: the failing call then reports nothing found.
            cls._error_handler = XClient._ErrorHandler(lambda dpy, event: 0)
            lib.XSetErrorHandler.restype = ctypes.c_void_p
            lib.XSetErrorHandler.argtypes = [XClient._ErrorHandler]
            lib.XSetErrorHandler(cls._error_handler)
            lib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                                 ctypes.c_void_p]
            lib.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
            lib.XPending.argtypes = [ctypes.c_void_p]
            lib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
            cls._lib = lib
        return cls._lib

    def close(self):
        if self.dpy:
            self.lib.XCloseDisplay(self.dpy)
            self.dpy = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def atom(self, name):
        return self.lib.XInternAtom(self.dpy, name.encode(), 0)

    def top_level_windows(self):
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children = ctypes.POINTER(ctypes.c_ulong)()
        count = ctypes.c_uint()
        self.lib.XSync(self.dpy, 0)
        self.lib.XQueryTree(self.dpy, self.lib.XDefaultRootWindow(self.dpy),
                            ctypes.byref(root), ctypes.byref(parent),
                            ctypes.byref(children), ctypes.byref(count))
        windows = [children[i] for i in range(count.value)]
        if children:
            self.lib.XFree(children)
        return windows

    def property(self, window, name):
        """The property's raw bytes (8-bit) or list of numbers, or None."""
        actual_type, actual_format = ctypes.c_ulong(), ctypes.c_int()
        items, after = ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.c_void_p()
        status = self.lib.XGetWindowProperty(
            self.dpy, window, self.atom(name), 0, 1 << 20, 0, 0,
            ctypes.byref(actual_type), ctypes.byref(actual_format),
            ctypes.byref(items), ctypes.byref(after), ctypes.byref(data))
        if status != 0 or actual_type.value == 0:
            return None
        try:
            if actual_format.value == 8:
                return ctypes.string_at(data, items.value)
            return [ctypes.cast(data, ctypes.POINTER(ctypes.c_long))[i]
                    for i in range(items.value)]
        finally:
            self.lib.XFree(data)

    def is_mapped(self, window):
        attributes = XClient._WindowAttributes()
        self.lib.XGetWindowAttributes(self.dpy, window, ctypes.byref(attributes))
        return attributes.map_state != 0  # not IsUnmapped

    def find_windows(self, wm_name=None, wm_class=None):
        found = []
        for window in self.top_level_windows():
            if wm_name is not None and self.property(window, "WM_NAME") != wm_name.encode():
                continue
            if wm_class is not None:
                classes = (self.property(window, "WM_CLASS") or b"").split(b"\0")
                if wm_class.encode() not in classes:
                    continue
            found.append(window)
        return found

    def watch_maps(self):
        """From now on, every top-level window that is mapped (shown) is
        noted, however briefly it stays; mapped_windows() lists them."""
        self.lib.XSelectInput(self.dpy, self.lib.XDefaultRootWindow(self.dpy),
                              XClient.SubstructureNotifyMask)
        self.lib.XSync(self.dpy, 0)

    def mapped_windows(self):
        """The windows mapped since watch_maps(), up to this moment."""
        self.lib.XSync(self.dpy, 0)
        mapped = []
        event = XClient._Event()
        while self.lib.XPending(self.dpy) > 0:
            self.lib.XNextEvent(self.dpy, ctypes.byref(event))
            if event.xmap.type == XClient.MapNotify:
                mapped.append(event.xmap.window)
        return mapped

    def wait_for_window(self, timeout=HANG_TIMEOUT, **criteria):
        return wait_until(lambda: (self.find_windows(**criteria) or [None])[0],
                          timeout, 0.02, f"window {criteria}")

    def geometry(self, window):
        """(width, height) of the window."""
        attributes = XClient._WindowAttributes()
        self.lib.XGetWindowAttributes(self.dpy, window, ctypes.byref(attributes))
        return attributes.width, attributes.height

    def send_delete_window(self, window):
        """What a window manager sends when the user closes a window."""
        event = XClient._Event()
        event.xclient.type = XClient.ClientMessage
        event.xclient.window = window
        event.xclient.message_type = self.atom("WM_PROTOCOLS")
        event.xclient.format = 32
        event.xclient.data[0] = self.atom("WM_DELETE_WINDOW")
        event.xclient.data[1] = 0  # CurrentTime
        self.lib.XSendEvent(self.dpy, window, 0, XClient.NoEventMask, ctypes.byref(event))
        self.lib.XFlush(self.dpy)
