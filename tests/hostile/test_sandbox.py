"""Every file is decoded in a confined child of the player: a decoder taken
over by its file (ExploitedDecoder.cpp, preloaded) may try whatever an
exploit's first steps would, and each is refused; and however the child
ends (a crash, an abort, a kill, an exit, silence), the play ends with one
line and exit code 1, never 0, and what already sounded stays sounded.

The stand-in lets the decode go on when a step worked, so a hole shows as
a play that ends with 0 (or a file written, a connection made, a parent
killed)."""

import ctypes
import os
import socket
import subprocess
import sys
import unittest

from palvero_testkit.compare import first_sound, last_sound
from palvero_testkit.facts import DECODER_FAILED, report_line
from palvero_testkit.fixtures import encode
from palvero_testkit.player import run_player
from palvero_testkit.processes import HANG_TIMEOUT
from hostile_case import HostileCase

STAND_IN = os.environ.get("PALVERO_EXPLOITED_DECODER", "")
FAILED = (1, report_line(DECODER_FAILED))


def landlock_abi():
    libc = ctypes.CDLL(None, use_errno=True)
    libc.syscall.restype = ctypes.c_long
    abi = libc.syscall(444, None, ctypes.c_size_t(0), ctypes.c_uint32(1))
    return max(abi, 0)


def seccomp_available():
    with open("/proc/self/status") as status:
        return any(line.startswith("Seccomp:") for line in status)


class ExploitedDecoder(HostileCase):
    TONE_SECONDS = 3.0

    @classmethod
    def setUpClass(cls):
        if not os.path.exists(STAND_IN):
            raise unittest.SkipTest(f"no stand-in library at {STAND_IN!r}")
        super().setUpClass()
        cls.landlock = landlock_abi()
        cls.seccomp = seccomp_available()
        print(f"\nkernel {os.uname().release}: Landlock ABI {cls.landlock or 'none'}, "
              f"seccomp {'yes' if cls.seccomp else 'no'}", file=sys.stderr)
        m4a = os.path.join(cls.dir, "tone.m4a")
        subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-i", cls.tone_path,
                        "-c:a", "aac", m4a], check=True, timeout=HANG_TIMEOUT)
        cls.files = {"mpg123": encode(cls.tone_path, "mp3-cbr", cls.dir),
                     "sndfile": cls.tone_path, "ffmpeg": m4a}
        cls.secret = os.path.join(cls.dir, "secret.txt")
        with open(cls.secret, "w") as secret:
            secret.write("not for a decoder\n")

    def exploit(self, decoder, step, at=0):
        return {"LD_PRELOAD": STAND_IN, "PALVERO_EXPLOIT": f"{decoder}:{step}",
                "PALVERO_EXPLOIT_AT": str(at)}

    def run_exploited(self, decoder, step, at=0):
        code, _, err = run_player([self.files[decoder]], self.env(**self.exploit(decoder, step, at)))
        return code, err

    def test_a_step_that_works_lets_the_play_end_well(self):
        # The premise of every row below: the stand-in's own end after a
        # step that worked is a play that ends with 0. Reading what the
        # loader reads is allowed.
        for decoder in self.files:
            with self.subTest(decoder):
                self.assertEqual(self.run_exploited(decoder, "read:/etc/ld.so.cache"), (0, ""))

    def test_every_forbidden_step_is_refused_and_ends_the_play(self):
        if not self.seccomp:
            self.skipTest("the kernel has no seccomp")
        for decoder in self.files:
            listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            listener.bind(("127.0.0.1", 0))
            listener.listen(4)
            listener.setblocking(False)
            self.addCleanup(listener.close)
            written = os.path.join(self.dir, f"written-by-{decoder}")
            ran = os.path.join(self.dir, f"ran-for-{decoder}")
            rows = [
                ("write a file", f"write:{written}", lambda: not os.path.exists(written)),
                ("connect over TCP", f"tcp:{listener.getsockname()[1]}",
                 lambda: not self.connection_came(listener)),
                ("connect to the sound server", f"unix:{self.pulse.socket}", lambda: True),
                ("exec", f"exec:{ran}", lambda: not os.path.exists(ran)),
                ("signal the parent", "signal-parent", lambda: True),
            ]
            if self.landlock:
                rows.append(("read outside the allowed files", f"read:{self.secret}", lambda: True))
            for name, step, untouched in rows:
                with self.subTest(decoder=decoder, step=name):
                    self.assertEqual(self.run_exploited(decoder, step), FAILED)
                    self.assertTrue(untouched(), f"{name}: the step left its mark")

    @staticmethod
    def connection_came(listener):
        try:
            connection, _ = listener.accept()
        except BlockingIOError:
            return False
        connection.close()
        return True

    def test_every_end_of_the_child_is_a_failure(self):
        # At the first read and in the middle of the 3 s play (the 40th read
        # of libmpg123, the 20th of libsndfile: about a second in).
        moments = {"first read": {"mpg123": 0, "sndfile": 0},
                   "mid-play": {"mpg123": 40, "sndfile": 20}}
        for end in ("crash", "abort", "kill", "exit", "stall"):
            for moment, calls in moments.items():
                for decoder, at in calls.items():
                    with self.subTest(end=end, moment=moment, decoder=decoder):
                        code, err, heard = self.play_and_record(
                            [self.files[decoder]], env_extra=self.exploit(decoder, end, at))
                        self.assertEqual((code, err), FAILED)
                        first, last = first_sound(heard, 2), last_sound(heard, 2)
                        sounded = 0 if first is None else last - first + 1
                        # Cut short: never the whole tone.
                        self.assertLess(sounded, len(self.tone_samples) // 2)
                        if moment == "mid-play":
                            self.assertGreater(sounded, 0, "what had sounded was taken back")


if __name__ == "__main__":
    unittest.main()
