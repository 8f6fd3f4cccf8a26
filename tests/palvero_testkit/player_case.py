"""unittest bases: for tests that play into a private sound server, one
server and one scratch folder per test class, sounds made once per class;
for those that need no server, the folder and the sounds alone."""

import os
import shutil
import tempfile
import unittest

from palvero_testkit.compare import compare_heard
from palvero_testkit.fixtures import make_tone
from palvero_testkit.player import PLAYER, player_env, run_player, segment_argument
from palvero_testkit.recorder import Recorder
from palvero_testkit.server_kinds import chosen_server_kind


class ToneTestCase(unittest.TestCase):
    """A scratch folder per test class, with the standard tone in it."""
    # Seconds of the class's standard tone; tests that interrupt a play want
    # a longer one.
    TONE_SECONDS = 1.0

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="palvero-e2e-")
        cls.addClassCleanup(shutil.rmtree, cls.dir, ignore_errors=True)
        cls.tone_path = os.path.join(cls.dir, "tone.wav")
        cls.tone_samples = make_tone(cls.tone_path, cls.TONE_SECONDS)


class PulseTestCase(ToneTestCase):
    # How often a play is made while the server reports having missed a
    # cycle of its own during it.
    PLAYS_WHEN_THE_SERVER_IS_LATE = 3
    # The kind of server the class plays into (a SoundServer subclass):
    # the one the test run names.
    SOUND_SERVER = chosen_server_kind()

    @classmethod
    def setUpClass(cls):
        if not os.access(PLAYER, os.X_OK):
            raise unittest.SkipTest(f"no player binary at {PLAYER}")
        super().setUpClass()
        cls.pulse = cls.SOUND_SERVER()
        cls.pulse.start()
        cls.addClassCleanup(cls.pulse.stop)

    def whole_and_segment(self):
        """The class's tone (44.1 kHz stereo) played whole and as its
        250-600 ms segment: (name, arguments, samples to be heard)."""
        return [
            ("whole file", [self.tone_path], self.tone_samples),
            ("segment", [segment_argument(self.tone_path, 250, 600)],
             self.tone_samples[11025 * 2:26460 * 2]),
        ]

    def play_and_record(self, args, rate=44100, channels=2, env_extra=None, display=None,
                        channel_map=None, **popen):
        """Runs the player to its end while recording the sink of this rate
        and channel count (and channel map, see SoundServer.null_sink);
        returns (exit code, stderr, recorded samples). `popen` goes to the
        player's Popen (a preexec_fn, say)."""
        code, err, heard, _ = self.play_and_record_end(args, rate, channels, env_extra, display,
                                                       channel_map, **popen)
        return code, err, heard

    def play_and_record_end(self, args, rate=44100, channels=2, env_extra=None, display=None,
                            channel_map=None, **popen):
        """As play_and_record, and fourth how many frames the recording held
        when the player had ended."""
        sink = self.pulse.null_sink(rate, channels, channel_map)
        env = player_env(self.pulse.client_env(sink), display)
        env.update(env_extra or {})
        recording = os.path.join(self.dir, "recording.raw")
        for _ in self.plays_until_the_server_keeps_up():
            with Recorder(self.pulse, sink, recording) as recorder:
                code, _, err = run_player(args, env, **popen)
                ended_at = recorder.frames_so_far()
                recorder.settle()
        return code, err, recorder.samples(), ended_at

    def plays_until_the_server_keeps_up(self):
        """Loop over this around one play: it is made again while the server
        reports a late cycle of its own during it (it played silence for a
        while, so what was heard tells nothing about the player). The last
        play is judged in any case."""
        for attempt in range(1, self.PLAYS_WHEN_THE_SERVER_IS_LATE + 1):
            late_before = self.pulse.late_cycles()
            yield attempt
            if self.pulse.late_cycles() == late_before:
                return
            print(f"\n  the sound server missed a cycle during play {attempt}")

    def assertHeardExactly(self, recording, expected, channels):
        comparison = compare_heard(recording, expected, channels)
        self.assertTrue(comparison, comparison.detail)

    def assertHeardClosely(self, recording, expected, channels, tolerance):
        comparison = compare_heard(recording, expected, channels, tolerance)
        self.assertTrue(comparison, comparison.detail)
