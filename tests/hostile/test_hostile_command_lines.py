"""Hostile command lines: every malformed number form and its well-formed
neighbours, and paths built to be misread (blanks, quotes, "#", a leading
"-", shell syntax, line breaks, bytes that are not UTF-8, 4,000 characters,
more than ten arguments). A number that is not one is reported; a path is
only ever opened as a file, exactly as given."""

import contextlib
import os
import unittest

from palvero_testkit.facts import not_an_integer
from hostile_case import HostileCase

CHANNELS = 2


@contextlib.contextmanager
def working_directory(path):
    previous = os.getcwd()
    os.chdir(path)
    try:
        yield
    finally:
        os.chdir(previous)


class MalformedNumbers(HostileCase):
    def test_every_malformed_form_is_reported_with_its_text(self):
        t = self.tone_path
        cases = [
            # (arguments, the text the report quotes)
            ([f"{t}=#50000000"], ""),
            ([f"{t}=100"], ""),
            ([f"{t}="], ""),
            ([f"{t}=100#200#300"], "200#300"),
            ([f"{t}=1=2#3"], "1=2"),
            ([f"{t}=100", "#200"], "100 "),
            ([f"{t}=5 #1"], "5 "),
            ([f"{t}=abc#1"], "abc"),
            ([f"{t}=0#9223372036854775808"], "9223372036854775808"),
            ([f"{t}=-9223372036854775809#1"], "-9223372036854775809"),
            ([f"{t}=$10000000000000000#1"], "$10000000000000000"),
            ([f"{t}=$#1"], "$"),
            ([f"{t}=0x#1"], "0x"),
            ([f"{t}=x#1"], "x"),
            ([f"{t}=1e3#1"], "1e3"),
            ([f"{t}=-", "5#1"], "- 5"),
            ([f"{t}=+-5#1"], "+-5"),
            ([f"{t}=\t5#1"], "\t5"),
            ([f"{t}=0#0x"], "0x"),
            ([f"{t}=0#--1"], "--1"),
            ([f"{t}=0#$-1"], "$-1"),
            ([f"{t}=0#1.5"], "1.5"),
            ([f"{t}=0#0x1G"], "0x1G"),
            ([f"{t}=0#\uff11"], "\uff11"),  # a full-width digit one
            ([f"{t}=0#1\u00a0"], "1\u00a0"),  # a no-break space is not trimmed
            (["a=b.mp3"], ""),
            (["missing.mp3=abc#1"], "abc"),
        ]
        for args, quoted in cases:
            with self.subTest(args=args):
                self.assertReported(self.run_to_end(args), not_an_integer(quoted))

    def test_bytes_that_are_not_utf8_are_quoted_as_they_are(self):
        outcome = self.run_to_end([os.fsencode(self.tone_path) + b"=\xff\xfe#1"])
        self.assertReported(outcome, not_an_integer("\ufffd\ufffd"))

    def test_well_formed_neighbours_play_their_segment(self):
        t = self.tone_path  # 1 s at 44.1 kHz: frames 0 to 44100
        cases = [
            # (arguments, first and end frame heard)
            ([f"{t}=+0#$2710"], (0, 44)),                    # to 1 ms
            ([f"{t}=   0#x4C4B40"], (0, 22050)),             # to 500 ms
            ([f"{t}=", "0#5000000"], (0, 22050)),            # to 500 ms
            ([f"{t}=0#00000000000000000000000000002500000"], (0, 11025)),  # to 250 ms
            ([f"{t}=0#1\t"], (0, 0)),                        # to 0 ms: nothing
            ([f"{t}=$0000000000000000000000#-1"], (0, 44100)),  # no end: all
            ([f"{t}=2500000#0"], (0, 44100)),                 # no end: all
            ([f"{t}=-5000000#2500000"], (0, 0)),              # from before the start: nothing
            ([f"{t}=5000000#2500000"], (22050, 22050)),       # reversed: nothing
            # 2^63 - 1 ticks wrap to 1,566,804,070 ms, past the end.
            ([f"{t}=0#$7FFFFFFFFFFFFFFF"], (0, 44100)),
            # The start wraps to 1 tick (0 ms); 10,000,000 ms is past the end.
            ([f"{t}=-$FFFFFFFFFFFFFFFF#100000000000"], (0, 44100)),
            # From -1,566,804,070 ms (before the start): nothing.
            ([f"{t}=-9223372036854775808#9223372036854775807"], (0, 0)),
        ]
        for args, (first, end) in cases:
            with self.subTest(args=args):
                code, err, heard = self.play_and_record(args)
                self.assertEqual((code, err), (0, ""))
                self.assertHeardExactly(heard, self.tone_samples[first * CHANNELS:
                                                                 end * CHANNELS], CHANNELS)


class HostilePaths(HostileCase):
    TONE_SECONDS = 0.2

    def place(self, name):
        """The tone under `name` (str or bytes) inside the scratch folder."""
        path = os.path.join(os.fsencode(self.dir), os.fsencode(name))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if not os.path.exists(path):
            os.link(self.tone_path, path)
        return path

    def test_paths_open_as_files_exactly_as_given(self):
        long_name = "/".join(["d" * 200] * 19) + "/" + "s" * 160 + ".wav"
        cases = [
            # (name, file placed in the scratch folder, arguments, relative to it)
            ("blanks", "my  song .wav", ["my  song .wav"]),
            ("blanks split over arguments", "my song.wav", ["my", "song.wav"]),
            ("double quotes", 'he said "hi".wav', ['he said "hi".wav']),
            ("single quotes", "it's.wav", ["it's.wav"]),
            ("hash", "a#b#.wav", ["a#b#.wav"]),
            ("leading dash", "-h", ["-h"]),
            ("looks like an option", "--help", ["--help"]),
            ("only a dash", "-", ["-"]),
            ("command substitution", "$(touch pwned).wav", ["$(touch pwned).wav"]),
            ("backticks", "`touch pwned`.wav", ["`touch pwned`.wav"]),
            ("shell operators", "a;b|c&d>e<f*?[x].wav", ["a;b|c&d>e<f*?[x].wav"]),
            ("tilde", "~", ["~"]),
            ("line breaks", "one\ntwo\r.wav", ["one\ntwo\r.wav"]),
            ("not UTF-8", b"\xff\xfe\x80.wav", [b"\xff\xfe\x80.wav"]),
            ("looks like a URL", "http:/host/x.wav", ["http://host/x.wav"]),
            ("4,000 characters", long_name, [long_name]),
            ("more than ten arguments", "a b c d e f g h i j.wav",
             ["a", "b", "c", "d", "e", "f", "g", "h", "i", "j.wav", "=abc#1", "k"]),
        ]
        self.assertGreater(len(os.path.join(self.dir, long_name)), 4000)
        with working_directory(self.dir):
            for name, placed, args in cases:
                with self.subTest(name):
                    self.place(placed)
                    code, err, heard = self.play_and_record(args)
                    self.assertEqual((code, err), (0, ""))
                    self.assertHeardExactly(heard, self.tone_samples, CHANNELS)
            self.assertFalse(os.path.exists("pwned"), "a path was run as a command")

    def test_names_that_are_no_file_end_quietly(self):
        cases = [
            ["http://localhost/song.mp3"],
            ["file:///dev/zero"],
            ["$(touch pwned)"],
            ["-"],
            ["--version"],
            ["*.wav"],
            ["\n"],
        ]
        empty = os.path.join(self.dir, "empty")
        os.makedirs(empty, exist_ok=True)
        with working_directory(empty):
            for args in cases:
                with self.subTest(args=args):
                    self.assertQuietEnd(self.run_to_end(args))
            self.assertFalse(os.path.exists("pwned"), "a path was run as a command")


if __name__ == "__main__":
    unittest.main()
