"""MIDI files played through FluidSynth: compared with what FluidSynth's own
command-line renderer makes of the same file with the same sound font, rate
and gain; the end of a play where the last note has died away; segments on
the asked millisecond; the report when no sound font is installed."""

import os
import shutil
import subprocess
import tempfile
import unittest

from palvero_testkit import midi_file
from palvero_testkit.compare import first_sound, last_sound
from palvero_testkit.on_demand import packages_owning_library
from palvero_testkit.player import (PLAYER, fluidsynth_library, player_env, run_player,
                                     segment_argument, without_libraries)
from palvero_testkit.player_case import PulseTestCase
from palvero_testkit.processes import HANG_TIMEOUT
from palvero_testkit.recorder import read_f32

RATE, CHANNELS = 44100, 2
# Where Debian puts General MIDI sound fonts, in the order the player looks.
SOUND_FONTS = ["/usr/share/sounds/sf2/default-GM.sf2", "/usr/share/sounds/sf2/FluidR3_GM.sf2",
               "/usr/share/sounds/sf2/TimGM6mb.sf2", "/usr/share/sounds/sf3/default-GM.sf3"]
# FluidSynth's default gain, which the player keeps.
GAIN = "0.2"
# "Died away": below -80 dBFS for a tenth of a second.
SILENCE, QUIET_FRAMES = 1e-4, RATE // 10
CAPTION = "Palvero MP3 Player"


def sound_font():
    return next((path for path in SOUND_FONTS if os.path.isfile(path)), None)


def render_reference(midi_path, directory):
    """FluidSynth's command-line renderer's float output for the file. It
    renders until its player reports the end (seconds after the sound has
    died away), so the player's whole play is a prefix of it."""
    raw = os.path.join(directory, os.path.basename(midi_path) + ".raw")
    subprocess.run(["fluidsynth", "-n", "-i", "-q", "-F", raw, "-T", "raw", "-O", "float",
                    "-r", str(RATE), "-g", GAIN, sound_font(), midi_path],
                   check=True, stdout=subprocess.DEVNULL, env={"HOME": directory,
                                                             "PATH": os.environ["PATH"]},
                   timeout=HANG_TIMEOUT)
    return read_f32(raw)


def heard_frames(recording):
    first, last = first_sound(recording, CHANNELS), last_sound(recording, CHANNELS)
    return 0 if first is None else last - first + 1


@unittest.skipUnless(sound_font() and shutil.which("fluidsynth"),
                     "needs fluid-soundfont-gm and fluidsynth (scripts/install-deps test)")
class MidiFilesPlay(PulseTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.files = {}
        for midi_format in (0, 1):
            path = os.path.join(cls.dir, f"format{midi_format}.mid")
            midi_file.write(path, midi_format)
            cls.files[f"format {midi_format}"] = path
        rmid = os.path.join(cls.dir, "wrapped.rmi")
        midi_file.write_rmid(rmid, cls.files["format 0"])
        cls.files["RIFF RMID"] = rmid
        cls.reference = render_reference(cls.files["format 0"], cls.dir)

    def play(self, args):
        code, err, heard = self.play_and_record(args, RATE, CHANNELS)
        self.assertEqual((code, err), (0, ""))
        return heard

    def test_reference_is_the_same_music_in_every_form(self):
        # Guards the reference: FluidSynth's renderer hears the format 1
        # file as the format 0 one.
        self.assertEqual(render_reference(self.files["format 1"], self.dir), self.reference)

    def test_whole_play_ends_when_the_last_note_has_died_away(self):
        last_note_off = int(midi_file.LAST_NOTE_OFF_SECONDS * RATE)
        for name, path in self.files.items():
            with self.subTest(name):
                heard = self.play([path])
                length = heard_frames(heard)
                self.assertHeardExactly(heard, self.reference[:length * CHANNELS], CHANNELS)
                # Not cut at the last event: the release sounds on after it...
                self.assertGreater(length, last_note_off + QUIET_FRAMES)
                release = self.reference[last_note_off * CHANNELS:length * CHANNELS]
                self.assertGreater(max(map(abs, release[:RATE * CHANNELS // 10])), 0.001)
                # ...and the play ends once it has stayed below hearing.
                tail = self.reference[(length - QUIET_FRAMES) * CHANNELS:length * CHANNELS]
                self.assertLess(max(map(abs, tail)), SILENCE)
                self.assertGreater(max(map(abs, self.reference[
                    (length - 2 * QUIET_FRAMES) * CHANNELS:length * CHANNELS])), SILENCE / 10)

    def test_segments_start_and_end_on_the_millisecond(self):
        whole = heard_frames(self.play([self.files["format 1"]]))
        for start, end in ((1000, 3000), (0, 500), (2500, 60000)):
            first, last = start * RATE // 1000, min(end * RATE // 1000, whole)
            with self.subTest(start=start, end=end):
                heard = self.play([segment_argument(self.files["format 1"], start, end)])
                self.assertHeardExactly(heard, self.reference[first * CHANNELS:last * CHANNELS],
                                        CHANNELS)


class MidiErrors(PulseTestCase):
    def setUp(self):
        self.env = player_env(self.pulse.client_env())
        self.midi = os.path.join(self.dir, "tune.mid")
        midi_file.write(self.midi, 0)

    def test_damaged_file_is_reported(self):
        damaged = os.path.join(self.dir, "damaged.mid")
        with open(damaged, "wb") as out:
            out.write(b"MThd\0\0\0\6\0\7\0\0\1\xe0")  # format 7, no tracks
        self.assertEqual(run_player([damaged], self.env),
                         (1, "", f"{CAPTION}: The MIDI file is damaged.\n"))

    def test_missing_fluidsynth_is_reported(self):
        env = dict(self.env, **without_libraries(tempfile.mkdtemp(dir=self.dir),
                                                 fluidsynth_library()))
        package, = packages_owning_library(fluidsynth_library())
        self.assertEqual(run_player([self.midi], env),
                         (1, "", f"{CAPTION}: MIDI files need FluidSynth "
                                 f"(the package {package} is not installed).\n"))

    @unittest.skipUnless(shutil.which("unshare") and os.geteuid() == 0,
                         "hiding the sound fonts needs a private mount namespace (root)")
    def test_missing_sound_font_is_reported(self):
        # The sound fonts are hidden from this one process by an empty
        # folder mounted over theirs in a mount namespace of its own.
        empty = tempfile.mkdtemp(dir=self.dir)
        hide_and_run = 'mount --bind "$0" /usr/share/sounds && exec "$@"'
        result = subprocess.run(
            ["unshare", "--mount", "sh", "-c", hide_and_run, empty, PLAYER, self.midi],
            env=self.env, capture_output=True, text=True, timeout=HANG_TIMEOUT)
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (1, "", f"{CAPTION}: No General MIDI sound font is installed "
                                 "(the package fluid-soundfont-gm provides one).\n"))


if __name__ == "__main__":
    unittest.main()
