"""Records the null sink's monitor and notes when each piece arrived.

The tests' recorder writes parec's output to a file, which is all a test
needs; the bench needs to know when each frame was rendered, so it reads
parec's pipe itself and stamps every read.

parec delivers the monitor in fragments of --latency-msec; each read is
stamped with CLOCK_MONOTONIC (the clock the launcher stamps the player's
start with). The monitor runs on the sink's clock, so frame n was rendered
at offset + n / RATE; the offset is the smallest (arrival - frames so far /
RATE) over all reads, the read that waited least. What remains is a
constant (sink block plus one hop to parec), which the pacat floor shows,
and the jitter of that smallest read, reported with each run.
"""
import os
import signal
import subprocess
import threading
import time

import numpy as np

from sound_server import CHANNELS, RATE, SAMPLE_FORMAT

FRAGMENT_MS = 5
BYTES_PER_FRAME = 4 * CHANNELS


class Recording:
    def __init__(self, frames, offset_ns, jitter_ns):
        self.frames = frames          # float32 (N, 2)
        self.offset_ns = offset_ns    # monotonic time of frame 0
        self.jitter_ns = jitter_ns    # median lateness of a read, for the report

    def time_ns(self, frame_index):
        return self.offset_ns + frame_index * 1e9 / RATE


class Recorder:
    def __init__(self, env, sink):
        self._env = env
        self._sink = sink
        self._proc = None
        self._chunks = []
        self._stamps = []  # (arrival ns, total bytes after this read)
        self._total = 0
        self._thread = None

    def start(self, settle_ms=120):
        self._proc = subprocess.Popen(
            ["parec", "--raw", f"--device={self._sink}.monitor", f"--format={SAMPLE_FORMAT}",
             f"--rate={RATE}", f"--channels={CHANNELS}", f"--latency-msec={FRAGMENT_MS}"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=self._env, bufsize=0)
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()
        # The stream must be live, and its offset settled, before anything is
        # launched whose first sound we want to catch.
        deadline = time.monotonic() + 5
        while self._total < settle_ms * RATE // 1000 * BYTES_PER_FRAME:
            if time.monotonic() > deadline:
                raise RuntimeError("parec delivers nothing")
            time.sleep(0.01)

    def _read(self):
        fd = self._proc.stdout.fileno()
        while True:
            data = os.read(fd, 1 << 16)
            now = time.monotonic_ns()
            if not data:
                return
            self._chunks.append(data)
            self._total += len(data)
            self._stamps.append((now, self._total))

    def stop(self):
        self._proc.send_signal(signal.SIGTERM)
        self._proc.wait(timeout=5)
        self._thread.join(timeout=5)
        raw = b"".join(self._chunks)
        raw = raw[: len(raw) // BYTES_PER_FRAME * BYTES_PER_FRAME]
        frames = np.frombuffer(raw, np.float32).reshape(-1, CHANNELS)
        stamps = np.array(self._stamps, dtype=np.float64)
        lateness = stamps[:, 0] - stamps[:, 1] / BYTES_PER_FRAME * 1e9 / RATE
        offset = lateness.min()
        return Recording(frames, offset, float(np.median(lateness) - offset))
