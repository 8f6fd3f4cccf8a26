"""The player under valgrind's memcheck: a whole play, a segment, a quiet
end, two kinds of error, and close requests (a signal, the window manager's
WM_DELETE_WINDOW, a signal while the error box shows). Each run must end as
without valgrind, with no invalid access, nothing definitely or indirectly
lost, and no descriptor of its own left open. What libraries keep
"still reachable" until the end (libpulse's free lists, Xlib's caches) is
theirs and is not counted."""

import os
import re
import signal
import subprocess
import unittest

from palvero_testkit.facts import CAPTION, MAIN_WINDOW_CLASS, not_an_integer, report_line
from palvero_testkit.player import (PLAYER, ffmpeg_library, segment_argument,
                                     without_libraries)
from palvero_testkit.processes import HANG_TIMEOUT, stop_process
from palvero_testkit.recorder import Recorder
from palvero_testkit.xclient import XClient
from palvero_testkit.xserver import XServer
from hostile_case import HostileCase

VALGRIND = ["valgrind", "--tool=memcheck", "--leak-check=full",
            "--show-leak-kinds=definite,indirect",
            "--errors-for-leak-kinds=definite,indirect",
            "--track-fds=yes", "--error-exitcode=99", "--num-callers=30"]


def valgrind_version():
    out = subprocess.run(["valgrind", "--version"], capture_output=True, text=True,
                         timeout=60).stdout
    return tuple(int(part) for part in re.search(r"(\d+)\.(\d+)", out).groups())


# From 3.24 on, a descriptor open at exit is an error of valgrind's own, and
# those of OURS_FOR_LIFE are suppressed as such; earlier versions only list
# them (and know no such suppression), and descriptors_left_open sorts them.
if valgrind_version() >= (3, 24):
    VALGRIND.append("--suppressions=" + os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                     "fds-for-life.supp"))

# Descriptors that live as long as the process by design: the close-request
# self-pipe, which a signal handler may write to until the very last
# instruction (closing it earlier would let a late signal write into
# whatever file reused the number).
OURS_FOR_LIFE = ["InstallCloseRequestSignals"]


def descriptors_left_open(log):
    """The descriptors valgrind found open at exit that the player opened
    itself (not 0-2, not inherited, not one of OURS_FOR_LIFE)."""
    left = []
    for block in re.split(r"==\d+== Open (?:file descriptor|AF_UNIX socket) ", log)[1:]:
        lines = block.split("\n==")
        number = lines[0].split(":")[0]
        stack = "\n".join(lines[:12])
        if "<inherited from parent>" in stack or number in ("0", "1", "2"):
            continue
        if any(name in stack for name in OURS_FOR_LIFE):
            continue
        left.append(stack)
    return left


class UnderValgrind(HostileCase):
    TONE_SECONDS = 2.0

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.junk = os.path.join(cls.dir, "junk.mp3")
        with open(cls.junk, "wb") as f:
            f.write(os.urandom(4096))

    def env(self, display=None, **extra):
        # Debian 12's valgrind cannot run FFmpeg: libavcodec brings in
        # libhwy, whose initialiser executes an instruction (rdtscp) that
        # valgrind 3.19 does not know, and the process dies of SIGILL as the
        # fallback loads it. The player then runs as where FFmpeg is not
        # installed, which leaves every path of our own code as before.
        hidden = os.path.join(self.dir, "no-ffmpeg")
        os.makedirs(hidden, exist_ok=True)
        return super().env(display, **without_libraries(hidden, ffmpeg_library()), **extra)

    def valgrind_args(self, name, args):
        log = os.path.join(self.dir, f"valgrind-{name}.log")
        return log, [*VALGRIND, f"--log-file={log}", PLAYER, *args]

    def start(self, name, args, env):
        log, command = self.valgrind_args(name, args)
        process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        return log, process

    def assertClean(self, log_path):
        with open(log_path) as f:
            log = f.read()
        figures = [re.search(pattern, log) for pattern in (
            r"ERROR SUMMARY: (\d+) errors", r"definitely lost: ([\d,]+) bytes",
            r"indirectly lost: ([\d,]+) bytes", r"still reachable: ([\d,]+) bytes",
            r"FILE DESCRIPTORS: (\d+) open")]
        # A run that freed everything prints no leak lines at all.
        print(f"\n  {os.path.basename(log_path)}: errors, definitely/indirectly lost, "
              "still reachable (bytes), descriptors open at exit: "
              + ", ".join(m.group(1) if m else "0" for m in figures), end="")
        self.assertIn("ERROR SUMMARY: 0 errors", log, log)
        if "All heap blocks were freed" not in log:
            self.assertRegex(log, r"definitely lost: 0 bytes", log)
            self.assertRegex(log, r"indirectly lost: 0 bytes", log)
        self.assertEqual(descriptors_left_open(log), [])

    def test_runs_to_their_end(self):
        cases = [
            ("whole", [self.tone_path], 0, ""),
            ("segment", [segment_argument(self.tone_path, 500, 800)], 0, ""),
            ("missing file", [os.path.join(self.dir, "missing.mp3")], 0, ""),
            ("not playable", [self.junk], 1, None),
            ("malformed number", [self.tone_path + "=1#x"], 1,
             report_line(not_an_integer("x"))),
        ]
        for name, args, code, err in cases:
            with self.subTest(name):
                log, process = self.start(name, args, self.env())
                with process:
                    _, stderr = process.communicate(timeout=HANG_TIMEOUT)
                self.assertEqual(process.returncode, code)
                if err is not None:
                    self.assertEqual(stderr.decode(), err)
                self.assertClean(log)

    def test_close_requests(self):
        sink = self.pulse.null_sink(self.RATE, self.CHANNELS)
        with XServer() as x, XClient(x.display) as client:
            def close_window(process):
                client.send_delete_window(client.wait_for_window(wm_class=MAIN_WINDOW_CLASS))

            def wait_for_sound(recorder):
                recorder.wait_for_sound()

            def wait_for_box(recorder):
                client.wait_for_window(wm_name=CAPTION)

            cases = [
                # (name, arguments, display, what to wait for, the request, exit code)
                ("SIGTERM while playing", [self.tone_path], None, wait_for_sound,
                 lambda p: p.send_signal(signal.SIGTERM), 0),
                ("WM_DELETE_WINDOW while playing", [self.tone_path], x.display,
                 wait_for_sound, close_window, 0),
                ("SIGTERM while the error box shows", [self.junk], x.display, wait_for_box,
                 lambda p: p.send_signal(signal.SIGTERM), 1),
            ]
            for name, args, display, ready, request, code in cases:
                with self.subTest(name):
                    recording = os.path.join(self.dir, "close.raw")
                    with Recorder(self.pulse, sink, recording) as recorder:
                        log, process = self.start(name.replace(" ", "-"), args,
                                                  self.env(display=display))
                        with process:
                            try:
                                ready(recorder)
                                request(process)
                                process.wait(HANG_TIMEOUT)
                            finally:
                                stop_process(process, signal.SIGKILL)
                    self.assertEqual(process.returncode, code)
                    self.assertClean(log)


if __name__ == "__main__":
    unittest.main()
