"""A sink's monitor recorded as raw float32 frames, to the sample."""

import array
import os
import signal
import subprocess
import tempfile

from palvero_testkit.compare import first_sound
from palvero_testkit.processes import HANG_TIMEOUT, stop_process, wait_until


class Recorder:
    """Records a sink's monitor into `path` while in its `with`."""

    def __init__(self, server, sink, path):
        self.server, self.sink, self.path = server, sink, path
        self.rate, self.channels = server.sinks[sink]
        # The monitor's own map, so that the server hands its channels over
        # as they are rather than mixing them for the default map.
        channel_map = server.sink_maps.get(sink)
        self.map_args = [f"--channel-map={channel_map}"] if channel_map else []
        self.process = None

    def __enter__(self):
        self.file = open(self.path, "wb")
        # parec's complaints are kept: a recording that stops says why.
        self.errors = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            ["parec", "-d", self.server.monitor(self.sink), "--format=float32le",
             f"--rate={self.rate}", f"--channels={self.channels}", *self.map_args,
             "--latency-msec=10", "--raw"],
            env=self.server.client_env(), stdout=self.file, stdin=subprocess.DEVNULL,
            stderr=self.errors)
        # The monitor delivers silence from the start; once some has arrived
        # the recording is live.
        wait_until(lambda: os.path.getsize(self.path) > 0 or self.process.poll() is not None,
                   10, 0.01, "parec to record")
        return self

    def __exit__(self, *exc):
        stop_process(self.process, signal.SIGINT)
        self.file.close()
        self.errors.close()

    def _stopped_early(self):
        """Why the recording cannot grow any more, or None while it can."""
        if self.process.poll() is None:
            return None
        self.errors.seek(0)
        said = self.errors.read().decode(errors="replace").strip()
        server = self.server.process
        if server is not None and server.poll() is None:
            state = "the sound server still runs"
        else:
            state = (f"the sound server has ended; its log ends with:\n"
                     f"{self.server.log_text()[-2000:]}")
        return f"parec ended with {self.process.returncode} ({said or 'nothing said'}); {state}"

    def frames_so_far(self):
        return os.path.getsize(self.path) // (4 * self.channels)

    def settle(self, seconds=0.3):
        """Waits until the recording holds `seconds` more of sound."""
        target = self.frames_so_far() + int(seconds * self.rate)
        wait_until(lambda: self.frames_so_far() >= target or self._stopped_early(),
                   10, 0.01, "recording")
        if self.frames_so_far() < target:
            raise RuntimeError(f"the recording stopped: {self._stopped_early()}")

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
