"""The Windows program's life under Wine: quiet ends, error boxes and the
hidden main window, each started with an exact raw command line."""

import os
import shutil
import tempfile
import unittest

from palvero_testkit import wine_session
from palvero_testkit.facts import CAPTION, not_an_integer
from palvero_testkit.fixtures import make_tone
from palvero_testkit.wine_session import MCIERR_BASE, player_line, windows_path

# The MCI errors whose texts (Wine's, read from the running prefix) a test
# expects; like every MCI text of Wine's they end in a full stop already, so
# a box shows them as they are. FILE_NOT_FOUND is what a name that lost its
# letters on the way to the device ends in.
MCIERR_FILE_NOT_FOUND = MCIERR_BASE + 19
MCIERR_EXTENSION_NOT_FOUND = MCIERR_BASE + 25
# Letters outside the ANSI code page (Cyrillic), which Wine's wave-audio
# device would lose.
CYRILLIC = "\u0422\u0435\u043a\u0441\u0442"
SW_SHOWNORMAL, SW_SHOWMAXIMIZED, SW_SHOW = 1, 3, 5
MB_TYPEMASK, MB_OK = 0x0F, 0x00
MB_ICONMASK, MB_ICONERROR = 0xF0, 0x10

SESSION = None
FILES = None


def setUpModule():
    global SESSION, FILES
    FILES = tempfile.mkdtemp(prefix="palvero-wine-shell-")
    unittest.addModuleCleanup(shutil.rmtree, FILES, ignore_errors=True)
    make_tone(os.path.join(FILES, "tone.wav"), seconds=1.0)
    os.mkdir(os.path.join(FILES, "folder"))
    os.symlink(os.path.join(FILES, "folder"), os.path.join(FILES, "folder-link.wav"))
    # Text, not random bytes: random bytes now and then hold enough MP3
    # frame headers to play.
    for name in ["noise.xyz", "text.wav", "text.mp3", CYRILLIC + ".wav"]:
        with open(os.path.join(FILES, name), "w") as text:
            text.write("Not a sound file.\n" * 200)
    SESSION = wine_session.WineSession("shell").__enter__()
    unittest.addModuleCleanup(SESSION.__exit__)


def path(name):
    return windows_path(os.path.join(FILES, name))


class QuietEndTest(unittest.TestCase):
    """Nothing to play: the process ends with 0, shows nothing."""

    CASES = [
        ("no argument", lambda: player_line()),
        ("only blanks and empty quotes", lambda: player_line('""', "\t", '""')),
        ("the line holds no program name, so no argument either",
         lambda: "tone.wav=1#2"),
        ("missing file", lambda: player_line(path("missing.wav"))),
        ("missing file with a Cyrillic name", lambda: player_line(path(CYRILLIC + ".mp3"))),
        ("missing folder on the path", lambda: player_line(path("nowhere\\tone.wav"))),
        ("a directory", lambda: player_line(path("folder"))),
        ("a link to a directory", lambda: player_line(path("folder-link.wav"))),
        ("a wildcard that matches a file", lambda: player_line(path("*.wav"))),
        ("relative name of a file in another folder",
         lambda: player_line("tone.wav")),
    ]

    def test_ends_at_once_with_0(self):
        for name, line in self.CASES:
            with self.subTest(name):
                report = SESSION.run(line(), cwd=os.path.join(FILES, "folder"))
                self.assertFalse(report["timed_out"], report)
                self.assertEqual(report["exit_code"], 0, report)
                self.assertEqual(report["boxes"], [], report)
                self.assertFalse(report["window_visible"], report)


class ErrorBoxTest(unittest.TestCase):
    """One box captioned with the title, its text exact, OK only; after OK
    the process ends with 1."""

    CONVERSION_CASES = [
        # The file need not exist: decoding comes first.
        ("malformed start", player_line("missing.mp3=abc#1"), "abc"),
        ("end after a second #", player_line("a.wav=100#200#300"), "200#300"),
        ("blank the joining added", player_line("a.mp3=100", "#200"), "100 "),
        ("quoted stretch inside an argument", player_line('"a b.mp3=1"x#2'), "1x"),
        ("empty start", player_line("a.mp3="), ""),
        ("tab kept inside quotes", player_line('"a.mp3=\t5#1"'), "\t5"),
        ("seventeen hexadecimal digits", player_line("a.mp3=$10000000000000000#1"),
         "$10000000000000000"),
        ("non-ASCII in the number", player_line("a.mp3=1\u00a0#2"), "1\u00a0"),
    ]

    def assert_one_box(self, report, texts):
        """`texts`: the texts the box may show."""
        self.assertFalse(report["timed_out"], report)
        self.assertEqual(report["exit_code"], 1, report)
        self.assertEqual(len(report["boxes"]), 1, report)
        box = report["boxes"][0]
        self.assertIn(box["text"], texts)
        self.assertEqual(box["buttons"], ["OK"])
        self.assertTrue(box["icon_shown"], report)
        self.assertFalse(report["window_visible"], report)

    def test_malformed_numbers(self):
        for name, line, number in self.CONVERSION_CASES:
            with self.subTest(name):
                self.assert_one_box(SESSION.run(line), {not_an_integer(number)})

    def test_box_has_the_error_icon_and_only_ok(self):
        # Which icon a box shows cannot be read from another process under
        # Wine; the style the player asked for can, from Wine's relay trace.
        report, calls = SESSION.run_traced(player_line("a.mp3=x#1"), "user32.MessageBoxW")
        self.assertEqual(report["exit_code"], 1, report)
        self.assertEqual(len(calls), 1, calls)
        style = int(calls[0].rsplit(",", 1)[1], 16)
        self.assertEqual(style & MB_ICONMASK, MB_ICONERROR, hex(style))
        self.assertEqual(style & MB_TYPEMASK, MB_OK, hex(style))
        self.assertIn(f'L"{CAPTION}"', calls[0])

    def test_files_no_device_opens_show_the_mci_text(self):
        # Which error a device reports for a damaged file is its own
        # matter; the box must show one of MCI's texts.
        mci_texts = SESSION.mci_error_texts()
        any_mci_text = set(mci_texts.values())
        for name, file_name, expected in [
                ("no device for the extension", "noise.xyz",
                 {mci_texts[MCIERR_EXTENSION_NOT_FOUND]}),
                ("not a wave file", "text.wav", any_mci_text),
                ("not an MP3 file", "text.mp3", any_mci_text),
                # The device must get to see the file: "not found" would
                # mean the name lost its letters on the way.
                ("not a wave file, Cyrillic name", CYRILLIC + ".wav",
                 any_mci_text - {mci_texts[MCIERR_FILE_NOT_FOUND]})]:
            with self.subTest(name):
                self.assert_one_box(SESSION.run(player_line(path(file_name))), expected)

    def test_a_locked_file_exists_though_no_device_can_open_it(self):
        # A quiet end would mean the existence test missed the file; the
        # open failing on the lock and saying so means it found it.
        any_mci_text = set(SESSION.mci_error_texts().values())
        report = SESSION.run(player_line(path("tone.wav")),
                             lock=os.path.join(FILES, "tone.wav"))
        self.assert_one_box(report, any_mci_text)


class HiddenMainWindowTest(unittest.TestCase):
    """Found by class and caption while the file plays; never visible,
    whatever the host asks for, and kept off the taskbar."""

    def test_never_shown(self):
        for show in [None, SW_SHOWNORMAL, SW_SHOWMAXIMIZED, SW_SHOW]:
            with self.subTest(show=show):
                report = SESSION.run(player_line(path("tone.wav")), show=show)
                self.assertEqual(report["exit_code"], 0, report)
                self.assertTrue(report["window_found"], report)
                self.assertFalse(report["window_visible"], report)
                self.assertTrue(report["window_toolwindow"], report)


if __name__ == "__main__":
    unittest.main()
