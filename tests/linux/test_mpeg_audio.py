"""MPEG audio of every layer and version through the player, to its last
sample: whole files and segments, heard from the null sink and compared
with mpg123's own decode (see mpeg_fixtures), and nothing on standard
error on any play that succeeds."""

import os
import unittest

from palvero_testkit import mpeg_fixtures as make
from palvero_testkit.facts import report_line
from palvero_testkit.player import player_env, run_player
from palvero_testkit.player import segment_argument
from palvero_testkit.player_case import PulseTestCase

# A seek makes libmpg123 restart its synthesis filter at another point of
# its ring buffer, which sums the same products in another order: after a
# seek the samples are those of the whole decode to within float rounding
# (measured up to 1.8e-7), never exactly. A sample off by one frame, or
# decoded without its bit reservoir, is off by far more.
SEEK_ROUNDING = 1e-6

# (start ms, end ms) of the segments every file plays.
SEGMENTS = [
    (250, 600),   # inside the file
    (0, 100),     # from the very first frame
    (700, 5000),  # an end beyond the file plays to its end
]


def header_bytes(path, count=200):
    return make.read_bytes(path)[:count]


class MpegAudio(PulseTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        d = cls.dir
        vbr = make.encoded(d, "vbr.mp3", 2.0, 44100, 2, "-V", "4")
        cbr = make.encoded(d, "cbr.mp3", 1.0, 44100, 2, "-b", "128")
        cls.fixtures = {
            # The row that used to play short: libsndfile took the length
            # from the first frame's bit rate.
            "MPEG-2 22.05 kHz mono VBR, no Xing header":
                make.encoded(d, "vbr-22050-mono.mp3", 3.1, 22050, 1, "-t", "-V", "6"),
            "MPEG-1 VBR": vbr,
            "MPEG-1 VBR, Xing header claims half the frames":
                make.with_lying_xing(vbr, "lying-short.mp3", 0.5),
            "MPEG-1 VBR, Xing header claims twice the frames":
                make.with_lying_xing(vbr, "lying-long.mp3", 2.0),
            "MPEG-2.5 8 kHz": make.encoded(d, "mpeg25-8000.mp3", 1.0, 8000, 1, "-b", "8"),
            "free format": make.encoded(d, "free-format.mp3", 1.0, 44100, 2,
                                        "--freeformat", "-b", "320"),
            "MPEG-1 Layer II": make.twolame(d, "layer2.mp2", 1.0, 48000, 2, 192),
            "MPEG-1 Layer II, one frame": make.one_frame_layer2(d),
            "MPEG-1 Layer I stereo": make.layer1(d, channels=2),
            "MPEG-1 Layer I mono": make.layer1(d, channels=1),
            "odd ID3 frames in front": make.with_odd_id3_tag(cbr, "odd-id3.mp3"),
            "a stream at another rate stitched on": make.stitched(d),
        }

    def play(self, args, fixture):
        code, err, heard = self.play_and_record(args, fixture.rate, fixture.channels)
        self.assertEqual((code, err), (0, ""))
        return heard

    def test_fixtures_are_what_they_claim(self):
        # Guards the fixtures: each holds the oddity its name promises.
        f = self.fixtures
        no_xing = header_bytes(f["MPEG-2 22.05 kHz mono VBR, no Xing header"].path)
        self.assertFalse(any(tag in no_xing for tag in (b"Xing", b"Info", b"VBRI")))
        self.assertEqual(no_xing[1] & 0x18, 0x10)  # MPEG-2
        self.assertEqual(header_bytes(f["MPEG-2.5 8 kHz"].path)[1] & 0x18, 0x00)
        self.assertEqual(header_bytes(f["free format"].path)[2] >> 4, 0)
        self.assertEqual(header_bytes(f["MPEG-1 Layer II"].path)[1] & 0x06, 0x04)
        self.assertEqual(header_bytes(f["MPEG-1 Layer I stereo"].path)[1] & 0x06, 0x06)
        self.assertEqual(f["MPEG-1 Layer II, one frame"].reference.frames, 1152)
        self.assertGreater(os.path.getsize(f["a stream at another rate stitched on"].path),
                           os.path.getsize(os.path.join(self.dir, "first-part.mp3")))
        self.assertEqual(os.path.getsize(f["MPEG-1 Layer II, one frame"].path),
                         make.first_layer2_frame_bytes(
                             header_bytes(f["MPEG-1 Layer II, one frame"].path)))
        # The lying headers do lie, and mpg123 itself is misled by them.
        truth = f["MPEG-1 VBR"]
        for name in ("MPEG-1 VBR, Xing header claims half the frames",
                     "MPEG-1 VBR, Xing header claims twice the frames"):
            lying = f[name].path
            self.assertNotEqual(header_bytes(lying), header_bytes(truth.path))
            self.assertNotEqual(make.mpg123_decode(lying, truth.rate, truth.channels).samples,
                                truth.reference.samples)

    def test_whole_files(self):
        for name, fixture in self.fixtures.items():
            with self.subTest(name):
                heard = self.play([fixture.path], fixture)
                self.assertHeardExactly(heard, fixture.reference.samples, fixture.channels)

    def test_segments(self):
        for name in ("MPEG-2 22.05 kHz mono VBR, no Xing header",
                     "MPEG-1 VBR, Xing header claims half the frames",
                     "MPEG-2.5 8 kHz", "free format", "MPEG-1 Layer II",
                     "MPEG-1 Layer I stereo"):
            fixture = self.fixtures[name]
            ref = fixture.reference
            for start, end in SEGMENTS:
                with self.subTest(name, start=start, end=end):
                    first = start * ref.rate // 1000
                    last = min(end * ref.rate // 1000, ref.frames)
                    heard = self.play([segment_argument(fixture.path, start, end)],
                                      fixture)
                    self.assertHeardClosely(heard, ref.frame_slice(first, last),
                                            fixture.channels, SEEK_ROUNDING)

    def test_segments_deep_into_long_files(self):
        # Far into a file the player finds the frame by walking the frame
        # headers itself and hands libmpg123 every 64th offset: a frame
        # counted differently there would play the wrong samples.
        long_files = {
            "MPEG-1 VBR with its Info frame":
                make.encoded(self.dir, "long-vbr.mp3", 40.0, 44100, 2, "-V", "4"),
            "MPEG-2 22.05 kHz mono, no Info frame, behind odd ID3 frames":
                make.with_odd_id3_tag(
                    make.encoded(self.dir, "long-lsf.mp3", 40.0, 22050, 1, "-t", "-V", "6"),
                    "long-lsf-id3.mp3"),
        }
        for name, fixture in long_files.items():
            ref = fixture.reference
            for start in (9871, 25013, 39500):
                with self.subTest(name, start=start):
                    first = start * ref.rate // 1000
                    last = min((start + 400) * ref.rate // 1000, ref.frames)
                    heard = self.play([segment_argument(fixture.path, start, start + 400)],
                                      fixture)
                    self.assertHeardClosely(heard, ref.frame_slice(first, last),
                                            fixture.channels, SEEK_ROUNDING)

    def test_segments_starting_where_the_bit_reservoir_reaches_back(self):
        # A low-rate stream borrows main data from the frames before; a
        # segment starting in such a frame must sound as in the whole file
        # (and libmpg123 must not complain about the missing reservoir).
        fixture = make.encoded(self.dir, "reservoir.mp3", 3.0, 22050, 1, "-t", "-V", "9")
        ref = fixture.reference
        data = make.read_bytes(fixture.path)
        deepest = sorted(make.reservoir_reaches(data, 0), key=lambda r: -r[1])[:3]
        self.assertTrue(deepest and all(reach > 0 for _, reach in deepest))
        for frame, reach in deepest:
            start = -(-frame * 576 * 1000 // ref.rate)  # the first whole ms in that frame
            with self.subTest(frame=frame, reach=reach, start=start):
                first = start * ref.rate // 1000
                last = min((start + 400) * ref.rate // 1000, ref.frames)
                heard = self.play([segment_argument(fixture.path, start, start + 400)],
                                  fixture)
                self.assertHeardClosely(heard, ref.frame_slice(first, last), fixture.channels,
                                        SEEK_ROUNDING)

    def test_whatever_follows_the_last_whole_frame(self):
        # Real files end in stray bytes, cut frames and tags: each plays the
        # whole frames it has and ends as a clean file does. libmpg123 checks
        # a first frame against the header of the next one, so the fewer the
        # frames, the harder the ending. Layer II at 224 kbit/s, 48 kHz
        # stereo, as a one-frame file from a Debian package is; an MP3 for
        # its padding, cut only at the end the encoder wrote.
        layer2 = make.twolame(self.dir, "endings.mp2", 1.0, 48000, 2, 224)
        mp3 = make.encoded(self.dir, "endings.mp3", 1.0, 44100, 2, "-b", "128")
        cases = [(f"Layer II, {frames} frame{'s' if frames > 1 else ''}", ending,
                  lambda frames=frames, ending=ending:
                      make.layer2_ending(self.dir, layer2, frames, ending))
                 for frames in (1, 2, 30) for ending in make.STREAM_ENDINGS]
        cases += [("MP3", ending, lambda ending=ending: make.mp3_ending(self.dir, mp3, ending))
                  for ending in make.STREAM_ENDINGS]
        for stream, ending, make_fixture in cases:
            with self.subTest(stream, ending=ending):
                fixture = make_fixture()
                heard = self.play([fixture.path], fixture)
                self.assertHeardExactly(heard, fixture.reference.samples, fixture.channels)

    def test_a_file_that_only_starts_like_mpeg_audio_is_reported(self):
        # One valid frame header, then nothing a decoder can use: the report
        # says so in words (not libmpg123's "Error reading the stream. (code
        # 18)"), and it is the only line on standard error (no decoder
        # prints its own notes on the way).
        path = os.path.join(self.dir, "not-really.mp3")
        with open(path, "wb") as f:
            f.write(b"\xff\xfb\x90\x00" + bytes(range(256)) * 20)
        env = player_env(self.pulse.client_env(self.pulse.null_sink(44100, 2)))
        code, out, err = run_player([path], env)
        self.assertEqual((code, out, err), (1, "", report_line("The MPEG audio stream is damaged.")))

    def test_streams_too_short_to_open_play_the_silence_they_decode_to(self):
        # libmpg123 will not open them (the report was "Error reading the
        # stream. (code 18)"); mpg123 decodes them to nothing, and the play
        # is that silence, ending with 0.
        def bad_flags(tag, count_at):
            tag[count_at - 4:count_at] = b"\xff\xff\xff\xff"

        def count_of_zero(tag, count_at):
            tag[count_at:count_at + 4] = bytes(4)
        cases = [
            ("a VBR tag frame alone", "tag-alone.mp3", lambda tag, at: None, 0),
            ("a VBR tag whose flags are damaged", "bad-flags.mp3", bad_flags, 0),
            ("a VBR tag that counts no frames", "zero-count.mp3", count_of_zero, 0),
            ("a damaged VBR tag and half a frame", "bad-flags-half.mp3", bad_flags, 300),
        ]
        for name, file_name, damage, follower_bytes in cases:
            with self.subTest(name):
                fixture = make.vbr_tag_frames(self.dir, file_name, damage, follower_bytes)
                self.assertEqual(fixture.reference.frames, 0)
                heard = self.play([fixture.path], fixture)
                self.assertHeardExactly(heard, fixture.reference.samples, fixture.channels)

    def test_streams_that_change_or_hide_play_whole(self):
        # Each plays to its last frame and sounds as mpg123 (or FFmpeg, for
        # AAC) decodes it: a change of channel mode, real or from a damaged
        # header, never ends the play (it ended at the first change), and
        # junk in front of a stream never sounds, whatever FFmpeg guesses of
        # it (zeros and a partial frame went to FFmpeg, 562 samples early; a
        # pattern FFmpeg took for AMR frames played as noise).
        d = self.dir
        stereo_first = make.channel_modes(d, "stereo-mono-stereo.mp3", ["stereo", "mono", "stereo"])
        mp3 = make.encoded(d, "hidden.mp3", 1.0, 44100, 2, "-b", "128")
        cases = [
            ("stereo, mono and stereo frames in one stream", lambda: stereo_first),
            ("mono, then stereo frames",
             lambda: make.channel_modes(d, "mono-stereo.mp3", ["mono", "stereo"])),
            ("a stereo stream with a frame whose damaged header reads as mono",
             lambda: make.with_mono_header_midway(stereo_first, "damaged-mode.mp3")),
            ("zeros and a partial frame before the first header",
             lambda: make.zeros_and_a_partial_frame(mp3)),
            ("100 KB of a regular 4-byte pattern before an MP3",
             lambda: make.behind_a_regular_pattern(mp3)),
            # Through FFmpeg, from the first frame our own scan found: it
            # was refused as not recognised.
            ("short raw AAC (ADTS) behind 300 junk bytes", lambda: make.short_adts_behind_junk(d)),
        ]
        for name, make_fixture in cases:
            with self.subTest(name):
                fixture = make_fixture()
                heard = self.play([fixture.path], fixture)
                self.assertHeardExactly(heard, fixture.reference.samples, fixture.channels)

    def test_segment_after_the_end_of_a_stream_of_unknown_length(self):
        fixture = self.fixtures["MPEG-2 22.05 kHz mono VBR, no Xing header"]
        heard = self.play([segment_argument(fixture.path, 5000, 6000)], fixture)
        self.assertHeardExactly(heard, fixture.reference.frame_slice(0, 0), fixture.channels)


if __name__ == "__main__":
    unittest.main()
