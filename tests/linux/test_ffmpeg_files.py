"""Files only FFmpeg reads (AAC in M4A and raw, raw AC-3, WMA in ASF, Opus in
WebM, the sound of a video), played into a null sink and compared with FFmpeg's own decode
of them; the errors for a video without sound; and playlists, which must
never make the player read the files they name."""

import os
import struct
import subprocess
import tempfile
import unittest

from palvero_testkit.compare import Comparison, first_sound
from palvero_testkit.ffmpeg_decode import ffmpeg_decode
from palvero_testkit.facts import report_line
from palvero_testkit.fixtures import encode
from palvero_testkit.on_demand import packages_owning_library
from palvero_testkit.player import (ffmpeg_library, fluidsynth_library, player_env,
                                     run_player, running_player, segment_argument,
                                     without_libraries)
from palvero_testkit.player_case import PulseTestCase
from palvero_testkit.processes import HANG_TIMEOUT, player_processes, process_maps
from palvero_testkit.recorder import Recorder

# (name, suffix, ffmpeg output options, segments compare exactly): the
# default AAC encoder's noise substitution draws from a random state that a
# seek cannot restore, so the fixture is made without it; Opus converges
# after its pre-roll to within rounding, not bit for bit.
KINDS = [
    ("aac-m4a", ".m4a", ["-c:a", "aac", "-aac_pns", "0", "-b:a", "128k"], True),
    ("aac-adts", ".aac", ["-c:a", "aac", "-aac_pns", "0", "-b:a", "128k"], True),
    ("ac3", ".ac3", ["-c:a", "ac3", "-b:a", "192k"], True),
    ("wma-asf", ".wma", ["-c:a", "wmav2", "-b:a", "128k"], True),
    ("opus-webm", ".webm", ["-c:a", "libopus", "-b:a", "96k"], False),
]
SEGMENTS = [(250, 600), (0, 100), (700, 5000)]
# Opus after a seek: well below one step of a 16-bit sample's worth of
# difference would show a wrong position at once (the tone moves by far more
# in one sample), yet allows for the decoder's convergence.
OPUS_TOLERANCE = 0.01


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", *args], check=True,
                   timeout=HANG_TIMEOUT)


def ffprobe_audio_codecs(path):
    """The codecs of the audio streams FFmpeg's own tool lists in `path`."""
    result = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a",
                             "-show_entries", "stream=codec_name", "-of", "csv=p=0", path],
                            capture_output=True, text=True, timeout=HANG_TIMEOUT)
    return result.stdout.split()


def cut_copy(source, path, end):
    """The first `end` bytes of `source`, at `path`."""
    with open(source, "rb") as f:
        data = f.read()
    with open(path, "wb") as out:
        out.write(data[:end])
    return path


def top_level_box(path, kind):
    """(offset, size) of the first MP4 box of this kind at the top level."""
    with open(path, "rb") as f:
        data = f.read()
    offset = 0
    while offset + 8 <= len(data):
        size, name = struct.unpack(">I4s", data[offset:offset + 8])
        if name == kind:
            return offset, size
        offset += size
    raise AssertionError(f"no {kind!r} box in {path}")


def compare_heard_closely(recording, expected, channels, tolerance):
    """As compare_heard, but each sample may differ by `tolerance`."""
    heard_at = first_sound(recording, channels)
    expected_at = first_sound(expected, channels)
    if heard_at is None or expected_at is None:
        return Comparison(False, "nothing was heard")
    offset = (heard_at - expected_at) * channels
    got = recording[offset:offset + len(expected)]
    if offset < 0 or len(got) < len(expected):
        return Comparison(False, "heard too early or too short")
    worst = max(abs(a - b) for a, b in zip(got, expected))
    if worst > tolerance:
        return Comparison(False, f"differs by up to {worst}")
    extra = first_sound(recording[offset + len(expected):], channels)
    if extra is not None:
        return Comparison(False, f"sound after the end, from frame {extra} after it")
    return Comparison(True, f"within {worst}")


class FfmpegFilesPlay(PulseTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.files = {}
        for name, suffix, options, exact in KINDS:
            path = os.path.join(cls.dir, name + suffix)
            ffmpeg("-i", cls.tone_path, *options, path)
            cls.files[name] = (path, exact)
        # A video with the tone as its sound, and one without any sound.
        cls.video_with_sound = os.path.join(cls.dir, "video-with-sound.mp4")
        ffmpeg("-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-i", cls.tone_path,
               "-shortest", "-c:v", "mpeg4", "-c:a", "aac", "-aac_pns", "0",
               cls.video_with_sound)
        cls.files["video-with-sound"] = (cls.video_with_sound, True)
        cls.silent_video = os.path.join(cls.dir, "silent-video.mp4")
        ffmpeg("-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-t", "1", "-c:v", "mpeg4",
               cls.silent_video)

    def play(self, args, decoded):
        code, err, heard = self.play_and_record(args, decoded.rate, decoded.channels)
        self.assertEqual((code, err), (0, ""))
        return heard

    def test_whole_files_and_segments(self):
        for name, (path, exact) in self.files.items():
            whole = ffmpeg_decode(path)
            with self.subTest(name, segment="whole"):
                self.assertHeardExactly(self.play([path], whole), whole.samples, whole.channels)
            for start, end in SEGMENTS:
                first = start * whole.rate // 1000
                last = min(end * whole.rate // 1000, whole.frames)
                expected = whole.frame_slice(first, last)
                with self.subTest(name, segment=(start, end)):
                    heard = self.play([segment_argument(path, start, end)], whole)
                    if exact:
                        self.assertHeardExactly(heard, expected, whole.channels)
                    else:
                        comparison = compare_heard_closely(heard, expected, whole.channels,
                                                           OPUS_TOLERANCE)
                        self.assertTrue(comparison, comparison.detail)

    def test_mp4_plays_exactly_what_went_into_the_encoder(self):
        # Priming and padding stay out: as long as the tone, no longer.
        for name in ("aac-m4a", "video-with-sound"):
            with self.subTest(name):
                self.assertEqual(ffmpeg_decode(self.files[name][0]).frames,
                                 len(self.tone_samples) // 2)

    def test_video_without_sound_is_reported(self):
        env = player_env(self.pulse.client_env())
        self.assertEqual(run_player([self.silent_video], env),
                         (1, "", "Palvero MP3 Player: The file holds no audio stream.\n"))

    def test_recognised_files_that_cannot_play_say_what_is_wrong(self):
        # FFmpeg knows these containers (its own tool lists their audio
        # streams), so they are no unknown format; the report names the
        # container and what is wrong with it.
        wma = self.files["wma-asf"][0]
        with open(wma, "rb") as f:
            asf_header_bytes = struct.unpack("<Q", f.read(24)[16:24])[0]
        faststart = os.path.join(self.dir, "faststart.m4a")
        ffmpeg("-i", self.tone_path, "-c:a", "aac", "-movflags", "+faststart", faststart)
        mdat_offset, _ = top_level_box(faststart, b"mdat")
        m4a = self.files["aac-m4a"][0]
        moov_offset, _ = top_level_box(m4a, b"moov")
        no_sound = "holds no sound that can be decoded."
        cases = [
            # (name, path, audio streams ffprobe lists, the report's text)
            ("WMA whose header has no data packets",
             cut_copy(wma, os.path.join(self.dir, "header-only.wma"), asf_header_bytes + 50),
             ["wmav2"], f"The ASF file {no_sound}"),
            ("M4A cut where its audio begins",
             cut_copy(faststart, os.path.join(self.dir, "no-audio-data.m4a"), mdat_offset + 8),
             ["aac"], f"The MP4 file {no_sound}"),
            ("M4A cut before its index of the audio",
             cut_copy(m4a, os.path.join(self.dir, "no-index.m4a"), moov_offset),
             [], "The MP4 file is damaged."),
        ]
        env = player_env(self.pulse.client_env())
        for name, path, streams, shown in cases:
            with self.subTest(name):
                self.assertEqual(ffprobe_audio_codecs(path), streams)
                self.assertEqual(run_player([path], env), (1, "", report_line(shown)))

    def test_libraries_load_only_for_the_files_that_need_them(self):
        # Mapped while the sound plays, or not, in any of the player's
        # processes (the decoding is its child's): a WAV, MP3 or FLAC play
        # must not pay for FFmpeg or FluidSynth; an M4A play loads FFmpeg only.
        cases = [(self.tone_path, set()),
                 (encode(self.tone_path, "mp3-cbr", self.dir), set()),
                 (encode(self.tone_path, "flac", self.dir), set()),
                 (self.files["aac-m4a"][0], {ffmpeg_library()})]
        sink = self.pulse.null_sink(44100, 2)
        for path, expected in cases:
            with self.subTest(os.path.basename(path)):
                recording = os.path.join(self.dir, "maps.raw")
                with Recorder(self.pulse, sink, recording) as recorder, \
                        running_player([path], player_env(self.pulse.client_env(sink))) as player:
                    recorder.wait_for_sound()
                    mapped = "".join(process_maps(pid) for pid in player_processes(player.pid))
                    player.wait(HANG_TIMEOUT)
                self.assertEqual({soname for soname in (ffmpeg_library(), fluidsynth_library())
                                  if soname in mapped}, expected)

    def test_without_ffmpeg_the_file_is_not_recognised(self):
        # FFmpeg is only recommended: where it is missing, the files only it
        # reads are refused with the package that would read them, and the
        # rest still plays.
        no_ffmpeg = without_libraries(tempfile.mkdtemp(dir=self.dir), ffmpeg_library())
        env = dict(player_env(self.pulse.client_env()), **no_ffmpeg)
        package, = packages_owning_library(ffmpeg_library())
        self.assertEqual(run_player([self.files["aac-m4a"][0]], env),
                         (1, "", "Palvero MP3 Player: Format not recognised (other formats "
                                 f"need FFmpeg: the package {package} is not installed).\n"))
        code, err, heard = self.play_and_record([self.tone_path], env_extra=no_ffmpeg)
        self.assertEqual((code, err), (0, ""))
        self.assertHeardExactly(heard, self.tone_samples, 2)

    def test_playlists_never_lead_to_the_files_they_name(self):
        # Given these paths, FFmpeg's own tool plays the tone from the file
        # each names; the player must neither play it nor read it.
        m4a = self.files["aac-m4a"][0]
        playlists = {
            "ffconcat.txt": f"ffconcat version 1.0\nfile '{os.path.basename(m4a)}'\n",
            "playlist.m3u8": ("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n"
                              f"#EXTINF:1.0,\n{m4a}\n#EXT-X-ENDLIST\n"),
            "manifest.sdp": ("v=0\no=- 0 0 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\n"
                             "t=0 0\nm=audio 5004 RTP/AVP 97\na=rtpmap:97 MPEG4-GENERIC/44100/2\n"),
        }
        for name, text in playlists.items():
            path = os.path.join(self.dir, name)
            with open(path, "w") as out:
                out.write(text)
            with self.subTest(name):
                code, err, heard = self.play_and_record([path])
                self.assertEqual((code, err), (1, "Palvero MP3 Player: Format not recognised.\n"))
                self.assertIsNone(first_sound(heard, 2))


if __name__ == "__main__":
    unittest.main()
