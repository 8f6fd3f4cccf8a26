"""The process as the host sees it: exit codes, what reaches standard error
and the hidden main window, for every kind of command line and path."""

import os
import subprocess
import unittest

from palvero_testkit.facts import (
    FORMAT_NOT_RECOGNISED, MAIN_WINDOW_CLASS, MAIN_WINDOW_NAME, NOT_A_REGULAR_FILE,
    not_an_integer, report_line)
from palvero_testkit.player import player_env, run_player, running_player
from palvero_testkit.player_case import PulseTestCase
from palvero_testkit.processes import HANG_TIMEOUT
from palvero_testkit.recorder import Recorder
from palvero_testkit.xclient import XClient
from palvero_testkit.xserver import SilentDisplay, XServer


class ExitCodesWithoutDisplay(PulseTestCase):
    def run_here(self, args):
        env = player_env(self.pulse.client_env(self.pulse.null_sink(44100, 2)))
        return run_player(args, env)

    def test_quiet_ends(self):
        os.makedirs(os.path.join(self.dir, "folder"), exist_ok=True)
        os.symlink(os.path.join(self.dir, "folder"), os.path.join(self.dir, "to-folder"))
        os.symlink(os.path.join(self.dir, "gone.wav"), os.path.join(self.dir, "dangling"))
        cases = {
            "no argument": [],
            "missing file": [os.path.join(self.dir, "missing.wav")],
            "missing with segment": [os.path.join(self.dir, "missing.wav=0#10000")],
            "directory": [os.path.join(self.dir, "folder")],
            "link to a directory": [os.path.join(self.dir, "to-folder")],
            "dangling link": [os.path.join(self.dir, "dangling")],
            "only blanks": ["   ", "\t"],
            "empty path with segment": ["=1#2"],
        }
        for name, args in cases.items():
            with self.subTest(name):
                self.assertEqual(self.run_here(args), (0, "", ""))

    def test_error_reports(self):
        junk = os.path.join(self.dir, "junk.mp3")
        with open(junk, "wb") as out:
            out.write(bytes(range(256)) * 40)
        text = os.path.join(self.dir, "notes.wav")
        with open(text, "w") as out:
            out.write("not a sound\n")
        empty = os.path.join(self.dir, "empty.flac")
        open(empty, "wb").close()
        fifo = os.path.join(self.dir, "fifo.mp3")
        os.mkfifo(fifo)
        unreadable = os.path.join(self.dir, "locked.wav")
        with open(unreadable, "wb") as out:
            out.write(b"RIFF")
        os.chmod(unreadable, 0)
        cases = [
            # (name, arguments, the report's text as shown)
            ("malformed start", ["missing.mp3=abc#1"], not_an_integer("abc")),
            ("malformed end", [self.tone_path + "=1#2#3"], not_an_integer("2#3")),
            ("empty start", [self.tone_path + "=100"], not_an_integer("")),
            ("blank after the sign", [self.tone_path + "=-", "5#1"], not_an_integer("- 5")),
            ("random bytes", [junk], FORMAT_NOT_RECOGNISED),
            ("text file", [text], FORMAT_NOT_RECOGNISED),
            ("empty file", [empty], FORMAT_NOT_RECOGNISED),
            ("fifo without writer", [fifo], NOT_A_REGULAR_FILE),
            ("device", ["/dev/zero"], NOT_A_REGULAR_FILE),
        ]
        if os.geteuid() != 0:  # root reads it anyway
            cases.append(("no read access", [unreadable], "Permission denied."))
        for name, args, shown in cases:
            with self.subTest(name):
                self.assertEqual(self.run_here(args), (1, "", report_line(shown)))


class HiddenMainWindow(PulseTestCase):
    TONE_SECONDS = 3.0

    def test_window_exists_unmapped_while_playing(self):
        with XServer() as x, XClient(x.display) as client:
            sink = self.pulse.null_sink(44100, 2)
            env = player_env(self.pulse.client_env(sink), x.display)
            # Every window shown on this display, however briefly: only the
            # player makes any.
            client.watch_maps()
            with running_player([self.tone_path], env) as player:
                window = client.wait_for_window(wm_class=MAIN_WINDOW_CLASS)
                self.assertEqual(client.property(window, "WM_NAME"), MAIN_WINDOW_NAME.encode())
                self.assertEqual(client.property(window, "_NET_WM_NAME"),
                                 MAIN_WINDOW_NAME.encode())
                # Instance and class name alike, each ended by a NUL.
                self.assertEqual(client.property(window, "WM_CLASS"),
                                 f"{MAIN_WINDOW_CLASS}\0{MAIN_WINDOW_CLASS}\0".encode())
                self.assertEqual(client.property(window, "_NET_WM_PID"), [player.pid])
                self.assertEqual(player.wait(HANG_TIMEOUT), 0)
                self.assertEqual(client.find_windows(wm_class=MAIN_WINDOW_CLASS), [])
                # Nothing of ours was ever shown, at any moment of the play.
                self.assertEqual(client.mapped_windows(), [])

    def test_play_goes_on_when_the_x_server_goes_away(self):
        sink = self.pulse.null_sink(44100, 2)
        recording = os.path.join(self.dir, "recording.raw")
        for _ in self.plays_until_the_server_keeps_up():
            with XServer() as x:
                env = player_env(self.pulse.client_env(sink), x.display)
                with Recorder(self.pulse, sink, recording) as recorder, \
                        running_player([self.tone_path], env) as player:
                    with XClient(x.display) as client:
                        client.wait_for_window(wm_class=MAIN_WINDOW_CLASS)
                    recorder.wait_for_sound()
                    x.stop()
                    self.assertEqual(player.wait(HANG_TIMEOUT), 0)
                    self.assertEqual(player.stderr.read(), b"")
                    recorder.settle()
        self.assertHeardExactly(recorder.samples(), self.tone_samples, 2)

    def test_runs_when_the_display_cannot_be_reached(self):
        # A display that takes the connection and never answers must not
        # keep the window's connection, and with it the play's end, waiting.
        with SilentDisplay() as silent:
            for name, display in (("nobody there", ":4242"),
                                  ("a display that never answers", silent.display)):
                with self.subTest(name):
                    code, err, heard = self.play_and_record([self.tone_path + "=0#1000000"],
                                                            display=display)
                    self.assertEqual((code, err), (0, ""))
                    self.assertHeardExactly(heard, self.tone_samples[:4410 * 2], 2)


if __name__ == "__main__":
    unittest.main()
