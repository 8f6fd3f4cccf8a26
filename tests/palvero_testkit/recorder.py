"""A sink's monitor recorded as raw float32 frames, to the sample."""

import array
import os
import signal
import subprocess

from palvero_testkit.compare import first_sound
from palvero_testkit.processes import HANG_TIMEOUT, stop_process, wait_until


class Recorder:
    """Records a sink's monitor into `path` while in its `with`."""

    def __init__(self, server, sink, path):
        self.server, self.sink, self.path = server, sink, path
        self.rate, self.channels = server.sinks[sink]
        self.process = None

    def __enter__(self):
        self.file = open(self.path, "wb")
        self.process = subprocess.Popen(
            ["parec", "-d", self.server.monitor(self.sink), "--format=float32le",
             f"--rate={self.rate}", f"--channels={self.channels}",
             "--latency-msec=10", "--raw"],
            env=self.server.client_env(), stdout=self.file, stdin=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        # The monitor delivers silence from the start; once some has arrived
        # the recording is live.
        wait_until(lambda: os.path.getsize(self.path) > 0 or self.process.poll() is not None,
                   10, 0.01, "parec to record")
        return self

    def __exit__(self, *exc):
        stop_process(self.process, signal.SIGINT)
        self.file.close()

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

    def samples(self):
        return read_f32(self.path)


def read_f32(path):
    data = array.array("f")
    with open(path, "rb") as raw:
        data.frombytes(raw.read())
    return data
