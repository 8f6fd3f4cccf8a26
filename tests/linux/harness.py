"""Helpers for end-to-end tests and benchmarks of the Linux player binary.

Everything a test needs to hear what the player really plays, with nothing
but the Python standard library and Debian's command-line tools:

- PulseServer: a private PulseAudio (own runtime directory, no autospawn,
  anonymous auth) with float32 null sinks, whose monitors are recorded
  sample-exactly (norewinds=1: without it the monitor loses samples when a
  stream starts).
- Recorder: parec on a sink's monitor, written to a raw float32 file.
- XServer: a private Xvfb on a display number it picks itself.
- XClient: just enough Xlib through ctypes to find windows, read their
  properties and send them WM_DELETE_WINDOW.
- make_tone / encode: test sounds generated at test time.
- decode: a file decoded to float32 by libsndfile (through ctypes), the same
  way the player reads it.
- compare_heard: aligns a recording with what should have been heard and
  says whether it matches to the sample.
- run_player / start_player: the binary under test with a clean environment.

Every process a helper starts is stopped by that helper (by its pid), also
when a test fails; use them as context managers.
"""

import array
import contextlib
import ctypes
import ctypes.util
import math
import os
import shutil
import signal
import subprocess
import tempfile
import time
import wave

PLAYER = os.environ.get("PALVERO_PLAYER") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "linux",
    "PalveroAudioPlayer")

# A hang, not a speed limit: only here so that a broken build cannot block a
# test run forever.
HANG_TIMEOUT = 60.0


def wait_until(predicate, timeout, interval=0.01, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out waiting for {what}")
        time.sleep(interval)


def stop_process(process, sig=signal.SIGTERM, timeout=10.0):
    """Stops one process we started, by its pid; kills it if it lingers."""
    if process is None or process.poll() is not None:
        return
    try:
        process.send_signal(sig)
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


# --- PulseAudio -----------------------------------------------------------

class PulseServer:
    """A private PulseAudio daemon; `client_env()` points programs at it."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="palvero-pulse-")
        os.chmod(self.dir, 0o700)
        self.socket = os.path.join(self.dir, "native")
        self.client_conf = os.path.join(self.dir, "client.conf")
        with open(self.client_conf, "w") as conf:
            conf.write("autospawn = no\n")
        self.process = None
        self.sinks = {}

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        self.log = open(os.path.join(self.dir, "pulseaudio.log"), "w")
        self.process = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
             "--use-pid-file=no", "--realtime=no", "--high-priority=no",
             "--disallow-module-loading=no", "--log-target=stderr",
             "-L", f"module-native-protocol-unix socket={self.socket} auth-anonymous=1"],
            env=self._daemon_env(), stdout=self.log, stderr=self.log,
            stdin=subprocess.DEVNULL)
        wait_until(lambda: self._answers() or self.process.poll() is not None,
                   10, 0.05, "pulseaudio to answer")
        if self.process.poll() is not None:
            raise RuntimeError("pulseaudio did not start:\n" + self.log_text())

    def stop(self):
        stop_process(self.process)
        self.process = None
        if getattr(self, "log", None):
            self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def kill(self):
        """Ends the daemon abruptly, as a crash would."""
        stop_process(self.process, signal.SIGKILL)

    def log_text(self):
        with open(os.path.join(self.dir, "pulseaudio.log")) as log:
            return log.read()

    def _daemon_env(self):
        return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.dir,
                "XDG_RUNTIME_DIR": self.dir, "PULSE_RUNTIME_PATH": self.dir,
                "PULSE_STATE_PATH": self.dir, "XDG_CONFIG_HOME": self.dir}

    def client_env(self, sink=None):
        env = {"PULSE_SERVER": f"unix:{self.socket}",
               "PULSE_CLIENTCONFIG": self.client_conf,
               "XDG_RUNTIME_DIR": self.dir, "HOME": self.dir,
               "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
        if sink:
            env["PULSE_SINK"] = sink
        return env

    def _answers(self):
        return subprocess.run(["pactl", "info"], env=self.client_env(),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=HANG_TIMEOUT).returncode == 0

    def null_sink(self, rate, channels):
        """A float32 null sink of this rate and channel count (made once)."""
        name = f"palvero_f32_{rate}_{channels}"
        if name not in self.sinks:
            subprocess.run(
                ["pactl", "load-module", "module-null-sink", f"sink_name={name}",
                 "format=float32le", f"rate={rate}", f"channels={channels}",
                 "norewinds=1"],
                env=self.client_env(), check=True, stdout=subprocess.DEVNULL,
                timeout=HANG_TIMEOUT)
            self.sinks[name] = (rate, channels)
        return name


class Recorder:
    """Records a sink's monitor as raw float32 frames while in its `with`."""

    def __init__(self, server, sink, path):
        self.server, self.sink, self.path = server, sink, path
        self.rate, self.channels = server.sinks[sink]
        self.process = None

    def __enter__(self):
        self.file = open(self.path, "wb")
        self.process = subprocess.Popen(
            ["parec", "-d", f"{self.sink}.monitor", "--format=float32le",
             f"--rate={self.rate}", f"--channels={self.channels}",
             "--latency-msec=10", "--raw"],
            env=self.server.client_env(), stdout=self.file, stdin=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        # The monitor delivers silence from the start; once some has arrived
        # the recording is live.
        wait_until(lambda: os.path.getsize(self.path) > 0 or self.process.poll() is not None,
                   10, 0.01, "parec to record")
        return self

    def frames_so_far(self):
        return os.path.getsize(self.path) // (4 * self.channels)

    def settle(self, seconds=0.3):
        """Waits until the recording holds `seconds` more of sound."""
        target = self.frames_so_far() + int(seconds * self.rate)
        wait_until(lambda: self.frames_so_far() >= target, 10, 0.01, "recording")

    def wait_for_sound(self, timeout=HANG_TIMEOUT):
        """Waits until something other than silence has been recorded;
        returns its first frame."""
        return wait_until(lambda: first_sound(self.samples(), self.channels),
                          timeout, 0.005, "sound")

    def __exit__(self, *exc):
        stop_process(self.process, signal.SIGINT)
        self.file.close()

    def samples(self):
        return read_f32(self.path)


def read_f32(path):
    data = array.array("f")
    with open(path, "rb") as raw:
        data.frombytes(raw.read())
    return data


# --- X11 ------------------------------------------------------------------

class XServer:
    """A private Xvfb; the display number is the first one free."""

    def __init__(self):
        self.process = None
        self.display = None

    def __enter__(self):
        read_fd, write_fd = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-nolisten", "tcp",
             "-screen", "0", "800x600x24"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            stdin=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        with os.fdopen(read_fd, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    raise RuntimeError("Xvfb did not start")
                number += chunk
        self.display = ":" + number.decode().strip()
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        stop_process(self.process)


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

    _Event._fields_ = [("xclient", _ClientMessageEvent), ("pad", ctypes.c_long * 24)]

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


# --- Sounds ---------------------------------------------------------------

def make_tone(path, seconds=1.0, rate=44100, channels=2):
    """A 16-bit WAV of two cosines with an offset: loud from its very first
    to its very last sample, so a recording aligns on it unambiguously, and
    different in every channel. Returns the samples as the player's decoder
    sees them (int / 32768)."""
    frames = int(seconds * rate)
    samples = array.array("h")
    for i in range(frames):
        t = i / rate
        for c in range(channels):
            value = (9000 * math.cos(2 * math.pi * (330 + 110 * c) * t + 0.3 * c)
                     + 5000 * math.cos(2 * math.pi * 1234.5 * t) + 4000 + 500 * c)
            samples.append(int(round(value)))
    with wave.open(path, "wb") as out:
        out.setnchannels(channels)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(samples.tobytes())
    return array.array("f", (s / 32768.0 for s in samples))


# Encoders for each kind of file the tests play: (suffix, command builder).
ENCODERS = {
    "wav": (".wav", None),
    "flac": (".flac", lambda src, dst: ["flac", "--silent", "-f", "-o", dst, src]),
    "ogg": (".ogg", lambda src, dst: ["oggenc", "--quiet", "-q", "4", "-o", dst, src]),
    "opus": (".opus", lambda src, dst: ["opusenc", "--quiet", src, dst]),
    "mp3-cbr": (".mp3", lambda src, dst: ["lame", "--quiet", "-b", "128", src, dst]),
    "mp3-vbr": (".mp3", lambda src, dst: ["lame", "--quiet", "-V", "2", src, dst]),
}


def encode(wav_path, kind, directory):
    """`wav_path` encoded as `kind` (a key of ENCODERS) in `directory`."""
    suffix, command = ENCODERS[kind]
    target = os.path.join(directory, f"{kind}{suffix}")
    if command is None:
        shutil.copyfile(wav_path, target)
    else:
        subprocess.run(command(wav_path, target), check=True, timeout=HANG_TIMEOUT)
    return target


class _SfInfo(ctypes.Structure):
    _fields_ = [("frames", ctypes.c_int64), ("samplerate", ctypes.c_int),
                ("channels", ctypes.c_int), ("format", ctypes.c_int),
                ("sections", ctypes.c_int), ("seekable", ctypes.c_int)]


class Decoded:
    def __init__(self, samples, rate, channels):
        self.samples, self.rate, self.channels = samples, rate, channels

    @property
    def frames(self):
        return len(self.samples) // self.channels

    def frame_slice(self, first, end):
        return self.samples[first * self.channels:end * self.channels]


def decode(path, first=0, end=None):
    """The file's frames [first, end) as float32 through libsndfile, read as
    the player reads them: one seek on the fresh handle, then reads."""
    lib = ctypes.CDLL(ctypes.util.find_library("sndfile"))
    lib.sf_open.restype = ctypes.c_void_p
    lib.sf_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(_SfInfo)]
    lib.sf_seek.restype = ctypes.c_int64
    lib.sf_seek.argtypes = [ctypes.c_void_p, ctypes.c_int64, ctypes.c_int]
    lib.sf_readf_float.restype = ctypes.c_int64
    lib.sf_readf_float.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64]
    lib.sf_close.argtypes = [ctypes.c_void_p]
    info = _SfInfo()
    handle = lib.sf_open(path.encode(), 0x10, ctypes.byref(info))  # SFM_READ
    if not handle:
        raise RuntimeError(f"libsndfile cannot open {path}")
    samples = array.array("f")
    chunk = 4096
    buffer = (ctypes.c_float * (chunk * info.channels))()
    remaining = (info.frames if end is None else min(end, info.frames)) - first
    try:
        if first > 0 and remaining > 0 and lib.sf_seek(handle, first, os.SEEK_SET) != first:
            raise RuntimeError(f"libsndfile cannot seek to frame {first} of {path}")
        while remaining > 0:
            count = lib.sf_readf_float(handle, buffer, min(chunk, remaining))
            if count <= 0:
                break
            samples.frombytes(bytes(buffer)[:count * info.channels * 4])
            remaining -= count
    finally:
        lib.sf_close(handle)
    return Decoded(samples, info.samplerate, info.channels)


# --- Comparing what was heard ------------------------------------------------

def first_sound(samples, channels):
    """Index of the first frame with any non-zero sample, or None."""
    for i, value in enumerate(samples):
        if value != 0.0:
            return i // channels
    return None


def last_sound(samples, channels):
    for i in range(len(samples) - 1, -1, -1):
        if samples[i] != 0.0:
            return i // channels
    return None


class Comparison:
    def __init__(self, exact, detail, offset=None):
        self.exact, self.detail, self.offset = exact, detail, offset

    def __bool__(self):
        return self.exact

    def __repr__(self):
        return self.detail


def compare_heard(recording, expected, channels):
    """Whether `recording` is silence, then exactly `expected`, then silence.

    The expected samples are placed where their first non-zero sample meets
    the recording's first non-zero sample; leading and trailing zeros of the
    expectation are silence and so can only be checked as such."""
    heard_at = first_sound(recording, channels)
    expected_at = first_sound(expected, channels)
    if expected_at is None:
        return Comparison(heard_at is None,
                          "silence" if heard_at is None else f"sound at frame {heard_at}")
    if heard_at is None:
        return Comparison(False, "nothing was heard")
    offset = (heard_at - expected_at) * channels
    if offset < 0:
        return Comparison(False, "sound heard before the expected start")
    got = recording[offset:offset + len(expected)]
    if len(got) < len(expected):
        return Comparison(False, f"recording ends {(len(expected) - len(got)) // channels}"
                                 " frames too early (cut at the end?)", offset // channels)
    if got != expected:
        bad = next(i for i in range(len(expected)) if got[i] != expected[i])
        count = sum(1 for a, b in zip(got, expected) if a != b)
        return Comparison(False, f"{count} samples differ, first at frame "
                                 f"{bad // channels}: heard {got[bad]!r}, expected "
                                 f"{expected[bad]!r}", offset // channels)
    after = recording[offset + len(expected):]
    extra = first_sound(after, channels)
    if extra is not None:
        return Comparison(False, f"sound after the end, from frame {extra} after it",
                          offset // channels)
    return Comparison(True, f"exact: {len(expected) // channels} frames", offset // channels)


def ms_to_ticks(ms):
    return ms * 10000


def segment_argument(path, start_ms, end_ms):
    return f"{path}={ms_to_ticks(start_ms)}#{ms_to_ticks(end_ms)}"


# --- The player ---------------------------------------------------------------

def player_env(base=None, display=None):
    """A clean environment: only what the test hands over (no DISPLAY unless
    given, so that no test ever shows something on a real screen)."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8"}
    env.update(base or {})
    if display:
        env["DISPLAY"] = display
    return env


def start_player(args, env, **popen):
    popen.setdefault("stdin", subprocess.DEVNULL)
    popen.setdefault("stdout", subprocess.PIPE)
    popen.setdefault("stderr", subprocess.PIPE)
    return subprocess.Popen([PLAYER, *args], env=env, **popen)


@contextlib.contextmanager
def running_player(args, env, **popen):
    """The player, running while in the `with`; stopped (by pid) and its
    pipes closed when the block is left."""
    process = start_player(args, env, **popen)
    try:
        with process:
            yield process
    finally:
        stop_process(process, signal.SIGKILL)


def catches_signal(pid, sig):
    """Whether the process has its own handler for `sig` installed yet (a
    signal sent before that, while the program is still being loaded, ends
    any program)."""
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("SigCgt:"):
                    return bool(int(line.split()[1], 16) & (1 << (sig - 1)))
    except FileNotFoundError:
        pass
    return False


def run_player(args, env, timeout=HANG_TIMEOUT):
    """Runs the player to its end; returns (exit code, stdout, stderr)."""
    process = start_player(args, env)
    try:
        out, err = process.communicate(timeout=timeout)
    finally:
        stop_process(process, signal.SIGKILL)
    return process.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")


@contextlib.contextmanager
def temporary_directory():
    path = tempfile.mkdtemp(prefix="palvero-test-")
    try:
        yield path
    finally:
        shutil.rmtree(path, ignore_errors=True)
