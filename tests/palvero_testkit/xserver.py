"""A private X server for the tests that need a display."""

import os
import socket
import subprocess

from palvero_testkit.processes import stop_process


# A key held down repeats after this long, then at this interval (the X
# server's own defaults, named so that a test can wait for the repeats).
AUTOREPEAT_DELAY_MS = 660
AUTOREPEAT_INTERVAL_MS = 40

class XServer:
    """A private Xvfb; the display number is the first one free (Xvfb picks
    it and tells us), so parallel tests never meet on a display."""

    def __init__(self):
        self.process = None
        self.display = None

    def __enter__(self):
        read_fd, write_fd = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-nolisten", "tcp",
             "-screen", "0", "800x600x24",
             "-ardelay", str(AUTOREPEAT_DELAY_MS), "-arinterval", str(AUTOREPEAT_INTERVAL_MS)],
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


class SilentDisplay:
    """A display that takes every connection and never answers, as a stale
    forwarded display or a frozen X server does: a listening socket in the
    abstract namespace where clients look first for ":N", on the first
    number no other display uses."""

    FIRST_NUMBER = 500

    def __init__(self):
        self.socket = None
        self.display = None

    def __enter__(self):
        for number in range(self.FIRST_NUMBER, self.FIRST_NUMBER + 500):
            candidate = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                candidate.bind(f"\0/tmp/.X11-unix/X{number}")
            except OSError:
                candidate.close()
                continue
            candidate.listen(16)
            self.socket, self.display = candidate, f":{number}"
            return self
        raise RuntimeError("no free display number")

    def __exit__(self, *exc):
        self.socket.close()
