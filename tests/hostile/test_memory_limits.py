"""Plays under a limit on the address space (ulimit -v), as in a host's tight
sandbox: where memory runs out the one line on standard error says so, not
that the format is unknown or the sound server failed, and nothing of a
library's own complaints comes with it; where the player can do without
what did not fit, it plays.

The limits come from measured peaks, not from guesses. ulimit -v limits
address space, so the peaks that place them are VmPeak, not the resident
VmHWM: a play keeps 6 to 40 MB resident, the rest of its 300 to 470 MB of
address space is reserved and never touched (thread stacks, malloc arenas,
libpulse's memory pools, the mappings of FFmpeg's hundred libraries). Each
limit sits half a pool away from the peak it is derived from, so that the
piece meant to fail cannot fit and the rest always does."""

import os
import resource
import subprocess
import time
import unittest

from palvero_testkit import midi_file
from palvero_testkit.decode import decode
from palvero_testkit.facts import NOT_ENOUGH_MEMORY, not_an_integer, report_line
from palvero_testkit.fixtures import encode
from palvero_testkit.player import PLAYER, run_player
from palvero_testkit.processes import HANG_TIMEOUT, stop_process
from hostile_case import HostileCase

# libpulse's memory pool, in KiB of address space: the client's own, and the
# server's, which a client that shares memory with it maps as well.
POOL_KIB = 64 * 1024
MALFORMED = ("missing.mp3=abc#1", not_an_integer("abc"))


def under_limit(kib):
    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (kib * 1024, kib * 1024))
    return limit


def status_kib(pid, field):
    """A field of /proc/<pid>/status in KiB, or 0 once the process is gone."""
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def peak_address_space(args, env):
    """VmPeak of a whole run of the player, in KiB: read until it ends (the
    high-water mark only grows, so the last reading is the peak but for the
    last milliseconds of the teardown, which maps nothing new)."""
    process = subprocess.Popen([PLAYER, *args], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    peak = 0
    deadline = time.monotonic() + HANG_TIMEOUT
    try:
        while process.poll() is None and time.monotonic() < deadline:
            peak = max(peak, status_kib(process.pid, "VmPeak"))
            time.sleep(0.002)
    finally:
        stop_process(process)
    return peak


class MemoryLimits(HostileCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.mp3 = encode(cls.tone_path, "mp3-cbr", cls.dir)
        cls.midi = os.path.join(cls.dir, "tune.mid")
        midi_file.write(cls.midi, 0)
        cls.m4a = os.path.join(cls.dir, "tone.m4a")
        subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-i", cls.tone_path,
                        "-c:a", "aac", cls.m4a], check=True, timeout=HANG_TIMEOUT)

    def run_limited(self, args, kib):
        return run_player(args, self.env(), preexec_fn=under_limit(kib))

    def smallest_limit_that_reports(self, upper_kib):
        """The least address space (to 1 MiB) in which the player still
        starts and reports a malformed number: what running at all takes,
        before any file or library. (Whatever else reaches standard error
        meanwhile is the rows' business.)"""
        low, high = 1024, upper_kib
        while high - low > 1024:
            middle = (low + high) // 2
            code, _, err = self.run_limited([MALFORMED[0]], middle)
            if code == 1 and report_line(MALFORMED[1]) in err:
                high = middle
            else:
                low = middle
        return high

    def test_plays_under_limits(self):
        env = self.env()
        mp3_peak = peak_address_space([self.mp3], env)
        m4a_peak = peak_address_space([self.m4a], env)
        midi_peak = peak_address_space([self.midi], env)
        start = self.smallest_limit_that_reports(mp3_peak)
        # Room to start, open the file and connect, but not for a pool.
        tight = start + POOL_KIB // 2
        # Room for all of an MP3 play but the server's pool mapped on top.
        roomy = mp3_peak - POOL_KIB // 2
        # The premises: FFmpeg's libraries need far more than the room the
        # tight limit leaves, and the roomy one leaves room for everything
        # but the server's pool.
        self.assertGreater(m4a_peak - mp3_peak, POOL_KIB // 2, (mp3_peak, m4a_peak))
        self.assertGreater(midi_peak - mp3_peak, POOL_KIB // 2, (mp3_peak, midi_peak))
        self.assertGreater(roomy, tight + POOL_KIB, (start, mp3_peak))
        cases = [
            # (name, file, limit in KiB, the report's text or None for a play)
            ("MP3, no room for libpulse's memory pool", self.mp3, tight, NOT_ENOUGH_MEMORY),
            ("M4A, no room for FFmpeg's libraries", self.m4a, tight, NOT_ENOUGH_MEMORY),
            # FluidSynth's synthesizer and sound font, and the assertions of
            # the sound font loader when it runs out (GLib's, on stderr).
            ("MIDI, no room for FluidSynth", self.midi, tight, NOT_ENOUGH_MEMORY),
            ("MP3, no room for the server's pool: the sound goes through the socket",
             self.mp3, roomy, None),
        ]
        for name, path, kib, shown in cases:
            with self.subTest(name, limit_kib=kib):
                if shown is not None:
                    self.assertEqual(self.run_limited([path], kib), (1, "", report_line(shown)))
                    continue
                code, err, heard = self.play_and_record([path], preexec_fn=under_limit(kib))
                self.assertEqual((code, err), (0, ""))
                expected = decode(path)
                self.assertHeardExactly(heard, expected.samples, expected.channels)


if __name__ == "__main__":
    unittest.main()
