"""Plays under a limit on the address space (ulimit -v), as in a host's tight
sandbox: where memory runs out the one line on standard error says so, not
that the format is unknown or the sound server failed, and nothing of a
library's own complaints comes with it; where the player can do without
what did not fit, it plays. Under a limit on the number of processes, where
no thread can be made, the line says that. Either way the process ends by
itself, and never by a signal.

The limits come from measured peaks, not from guesses. ulimit -v limits
address space, so the peaks that place them are VmPeak, not the resident
VmHWM: a play keeps 6 to 40 MB resident, the rest of its 300 to 470 MB of
address space is reserved and never touched (thread stacks, malloc arenas,
libpulse's memory pools, the mappings of FFmpeg's hundred libraries). Each
limit sits half a pool away from the peak it is derived from, so that the
piece meant to fail cannot fit and the rest always does."""

import ctypes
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
from palvero_testkit.processes import HANG_TIMEOUT, player_processes, stop_process
from hostile_case import HostileCase, as_user

# libpulse's memory pool, in KiB of address space: the client's own, and the
# server's, which a client that shares memory with it maps as well.
POOL_KIB = 64 * 1024
MALFORMED = ("missing.mp3=abc#1", not_an_integer("abc"))
# A user no other process runs as: the process limit counts every process
# of the user, and another test's player as nobody would count against ours.
LONE_USER = 65533
# personality(2)'s flag for a fixed address-space layout.
ADDR_NO_RANDOMIZE = 0x0040000
# The limits of the MIDI sweep, in KiB on top of what running at all takes:
# every 256 KiB across what FluidSynth's libraries and its loader take
# (FluidR3_GM: 28 MiB for the loader alone), with room to spare on either
# side; then every MiB up to where the load runs beside the sound server's
# connection, whose memory pool (64 MiB) may be mapped in the middle of it.
# In the decoder process, which has no such pool, the upper limits leave
# room for the whole play.
FLUIDSYNTH_SWEEP_KIB = [*range(16 * 1024, 48 * 1024, 256), *range(48 * 1024, 112 * 1024, 1024)]


def under_limit(kib, fixed_layout=False):
    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (kib * 1024, kib * 1024))
        if fixed_layout:
            ctypes.CDLL(None, use_errno=True).personality(ADDR_NO_RANDOMIZE)
    return limit


def with_process_limit(count):
    def limit():
        as_user(LONE_USER, LONE_USER)()
        resource.setrlimit(resource.RLIMIT_NPROC, (count, count))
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
    last milliseconds of the teardown, which maps nothing new). The limit
    binds each of the player's processes alone (its decoder process
    inherits it): (the player's own peak, its decoder process's)."""
    process = subprocess.Popen([PLAYER, *args], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    player = decoder = 0
    deadline = time.monotonic() + HANG_TIMEOUT
    try:
        while process.poll() is None and time.monotonic() < deadline:
            own, *children = player_processes(process.pid)
            player = max(player, status_kib(own, "VmPeak"))
            decoder = max(decoder, *(status_kib(child, "VmPeak") for child in children), 0)
            time.sleep(0.002)
    finally:
        stop_process(process)
    return player, decoder


class MemoryLimits(HostileCase):
    # A failed sweep lists every start that went wrong.
    maxDiff = None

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

    def running_takes(self):
        """smallest_limit_that_reports, below an MP3 play's peak; measured
        once per class."""
        cls = type(self)
        if not hasattr(cls, "_running_takes"):
            cls._running_takes = self.smallest_limit_that_reports(
                max(peak_address_space([self.mp3], self.env())))
        return cls._running_takes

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
        mp3_peak = max(peak_address_space([self.mp3], env))
        _, m4a_decoder_peak = peak_address_space([self.m4a], env)
        _, midi_decoder_peak = peak_address_space([self.midi], env)
        start = self.smallest_limit_that_reports(mp3_peak)
        # Room to start, open the file and connect, but not for a pool.
        tight = start + POOL_KIB // 2
        # Room for all of an MP3 play but the server's pool mapped on top.
        roomy = mp3_peak - POOL_KIB // 2
        # The premises: FFmpeg's libraries and FluidSynth need far more than
        # the room the tight limit leaves in the decoder process (which maps
        # no pool of the server's: a quarter of one is margin enough for
        # where its layout puts things), and the roomy one leaves room for
        # everything but the server's pool.
        self.assertGreater(m4a_decoder_peak - tight, POOL_KIB // 4, (tight, m4a_decoder_peak))
        self.assertGreater(roomy, tight + POOL_KIB, (start, mp3_peak))
        # FluidSynth's needs are placed by the decoder process's own peak, the
        # same quarter of a pool below it (a lighter sound font load may need
        # less than the tight limit's room), and above what starting takes.
        midi_tight = min(tight, midi_decoder_peak - POOL_KIB // 4)
        self.assertGreater(midi_tight, start, (start, midi_decoder_peak))
        cases = [
            # (name, file, limit in KiB, the report's text or None for a play)
            ("MP3, no room for libpulse's memory pool", self.mp3, tight, NOT_ENOUGH_MEMORY),
            ("M4A, no room for FFmpeg's libraries", self.m4a, tight, NOT_ENOUGH_MEMORY),
            # FluidSynth's synthesizer and sound font, and the assertions of
            # the sound font loader when it runs out (GLib's, on stderr).
            ("MIDI, no room for FluidSynth", self.midi, midi_tight, NOT_ENOUGH_MEMORY),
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

    def test_midi_across_fluidsynth_needs(self):
        # FluidSynth's sound font loader writes through some of its
        # allocations unchecked: where the limit lets the load run out at
        # one of those, the process died of SIGSEGV. Where it runs out
        # depends on the limit, on the layout of the address space and on
        # the sound server's connection beside it, so the limits run across
        # all of the load, each started once with the layout fixed (each
        # limit then ends the load at another point) and once at random, as
        # a host would start it. FluidSynth loads in the decoder process, a
        # fault or an abort there is that process's end: where its memory
        # ran out, that is reported; where the limit leaves room for all of
        # the play, it plays. Nothing else, never a signal.
        start = self.running_takes()
        limits = [start + kib for kib in FLUIDSYNTH_SWEEP_KIB]
        outcomes = {}
        reported = 0
        for kib in limits:
            for fixed_layout in (True, False):
                try:
                    outcome = run_player([self.midi], self.env(),
                                         preexec_fn=under_limit(kib, fixed_layout))
                except subprocess.TimeoutExpired:
                    outcome = "did not end"
                if outcome == (1, "", report_line(NOT_ENOUGH_MEMORY)):
                    reported += 1
                elif outcome != (0, "", ""):
                    outcomes[(kib, "fixed" if fixed_layout else "random")] = outcome
        self.assertEqual(outcomes, {}, f"limits {limits[0]}..{limits[-1]} KiB: start and "
                                       "outcome where the MIDI play neither played nor "
                                       "ended reporting no memory")
        # The sweep crosses the load: its lower limits leave too little.
        self.assertGreater(reported, 0, "no limit of the sweep was too tight for FluidSynth")

    def test_no_room_for_a_thread_ends_with_one_line(self):
        # libpulse (and ALSA's pulse plugin) waited for ever for a thread
        # they could not make: with no room for its stack, and with the
        # process limit at one (only the main thread), as an unprivileged
        # user (the limit does not bind root) who can reach the server.
        start = self.running_takes()
        no_room = sorted({16 * 1024, 19 * 1024, 22 * 1024, start, start + 4 * 1024})
        os.chmod(self.dir, 0o711)
        readable = os.path.join(self.dir, "readable.mp3")
        with open(self.mp3, "rb") as source, open(readable, "wb") as copy:
            copy.write(source.read())
        os.chmod(readable, 0o644)
        cases = [(f"address space {kib} KiB", under_limit(kib), NOT_ENOUGH_MEMORY)
                 for kib in no_room if kib >= start]
        # One thread: the sound server's connection cannot have its own.
        # Two: it can, and the player's thread cannot (glibc says EAGAIN for
        # that as for a stack it could not map: no memory was said).
        os.chmod(self.pulse.dir, 0o711)
        for count in (1, 2):
            cases.append((f"{count} processes", with_process_limit(count),
                          "Cannot start a thread: Resource temporarily unavailable."))
        for name, limit, shown in cases:
            with self.subTest(name):
                self.assertEqual(run_player([readable], self.env(), preexec_fn=limit),
                                 (1, "", report_line(shown)))


if __name__ == "__main__":
    unittest.main()
