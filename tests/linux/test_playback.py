"""What the player plays, to the sample: whole files and segments of every
kind of file it is made for, recorded from a null sink's monitor and compared
with the file as libsndfile decodes it; and that the player ends with its
sound."""

import os
import unittest

from palvero_testkit.compare import last_sound
from palvero_testkit.decode import decode, Decoded
from palvero_testkit.fixtures import ENCODERS, encode, make_tone
from palvero_testkit.player import segment_argument
from palvero_testkit.player_case import PulseTestCase, ToneTestCase

# The segments every kind of file plays: (start ms, end ms, the first and
# end frame heard at each rate the files decode to). Opus decodes at 48 kHz,
# the others at the source's 44.1 kHz; an end frame of None is the file's end.
SEGMENTS = [
    # Inside the file: the seek must land on the exact frame.
    (250, 600, {44100: (11025, 26460), 48000: (12000, 28800)}),
    # From the very first frame.
    (0, 100, {44100: (0, 4410), 48000: (0, 4800)}),
    # An end beyond the file plays to its end.
    (700, 5000, {44100: (30870, None), 48000: (33600, None)}),
]


def segment_frames(segment, decoded):
    """The (first, end) frames of `segment` heard from the `decoded` file."""
    first, end = segment[2][decoded.rate]
    return first, decoded.frames if end is None else end


class EveryFormatPlaysExactly(PulseTestCase):
    def test_whole_files_and_segments(self):
        source = os.path.join(self.dir, "tone.wav")
        for kind in ENCODERS:
            path = encode(source, kind, self.dir)
            decoded = decode(path)
            cases = [([path], decoded.samples)]
            for segment in SEGMENTS:
                first, end = segment_frames(segment, decoded)
                cases.append(([segment_argument(path, segment[0], segment[1])],
                              decode(path, first, end).samples))
            for args, expected in cases:
                with self.subTest(kind=kind, args=os.path.basename(args[0])):
                    code, err, heard = self.play_and_record(
                        args, decoded.rate, decoded.channels)
                    self.assertEqual((code, err), (0, ""))
                    self.assertHeardExactly(heard, expected, decoded.channels)


class TheReferenceDecoder(ToneTestCase):
    """The reference the plays are compared with: libsndfile's decode as
    the test reads it. It starts no sound server, so that a failure here
    never reads as the player's."""

    def test_seeking_lands_on_the_exact_sample(self):
        # Guards the segment references: for these kinds a seek gives exactly
        # what decoding from the start gives. Opus is not among them: after a
        # seek its decoder warms up on a pre-roll and converges to within a
        # rounding step, not bit-exactly, so its segments are compared with a
        # seeking decode.
        for kind in ("wav", "flac", "ogg", "mp3-cbr", "mp3-vbr"):
            path = encode(self.tone_path, kind, self.dir)
            whole = decode(path)
            for segment in SEGMENTS:
                with self.subTest(kind=kind, start=segment[0]):
                    first, end = segment_frames(segment, whole)
                    self.assertEqual(decode(path, first, end).samples,
                                     whole.frame_slice(first, end))

    def test_lossless_files_decode_to_the_generated_samples(self):
        # Guards the reference itself: for WAV and FLAC libsndfile must give
        # back exactly what the test generated.
        for kind in ("wav", "flac"):
            with self.subTest(kind=kind):
                path = encode(self.tone_path, kind, self.dir)
                self.assertEqual(decode(path).samples, self.tone_samples)

    def test_mp3_decodes_gapless(self):
        # The encoder's delay and padding must not reach the listener: the
        # decoded MP3 is as long as what went into the encoder.
        frames = len(self.tone_samples) // 2
        for kind in ("mp3-cbr", "mp3-vbr"):
            with self.subTest(kind=kind):
                path = encode(self.tone_path, kind, self.dir)
                self.assertEqual(decode(path).frames, frames)


class SegmentEdges(PulseTestCase):
    """How the command line's positions become the frames heard."""

    def test_positions(self):
        rate, channels = 44100, 2
        tone = Decoded(self.tone_samples, rate, channels)
        whole = tone.samples
        nothing = tone.frame_slice(0, 0)
        cases = [
            # (suffix after the path, what must be heard)
            ("=0#0", whole),                         # end 0: no segment
            ("=50000000#0", whole),                  # start ignored without an end
            ("=0#15000", tone.frame_slice(0, 88)),   # 1.5 ms rounds to 2 ms
            ("=0#4999", nothing),                    # 0 ms to 0 ms
            ("=6000000#2500000", nothing),           # reversed
            ("=20000000#30000000", nothing),         # starts after the end
            ("=-5000000#1000000", nothing),          # negative start
            ("=$2625A0#$5B8D80", tone.frame_slice(11025, 26460)),  # hexadecimal
        ]
        for suffix, expected in cases:
            with self.subTest(suffix=suffix):
                code, err, heard = self.play_and_record([self.tone_path + suffix])
                self.assertEqual((code, err), (0, ""))
                self.assertHeardExactly(heard, expected, channels)

    def test_other_rates_and_channel_counts(self):
        # Six channels with no mask are 5.1 in WAVE's order: into a sink of
        # those positions they pass unmixed.
        five_one = "front-left,front-right,front-center,lfe,rear-left,rear-right"
        for rate, channels, channel_map in ((48000, 1, None), (22050, 2, None),
                                            (48000, 6, five_one)):
            with self.subTest(rate=rate, channels=channels):
                path = os.path.join(self.dir, f"tone-{rate}-{channels}.wav")
                expected = make_tone(path, 0.5, rate, channels)
                code, err, heard = self.play_and_record([path], rate, channels,
                                                        channel_map=channel_map)
                self.assertEqual((code, err), (0, ""))
                self.assertHeardExactly(heard, expected, channels)

    def test_paths_given_as_the_host_gives_them(self):
        spaced = os.path.join(self.dir, "a song ü.wav")
        os.symlink(self.tone_path, spaced)
        segment = self.tone_samples[11025 * 2:26460 * 2]  # 250 to 600 ms
        cases = [
            ("one argument", [spaced], self.tone_samples),
            ("split over arguments", spaced.split(" "), self.tone_samples),
            ("split segment", [spaced.rsplit(" ", 1)[0], spaced.rsplit(" ", 1)[1] + "=",
                               "2500000#6000000"], segment),
            ("relative", [os.path.relpath(spaced)], self.tone_samples),
        ]
        for name, args, expected in cases:
            with self.subTest(name):
                code, err, heard = self.play_and_record(args)
                self.assertEqual((code, err), (0, ""))
                self.assertHeardExactly(heard, expected, 2)


class PlaysEndWithTheirSound(PulseTestCase):
    """The player ends once its last sample has been played: not before
    (the sound would be cut, which the exact comparison sees) and not long
    after, as a player does that waits for something which never comes."""

    # Generous against a loaded machine and a monitor that hands over its
    # sound in pieces of tens of milliseconds; a player kept alive until a
    # timeout of its own is seconds late.
    ENDED_WITHIN = 1.0

    def test_whole_file_and_segment(self):
        for name, args, expected in self.whole_and_segment():
            with self.subTest(name):
                code, err, heard, ended_at = self.play_and_record_end(args)
                self.assertEqual((code, err), (0, ""))
                self.assertHeardExactly(heard, expected, 2)
                late = (ended_at - 1 - last_sound(heard, 2)) / 44100
                print(f"\n  {name}: ended {late * 1000:.0f} ms after its last sample was recorded")
                self.assertLess(late, self.ENDED_WITHIN)


if __name__ == "__main__":
    unittest.main()
