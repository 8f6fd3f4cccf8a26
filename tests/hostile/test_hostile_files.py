"""Hostile files given as the path: each ends in one clear way, and within
the hang time-out. Damaged files that still hold sound play exactly what
the decoder can read of them; files that cannot be played are reported;
paths that name no file end quietly."""

import ctypes
import ctypes.util
import os
import random
import signal
import time
import unittest

from palvero_testkit.decode import decode, sndfile_refusal
from palvero_testkit.facts import (
    CAPTION, FORMAT_NOT_RECOGNISED, MAIN_WINDOW_CLASS, NOT_A_REGULAR_FILE)
from palvero_testkit.fixtures import encode
from palvero_testkit.facts import report_line
from palvero_testkit.player import running_player, start_player
from palvero_testkit.processes import HANG_TIMEOUT, stop_process
from palvero_testkit.xclient import XClient
from palvero_testkit.xserver import XServer
import hostile_files as make
from hostile_case import HostileCase, as_user

NOBODY = 65534

MIB = 1024 * 1024

# The reports whose words are another library's, as this system's library
# words them (the player shows them with a full stop added where missing):
# the sound server's for a format it cannot take, libsndfile's for headers
# it cannot take.
PA_ERR_NOTSUPPORTED = 19


def as_shown(text):
    return text if text and text[-1] <= "." else text + "."


def server_refuses_format(_path):
    libpulse = ctypes.CDLL(ctypes.util.find_library("pulse"))
    libpulse.pa_strerror.restype = ctypes.c_char_p
    return as_shown(libpulse.pa_strerror(PA_ERR_NOTSUPPORTED).decode())


def sndfile_refuses(path):
    refusal = sndfile_refusal(path)
    assert refusal, f"libsndfile opens {path}"
    return as_shown(refusal)


class HostileFiles(HostileCase):
    TONE_SECONDS = 1.0

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.mp3 = encode(cls.tone_path, "mp3-cbr", cls.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def test_files_that_cannot_be_played_are_reported(self):
        cases = [
            # (name, path maker, the report's text as shown)
            ("zero bytes", lambda: make.zero_bytes(self.path("empty.mp3")),
             FORMAT_NOT_RECOGNISED),
            *[(f"random bytes .{ext}", lambda ext=ext, seed=seed: make.random_bytes(
                self.path(f"random.{ext}"), seed=seed), FORMAT_NOT_RECOGNISED)
              for seed, ext in enumerate(("mp3", "wav", "flac", "ogg", "m4a", "wma"))],
            ("text file", lambda: make.text_file(self.path("notes.mp3")), FORMAT_NOT_RECOGNISED),
            ("WAV with 0 channels", lambda: make.lying_wav(
                self.path("no-channels.wav"), self.tone_path, channels=0), sndfile_refuses),
            ("WAV with 1000 channels", lambda: make.lying_wav(
                self.path("1000-channels.wav"), self.tone_path, channels=1000),
             server_refuses_format),
            ("WAV at 0 Hz", lambda: make.lying_wav(
                self.path("0-hz.wav"), self.tone_path, rate=0), sndfile_refuses),
            ("WAV at 10 MHz", lambda: make.lying_wav(
                self.path("10-mhz.wav"), self.tone_path, rate=10_000_000),
             server_refuses_format),
            ("FIFO", lambda: make.fifo(self.path("fifo.mp3")), NOT_A_REGULAR_FILE),
            ("link to a FIFO", lambda: make.symlink_to(self.path("to-fifo.mp3"),
                                                       make.fifo(self.path("fifo2.mp3"))),
             NOT_A_REGULAR_FILE),
            ("character device /dev/zero", lambda: "/dev/zero", NOT_A_REGULAR_FILE),
            ("character device /dev/null", lambda: "/dev/null", NOT_A_REGULAR_FILE),
        ]
        for name, make_path, shown in cases:
            with self.subTest(name):
                path = make_path()
                if callable(shown):
                    shown = shown(path)
                self.assertReported(self.run_to_end([path]), shown)

    def test_paths_that_name_no_playable_file_end_quietly(self):
        cases = [
            ("dangling link", lambda: make.dangling_symlink(self.path("dangling.mp3"))),
            ("link to a directory", lambda: make.symlink_to(
                self.path("to-dir.mp3"), make.directory(self.path("dir")))),
            ("directory named like a file", lambda: make.directory(self.path("folder.mp3"))),
            ("a folder on the way is a file", lambda: os.path.join(self.tone_path, "x.mp3")),
        ]
        for name, make_path in cases:
            with self.subTest(name):
                self.assertQuietEnd(self.run_to_end([make_path()]))

    def test_damaged_files_play_what_can_be_read(self):
        cases = [
            # (name, path maker, the file whose decoding should be heard)
            ("MP3 cut in the middle of a frame",
             lambda: make.mp3_cut_mid_frame(self.path("cut.mp3"), self.mp3), None),
            ("MP3 behind a 20 MB ID3 tag",
             lambda: make.behind_big_id3_tag(self.path("big-tag.mp3"), self.mp3), self.mp3),
            ("WAV whose data size runs past the end",
             lambda: make.lying_wav(self.path("past-end.wav"), self.tone_path,
                                    data_size=10 * 176400), self.tone_path),
            ("WAV whose data size is 4 GB",
             lambda: make.lying_wav(self.path("4gb.wav"), self.tone_path,
                                    data_size=0xFFFFFFFF), self.tone_path),
        ]
        for name, make_path, heard_as in cases:
            with self.subTest(name):
                path = make_path()
                expected = decode(heard_as or path)
                code, err, heard = self.play_and_record([path])
                # Not a line from a decoder either: the MPEG decoder is quiet.
                self.assertEqual((code, err), (0, ""))
                self.assertHeardExactly(heard, expected.samples, expected.channels)

    def test_sound_behind_junk_plays_alone(self):
        # Neither the junk nor a guess at it may sound (FFmpeg took random
        # bytes for AMR or MP3 and played them as noise): what plays is the
        # MP3 the junk hides, from its first frame to its last.
        junk = random.Random(25).randbytes
        cases = [
            # (name, path maker)
            ("100 KB of random bytes, then an MP3", lambda: make.behind_junk(
                self.path("junk-first.mp3"), self.mp3, junk(100 * 1024))),
            ("50 random bytes, then an MP3", lambda: make.behind_junk(
                self.path("little-junk-first.mp3"), self.mp3, junk(50))),
            ("junk that starts like a frame header, then an MP3", lambda: make.behind_junk(
                self.path("false-start.mp3"), self.mp3, b"\xff\xfb\x90\x00" + junk(100 * 1024))),
            ("an MP3 in the middle of 1 MB of zeros", lambda: make.inside_zeros(
                self.path("in-zeros.mp3"), self.mp3, 1024 * 1024)),
        ]
        expected = decode(self.mp3)
        for name, make_path in cases:
            with self.subTest(name):
                code, err, heard = self.play_and_record([make_path()])
                self.assertEqual((code, err), (0, ""))
                self.assertHeardExactly(heard, expected.samples, expected.channels)

    def bytes_read_to_refuse(self, path):
        """The bytes a player that refuses `path` as not recognised read in
        all (the kernel's count for the process and every thread it had, taken
        once it has ended but before it is reaped). A count, not a time: the
        same on any machine, however busy."""
        with start_player([path], self.env()) as process:
            try:
                deadline = time.monotonic() + HANG_TIMEOUT
                while not os.waitid(os.P_PID, process.pid,
                                    os.WEXITED | os.WNOWAIT | os.WNOHANG):
                    if time.monotonic() > deadline:
                        self.fail(f"the player did not end within {HANG_TIMEOUT} s: {path}")
                    time.sleep(0.01)
                with open(f"/proc/{process.pid}/io") as io:
                    counts = dict(line.split(": ") for line in io.read().splitlines())
                process.wait()
                err = process.stderr.read().decode("utf-8", "replace")
            finally:
                stop_process(process, 9)
        self.assertEqual((process.returncode, err), (1, report_line(FORMAT_NOT_RECOGNISED)))
        return int(counts["rchar"])

    def test_huge_files_nothing_recognises_are_refused_after_a_bounded_read(self):
        # Recognising a file reads a bounded start of it: a 2 GiB file that
        # nothing recognises is refused after reading what a 64 MiB one with
        # the same start costs. (Each look used to read the whole file, byte
        # by byte: 2 to 20 seconds, and linear in the size.) The files are
        # holes but for their first 24 MiB, where the junk is what makes the
        # looks read as far as they may; both files reach well beyond that.
        reach = 24 * MIB
        cases = [
            # (name, the first bytes)
            ("a sparse file", b""),
            ("random bytes", random.Random(7).randbytes(reach)),
            ("1 junk byte, then FF FB 10 repeated", b"\x55" + b"\xff\xfb\x10" * (reach // 3)),
        ]
        for name, prefix in cases:
            with self.subTest(name):
                bounded = self.bytes_read_to_refuse(make.sparse(self.path("64MiB"), 64 * MIB, prefix))
                huge = self.bytes_read_to_refuse(make.sparse(self.path("huge"), 2048 * MIB, prefix))
                # A little slack for what the process reads besides the file.
                self.assertLess(abs(huge - bounded), 64 * 1024,
                                f"2 GiB: {huge} bytes read, 64 MiB: {bounded}")
                self.assertLess(huge, 64 * MIB, f"2 GiB: {huge} bytes read")

    def test_file_without_read_permission(self):
        # As another user: root reads anything. The folders on the way stay
        # passable, so it is the file itself that is refused.
        os.chmod(self.dir, 0o711)
        path = make.unreadable_copy(self.path("locked.wav"), self.tone_path)
        outcome = self.run_to_end([path], preexec_fn=as_user(NOBODY, NOBODY))
        self.assertReported(outcome, "Permission denied.")

    def test_close_request_while_the_report_of_a_fifo_shows(self):
        # With a display the report is a box that waits for the user; the
        # host's close request must still end the process (exit 1: the
        # report was made).
        fifo = make.fifo(self.path("boxed.mp3"))
        with XServer() as x, XClient(x.display) as client:
            def close_main_window(player):
                client.send_delete_window(client.wait_for_window(wm_class=MAIN_WINDOW_CLASS))
            cases = [
                ("SIGTERM", lambda player: player.send_signal(signal.SIGTERM)),
                ("WM_DELETE_WINDOW to the hidden main window", close_main_window),
            ]
            for name, request in cases:
                with self.subTest(name), \
                        running_player([fifo], self.env(display=x.display)) as player:
                    box = client.wait_for_window(wm_name=CAPTION)
                    self.assertEqual(client.property(box, "_PALVERO_MESSAGE"),
                                     NOT_A_REGULAR_FILE.encode())
                    request(player)
                    self.assertEqual(player.wait(HANG_TIMEOUT), 1)

if __name__ == "__main__":
    unittest.main()
