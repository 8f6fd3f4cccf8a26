"""The MCI commands the shipped 32-bit executable sends under Wine, read
by mci_trace_runner.exe (which debugs the player and routes its import of
mciSendCommandW through a breakpoint): one open on a device MCI picks by
the file's type, the time format set to milliseconds, one play with its
positions and an end notification, one close. Wine's wave device counts in
milliseconds by default, so what is heard cannot show a missing time
format; this trace does."""

import os
import shutil
import subprocess
import tempfile
import unittest

import heard
from palvero_testkit import wine_session
from palvero_testkit.facts import CAPTION
from palvero_testkit.fixtures import make_tone
from palvero_testkit.wine_session import CHANNELS, RATE, player_line, windows_path

SESSION = None
FILES = None
# Letters outside the ANSI code page: such a file is opened by its short name.
CYRILLIC = "\u041b\u0435\u0442\u043e"

OPEN_FLAGS = {"MCI_WAIT", "MCI_OPEN_ELEMENT"}
SET_FLAGS = {"MCI_WAIT", "MCI_SET_TIME_FORMAT"}
# The end watch reads the device's clock on the way; reading changes
# nothing, so it is left out of the sequence.
READS = {"MCI_STATUS"}


def setUpModule():
    global SESSION, FILES
    FILES = tempfile.mkdtemp(prefix="palvero-wine-mci-")
    unittest.addModuleCleanup(shutil.rmtree, FILES, ignore_errors=True)
    make_tone(os.path.join(FILES, "tone.wav"), seconds=1.0)
    make_tone(os.path.join(FILES, "long.wav"), seconds=10.0)
    heard.make_sweep(os.path.join(FILES, "sweep.wav"), 2.0, RATE, CHANNELS)
    subprocess.run(["lame", "--quiet", "-b", "128", os.path.join(FILES, "sweep.wav"),
                    os.path.join(FILES, "sweep.mp3")], check=True, timeout=60)
    SESSION = wine_session.WineSession("mci_trace").__enter__()
    unittest.addModuleCleanup(SESSION.__exit__)


class CommandSequenceTest(unittest.TestCase):
    CASES = [
        # name, file, segment, (from, to) in milliseconds or None
        ("whole WAV", "tone.wav", "", None),
        ("WAV segment, halves to even", "tone.wav", "=2005000#7015000", (200, 702)),
        ("whole MP3", "sweep.mp3", "", None),
        ("MP3 segment", "sweep.mp3", "=5000000#15000000", (500, 1500)),
        ("start without an end: whole file", "tone.wav", "=3000000#0", None),
    ]

    def test_open_set_milliseconds_play_close(self):
        for name, file_name, segment, positions in self.CASES:
            with self.subTest(name):
                self.check_sequence(file_name, segment, positions)

    def check_sequence(self, file_name, segment, positions):
        trace, _ = SESSION.run_mci_traced(player_line(windows_path(os.path.join(FILES, file_name))
                                                      + segment))
        self.assertEqual(trace[0], {"traced": True}, trace)
        # Wine 10's own fault: its MP3 device plays nothing from a start
        # position and never ends the play (test_playback.py). The player
        # gives the play up as failed: it pauses the device, closes it and
        # exits 1. That close now and then never returns (seen in 2 of 10
        # runs, in Wine's own stop of the device), and the teardown's
        # deadline ends the process with the close unanswered.
        unheard = (file_name.endswith(".mp3") and positions and positions[0] > 0
                   and SESSION.wine_major == 10)
        self.assertEqual(trace[-1], {"exit_code": 1 if unheard else 0}, trace)
        commands = [entry for entry in trace[1:-1] if entry["command"] not in READS]
        self.assertEqual([entry["command"] for entry in commands],
                         ["MCI_OPEN", "MCI_SET", "MCI_PLAY", *(["MCI_PAUSE"] if unheard else []),
                          "MCI_CLOSE"], trace)
        open_, set_, play, *_, close = commands
        for entry in commands:
            if unheard and entry is close and entry.get("unanswered"):
                continue
            self.assertEqual(entry["result"], 0, entry)

        # No device type (MCI picks it by the file's type), not shareable,
        # no alias: the file by its name, waited for.
        self.assertEqual(set(open_["flags"]), OPEN_FLAGS, open_)
        self.assertEqual(open_["element"], windows_path(os.path.join(FILES, file_name)), open_)
        self.assertNotIn("device_type", open_)

        device = set_["device"]
        self.assertNotEqual(device, 0, set_)
        self.assertEqual(set(set_["flags"]), SET_FLAGS, set_)
        self.assertEqual(set_["time_format"], "MCI_FORMAT_MILLISECONDS", set_)

        self.assertEqual(play["device"], device, play)
        if positions:
            self.assertEqual(set(play["flags"]), {"MCI_NOTIFY", "MCI_FROM", "MCI_TO"}, play)
            self.assertEqual((play["from"], play["to"]), positions, play)
        else:
            self.assertEqual(play["flags"], ["MCI_NOTIFY"], play)
        self.assertTrue(play["callback_set"], play)

        self.assertEqual(close["device"], device, close)


class ShortNameExtensionTest(unittest.TestCase):
    """A file opened by its short name (its name is outside the ANSI code
    page) gets the device its own extension names, as under a plain name,
    though the short name cuts an extension of four letters to three."""

    CASES = [
        # name, extension, source file, whether it opens, whether the
        # device is named outright
        ("three letters: the short name keeps them", ".mp3", "sweep.mp3", True, False),
        (".mpeg, cut to .MPE", ".mpeg", "sweep.mp3", True, True),
        # No device for .wave: the cut .WAV would have played it.
        (".wave, cut to .WAV", ".wave", "tone.wav", False, False),
    ]
    # A refused open leaves the player showing its error box, which the
    # trace runner does not answer: it ends the player after this long.
    # The open comes within the first second or two.
    REFUSED_TIMEOUT_MS = 15000

    def opening(self, file_name, opens):
        trace, _ = SESSION.run_mci_traced(
            player_line(windows_path(os.path.join(FILES, file_name))),
            **({} if opens else {"timeout_ms": self.REFUSED_TIMEOUT_MS}))
        opened = [entry for entry in trace if entry.get("command") == "MCI_OPEN"]
        self.assertEqual(len(opened), 1, trace)
        if opens:
            self.assertEqual(trace[-1], {"exit_code": 0}, trace)
            self.assertIn("MCI_PLAY", [entry.get("command") for entry in trace], trace)
        return opened[0]

    def test_same_device_as_under_a_plain_name(self):
        for name, extension, source, opens, typed in self.CASES:
            with self.subTest(name):
                for base in ["plain", CYRILLIC]:
                    shutil.copy(os.path.join(FILES, source), os.path.join(FILES, base + extension))
                plain = self.opening("plain" + extension, opens)
                short = self.opening(CYRILLIC + extension, opens)
                self.assertEqual(short["result"], plain["result"], (short, plain))
                self.assertEqual(short["result"] == 0, opens, short)
                self.assertNotIn("device_type", plain)
                self.assertEqual("device_type" in short, typed, short)
                if typed:
                    self.assertEqual(set(short["flags"]), OPEN_FLAGS | {"MCI_OPEN_TYPE"}, short)
                    self.assertTrue(short["element"].upper().endswith(extension[:4].upper()),
                                    short)


class TeardownThatNeverReturnsTest(unittest.TestCase):
    """A device whose close never returns (seen with Wine 10's MP3 device)
    must not keep the process: once the play is over, the teardown runs
    under a deadline, and past it the process ends with the exit code it
    would have had, its report line written before. The trace runner makes
    the player's close spin where it is, never passed on to MCI."""

    # Without the deadline the runner ends the player after this long; the
    # deadline (2 s) with the play before it comes well within.
    TIMEOUT_MS = 30000
    NO_SOUND_OUTPUT = {"PULSE_SERVER": "unix:/nonexistent/palvero/native"}

    def cases(self):
        nocard = os.path.join(FILES, "nocard.conf")
        with open(nocard, "w") as conf:
            conf.write("pcm.!default { type hw card 99 }\n")
        return [
            # name, file, environment, exit code, report lines
            ("a play that ended", "tone.wav", {}, 0, []),
            ("a play that failed on the way", "long.wav",
             {**self.NO_SOUND_OUTPUT, "ALSA_CONFIG_PATH": nocard}, 1,
             [f"{CAPTION}: Unbekannter Fehler-Code."]),
        ]

    def test_the_process_ends_with_its_exit_code(self):
        for name, file_name, env, exit_code, report in self.cases():
            with self.subTest(name):
                trace, err = SESSION.run_mci_traced(
                    player_line(windows_path(os.path.join(FILES, file_name))),
                    timeout_ms=self.TIMEOUT_MS, hang_at="MCI_CLOSE", env=env)
                self.assertEqual(trace[-1], {"exit_code": exit_code}, trace)
                commands = [entry for entry in trace[1:-1] if entry["command"] not in READS]
                self.assertEqual(commands[-1]["command"], "MCI_CLOSE", trace)
                self.assertTrue(commands[-1].get("hung"), trace)
                self.assertEqual([line for line in err.splitlines() if CAPTION in line],
                                 report, err)


if __name__ == "__main__":
    unittest.main()
