"""What the Windows program plays under Wine, recorded from the null sink's
monitor: WAV plays must be heard sample for sample, MP3 plays at the right
place in the file; plays with nothing to play, and a close request in the
middle of a play, end the process with 0; a play that fails on the way
ends it by itself with 1."""

import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

import heard
from palvero_testkit import wine_session
from palvero_testkit.compare import first_sound
from palvero_testkit.facts import CAPTION
from palvero_testkit.fixtures import make_tone
from palvero_testkit.recorder import read_f32
from palvero_testkit.wine_session import CHANNELS, RATE, player_line, windows_path

SESSION = None
FILES = None
TONE = None    # the samples of tone.wav (1 s), as the player should play them
LONG = None    # long.wav (10 s: the close comes once its sound is heard)
SWEEP = None   # the samples sweep.mp3 was made from (3 s)

# MP3 under Wine: the decoder's cut at the end loses about 200 ms (measured
# 205-215 ms with the 64-bit prefix); the start has been seen up to 25 ms
# early with the 32-bit one (the encoder's delay).
MP3_START_EARLY_MS, MP3_START_LATE_MS = 40, 15
MP3_END_EARLY_MS, MP3_END_LATE_MS = 300, 30
# Wine 10's own faults (Debian 13's 10.0), measured under it in every run:
# - Its MP3 device, asked to play from a start position, sounds nothing and
#   never reports the end; its clock runs on past the end as if it played.
#   Its log says why: "get_write_pos Delta too big", the DirectSound
#   renderer's write position wrapping after the seek. The player must end
#   such a play as failed: exit 1 and its report line, never 0.
# - Its cut at the end loses more: a whole MP3 ends 0.37-0.39 s early.
# - It resamples PCM at 44.1 to 44.1 kHz: WAV plays are no longer heard
#   sample for sample, and a few frames come or go at the edges (measured:
#   from 8 more to 197 fewer in 1 s), though they start in time (measured:
#   to the frame, similarity 1.0000). There, what is heard must be the
#   expected sound through a resampler, to the millisecond at its start.
WINE10_MP3_END_EARLY_MS = 450
WINE10_RESAMPLED_EDGE_MS, WINE10_RESAMPLED_START_MS = 10, 1
WINE10_RESAMPLED_SIMILARITY = 0.99


def sounds_mp3_from(start_ms):
    """Whether this Wine's MP3 device sounds a play from `start_ms`."""
    return start_ms == 0 or SESSION.wine_major != 10


def mp3_end_early_ms():
    return WINE10_MP3_END_EARLY_MS if SESSION.wine_major == 10 else MP3_END_EARLY_MS
MP3_SIMILARITY = 0.9
# What says which file played when a name is what is tested: another sound
# locates far worse, and the start within the first quarter of the file.
MP3_NAME_SIMILARITY, MP3_NAME_START_WITHIN_MS = 0.6, 750
# Silence an underrunning output may insert into a WAV play (see
# heard.compare_sounding); measured up to 190 ms on a loaded machine. Not a
# property of the player, so only a bound against nonsense.
MAX_GAP_MS = 1000
# A few frames may go missing at the very end: seen 29 and 75 frames short
# in 2 of 6 runs while other suites loaded the machine. Likely cause: the
# device is closed on its end notification while the sound server still
# holds the last of the sound.
MAX_TAIL_LOSS_MS = 5


def setUpModule():
    global SESSION, FILES, TONE, LONG, SWEEP
    FILES = tempfile.mkdtemp(prefix="palvero-wine-play-")
    unittest.addModuleCleanup(shutil.rmtree, FILES, ignore_errors=True)
    TONE = make_tone(os.path.join(FILES, "tone.wav"), seconds=1.0)
    LONG = make_tone(os.path.join(FILES, "long.wav"), seconds=10.0)
    os.mkdir(os.path.join(FILES, "my dir"))
    shutil.copy(os.path.join(FILES, "tone.wav"), os.path.join(FILES, "my dir", "tone.wav"))
    os.symlink(os.path.join(FILES, "tone.wav"), os.path.join(FILES, "link.wav"))
    SWEEP = heard.make_sweep(os.path.join(FILES, "sweep.wav"), 3.0, RATE, CHANNELS)
    subprocess.run(["lame", "--quiet", "-b", "128", os.path.join(FILES, "sweep.wav"),
                    os.path.join(FILES, "sweep.mp3")], check=True, timeout=60)
    SESSION = wine_session.WineSession("playback").__enter__()
    unittest.addModuleCleanup(SESSION.__exit__)


def path(name):
    return windows_path(os.path.join(FILES, name))


class Play:
    """One run of the player with the monitor recorded around it."""

    def __init__(self, line, close_when=None, with_stderr=False, **run):
        """`close_when(recorder)` returns when the player is to be asked to
        close; `with_stderr` keeps what the player wrote to standard error
        in `err`."""
        recording = os.path.join(FILES, "recording.f32")
        self.err = None
        with SESSION.recorder(recording) as recorder:
            if close_when:
                run["close_when"] = lambda: close_when(recorder)
            if with_stderr:
                self.report, self.err = SESSION.run_with_stderr(line, **run)
            else:
                self.report = SESSION.run(line, **run)
            recorder.settle(0.3)
        self.samples = read_f32(recording)


class PlayTestCase(unittest.TestCase):
    def assert_ended_quietly(self, play):
        self.assertFalse(play.report["timed_out"], play.report)
        self.assertEqual(play.report["exit_code"], 0, play.report)
        self.assertEqual(play.report["boxes"], [], play.report)
        self.assertFalse(play.report["window_visible"], play.report)

    def assert_failed_unheard(self, play):
        """Nothing was heard, and the process said so: exit 1, its one
        report line, no box."""
        self.assertFalse(play.report["timed_out"], play.report)
        self.assertEqual(play.report["exit_code"], 1, play.report)
        self.assertEqual(play.report["boxes"], [], play.report)
        self.assertEqual([line for line in play.err.splitlines() if CAPTION in line],
                         [f"{CAPTION}: Unbekannter Fehler-Code."], play.err)
        self.assertIsNone(first_sound(play.samples, CHANNELS), "something was heard")

    def assert_heard_exactly(self, play, expected, max_tail_loss_ms=MAX_TAIL_LOSS_MS):
        if SESSION.wine_major == 10:
            comparison = heard.compare_resampled(play.samples, expected, CHANNELS, RATE,
                                                 WINE10_RESAMPLED_EDGE_MS,
                                                 WINE10_RESAMPLED_START_MS,
                                                 WINE10_RESAMPLED_SIMILARITY)
        else:
            comparison = heard.compare_sounding(play.samples, expected, CHANNELS,
                                                MAX_GAP_MS, RATE, max_tail_loss_ms)
        self.assertTrue(comparison, f"{comparison}; {play.report}")

    def assert_sweep_heard(self, play, start_ms, end_ms):
        """The MP3 made from the sweep was heard from `start_ms` to `end_ms`
        of it, within what Wine's MP3 device allows."""
        where = heard.locate(play.samples, SWEEP, RATE, CHANNELS)
        self.assertIsNotNone(where, f"nothing was heard; {play.report}")
        self.assertGreater(where.similarity, MP3_SIMILARITY, where)
        self.assertGreaterEqual(where.start_ms, start_ms - MP3_START_EARLY_MS, where)
        self.assertLessEqual(where.start_ms, start_ms + MP3_START_LATE_MS, where)
        self.assertGreaterEqual(where.end_ms, end_ms - mp3_end_early_ms(), where)
        self.assertLessEqual(where.end_ms, end_ms + MP3_END_LATE_MS, where)


class WavPlayTest(PlayTestCase):
    """The wave device plays PCM unchanged, so what is heard must be the
    file's samples exactly, from the first to the last requested one."""

    CASES = [
        # name, command-line arguments, whether the player starts in the
        # files' folder, frames heard (tone.wav: 1 s, 44100 frames)
        ("whole file", lambda: [path("tone.wav")], False, (0, 44100)),
        ("segment 200 to 500 ms",
         lambda: [f"{path('tone.wav')}=2000000#5000000"], False, (8820, 22050)),
        ("segment in hexadecimal",
         lambda: [f"{path('tone.wav')}=$1E8480#0x4c4b40"], False, (8820, 22050)),
        ("end 0: no segment", lambda: [f"{path('tone.wav')}=0#0"], False, (0, 44100)),
        ("start without an end is ignored",
         lambda: [f"{path('tone.wav')}=50000000#0"], False, (0, 44100)),
        ("two unquoted arguments join into a path with a space",
         lambda: [path("my"), "dir\\tone.wav"], False, (0, 44100)),
        ("quoted path with a space, then the segment 100 to 300 ms",
         lambda: [f'"{path("my dir/tone.wav")}"=1000000#3000000'], False, (4410, 13230)),
        ("relative to the current directory", lambda: ["tone.wav"], True, (0, 44100)),
        ("a link counts by its target", lambda: [path("link.wav")], False, (0, 44100)),
    ]

    def test_heard_exactly(self):
        for name, arguments, in_files, (first, end) in self.CASES:
            with self.subTest(name):
                play = Play(player_line(*arguments()), cwd=FILES if in_files else None)
                self.assert_ended_quietly(play)
                self.assert_heard_exactly(play, TONE[first * CHANNELS:end * CHANNELS])


class Mp3PlayTest(PlayTestCase):
    """A decoded MP3 is close to, not equal to, its source: the recording is
    located in the sweep the file was made from."""

    CASES = [
        ("whole file", "", 0, 3000),
        ("segment 1000 to 2500 ms", "=10000000#25000000", 1000, 2500),
        ("segment 500 to 1500 ms", "=5000000#15000000", 500, 1500),
        ("start without an end is ignored", "=20000000#0", 0, 3000),
    ]

    def test_heard_at_the_right_place(self):
        for name, segment, start_ms, end_ms in self.CASES:
            with self.subTest(name):
                if not sounds_mp3_from(start_ms):
                    # Wine 10's own fault (above): a play nobody heard.
                    self.assert_failed_unheard(
                        Play(player_line(path("sweep.mp3") + segment), with_stderr=True))
                    continue
                play = Play(player_line(path("sweep.mp3") + segment))
                self.assert_ended_quietly(play)
                self.assert_sweep_heard(play, start_ms, end_ms)


class NameOutsideTheAnsiCodePageTest(PlayTestCase):
    """Wine's wave-audio device opens its file through an ANSI API, which
    loses letters the ANSI code page has not: such a file is handed to MCI
    by its short name, and plays like any other."""

    NAMES = [
        ("Latin letters the code page has", "M\u00fcller"),
        ("Cyrillic", "\u041b\u0435\u0442\u043e"),
        ("Greek", "\u039a\u03b1\u03bb\u03bf\u03ba\u03b1\u03af\u03c1\u03b9"),
        ("CJK", "\u590f\u306e\u6b4c"),
        ("an emoji beside ASCII", "song \U0001f3b5"),
        ("Cyrillic folder, ASCII name", "\u041f\u0430\u043f\u043a\u0430/tone"),
    ]

    @classmethod
    def setUpClass(cls):
        for _, name in cls.NAMES:
            os.makedirs(os.path.dirname(os.path.join(FILES, name)), exist_ok=True)
            for extension, source in [(".wav", "tone.wav"), (".mp3", "sweep.mp3")]:
                shutil.copy(os.path.join(FILES, source), os.path.join(FILES, name + extension))

    def test_wav_heard_exactly(self):
        for description, name in self.NAMES:
            with self.subTest(description):
                play = Play(player_line(path(name + ".wav")))
                self.assert_ended_quietly(play)
                self.assert_heard_exactly(play, TONE)

    def test_mp3_heard_from_its_start(self):
        # Which file was opened shows in what is heard: the sweep, from near
        # its start. How the MP3 device keeps time (its tail, its first
        # samples, which a starved emulated 32-bit run drops or garbles on
        # a busy machine: seen 127 ms late at similarity 0.87) is
        # Mp3PlayTest's matter.
        for description, name in self.NAMES:
            with self.subTest(description):
                play = Play(player_line(path(name + ".mp3")))
                self.assert_ended_quietly(play)
                where = heard.locate(play.samples, SWEEP, RATE, CHANNELS)
                self.assertIsNotNone(where, f"nothing was heard; {play.report}")
                self.assertGreater(where.similarity, MP3_NAME_SIMILARITY, where)
                self.assertLess(where.start_ms, MP3_NAME_START_WITHIN_MS, where)
                self.assertGreater(where.end_ms, 1500, f"less than half was heard: {where}")

    def test_segment_of_a_wav_with_a_cyrillic_name(self):
        # The segment is cut from what the short name opened: the same file.
        # 200 to 500 ms: frames 8820 to 22050.
        play = Play(player_line(f"{path(self.NAMES[1][1] + '.wav')}=2000000#5000000"))
        self.assert_ended_quietly(play)
        self.assert_heard_exactly(play, TONE[8820 * CHANNELS:22050 * CHANNELS])


class NothingToPlayTest(PlayTestCase):
    """Empty ranges, and ranges the device refuses, still end the process
    (our own notification) without a sound."""

    CASES = [
        ("empty WAV segment", "tone.wav", "=5000000#5000000"),
        ("end rounds to 0 ms, start 0 ms", "tone.wav", "=0#4999"),
        ("empty MP3 segment", "sweep.mp3", "=10000000#10000000"),
        ("reversed WAV segment", "tone.wav", "=5000000#2000000"),
        ("WAV segment after the end", "tone.wav", "=20000000#30000000"),
        ("MP3 segment after the end", "sweep.mp3", "=40000000#50000000"),
        ("negative start", "tone.wav", "=-10000#5000000"),
    ]

    def test_ends_with_0_and_silence(self):
        for name, file_name, segment in self.CASES:
            with self.subTest(name):
                play = Play(player_line(path(file_name) + segment))
                self.assert_ended_quietly(play)
                self.assertIsNone(first_sound(play.samples, CHANNELS),
                                  "something was heard")


class CloseRequestTest(PlayTestCase):
    def test_close_mid_play_stops_the_sound_and_exits_0(self):
        # Asked to close a moment after the play was heard to begin: a fixed
        # time after the start may come before the first sound when an
        # emulated start is slow, and a prompt close then leaves nothing.
        play = Play(player_line(path("long.wav")),
                    close_when=lambda recorder: (recorder.wait_for_sound(),
                                                 time.sleep(0.2)))
        self.assert_ended_quietly(play)
        self.assertGreaterEqual(play.report["close_sent_ms"], 0, play.report)
        frames = heard.sounding_frames(play.samples, CHANNELS).shape[0]
        # It stopped well before the file's end, and what was heard is the
        # file's beginning, exactly.
        self.assertGreater(frames, 0, "nothing was heard")
        self.assertLess(frames, 418950)  # half a second before the end of 10 s
        self.assert_heard_exactly(play, LONG[:frames * CHANNELS], max_tail_loss_ms=0)


class FailedPlayTest(unittest.TestCase):
    """A play the device accepts and then cannot sound (no sound server and
    no sound card: the wave device opens, and its play fails): the process
    ends by itself, with exit code 1 and no box, as a host that only waits
    for it needs. The reason goes to standard error as one line."""

    NO_SOUND_OUTPUT = {"PULSE_SERVER": "unix:/nonexistent/palvero/native"}

    def test_ends_by_itself_with_1_and_no_box(self):
        nocard = os.path.join(FILES, "nocard.conf")
        with open(nocard, "w") as conf:
            conf.write("pcm.!default { type hw card 99 }\n")
        report, err = SESSION.run_with_stderr(
            player_line(path("long.wav")), env={**self.NO_SOUND_OUTPUT, "ALSA_CONFIG_PATH": nocard})
        print(f"\n  ended after {report['elapsed_ms']} ms", end=" ")
        self.assertFalse(report["timed_out"], report)
        self.assertEqual(report["boxes"], [], report)
        self.assertEqual(report["exit_code"], 1, report)
        self.assertFalse(report["window_visible"], report)
        self.assertEqual([line for line in err.splitlines() if CAPTION in line],
                         [f"{CAPTION}: Unbekannter Fehler-Code."], err)


class LostNotificationTest(unittest.TestCase):
    """A device whose end notification never comes (seen once with Wine's
    MP3 device, which then kept the process waiting for ever) still ends its
    play, once the device has been done for a while: stopped, or its clock
    past the play's end. A notification that does come ends it as before.
    Run on the media device alone, in a probe whose message loop can lose
    MCI's notifications on the way."""

    PROBE = "mci_device_probe.exe"
    # Two checks, this far apart, must find the device done.
    GRACE_MS = 2000
    # Beyond the two checks: room for an emulated, loaded machine.
    SLACK_MS = 4000
    # A window timer and the probe's clock may disagree by a tick (seen: the
    # end came 6999 ms after a play that could end no sooner than 7000).
    TICK_MS = 20

    CASES = [
        # name, file, (from, to) in milliseconds or None, play length (ms)
        ("whole WAV", "tone.wav", None, 1000),
        ("WAV segment 200 to 500 ms", "tone.wav", (200, 500), 300),
        ("whole MP3", "sweep.mp3", None, 3000),
    ]

    def probe(self, file_name, segment, lose):
        out = os.path.join(FILES, "probe.json")
        if os.path.exists(out):
            os.remove(out)
        line = f"{self.PROBE} {path(file_name)} {windows_path(out)}"
        if segment:
            line += f" --from {segment[0]} --to {segment[1]}"
        if lose:
            line += " --lose-notifications"
        report = SESSION.run_executable(
            os.path.join(SESSION.target.exe_dir, self.PROBE), line)
        self.assertFalse(report["timed_out"], report)
        self.assertEqual(report["exit_code"], 0, report)
        with open(out) as written:
            result = json.load(written)
        # Whichever way the end is told, the play ends once and well.
        self.assertEqual(result["open_error"], "", result)
        self.assertEqual(result["finished"], 1, result)
        self.assertEqual(result["outcome"], "successful", result)
        return result

    def test_a_play_whose_notification_is_lost_still_ends(self):
        for name, file_name, segment, length_ms in self.CASES:
            with self.subTest(name):
                result = self.probe(file_name, segment, lose=True)
                self.assertEqual(result["via"], "timer", result)
                # Not before the sound could be over and both looks were
                # taken...
                self.assertGreaterEqual(result["finished_after_ms"],
                                        length_ms + 2 * self.GRACE_MS - self.TICK_MS, result)
                # ...and not much after the second look.
                self.assertLessEqual(result["finished_after_ms"],
                                     length_ms + 3 * self.GRACE_MS + self.SLACK_MS, result)

    def test_a_notification_that_comes_ends_the_play_once(self):
        for name, file_name, segment, _ in self.CASES[::2]:
            with self.subTest(name):
                result = self.probe(file_name, segment, lose=False)
                self.assertEqual(result["via"], "mci", result)
                self.assertEqual(result["lost"], 0, result)


if __name__ == "__main__":
    unittest.main()
