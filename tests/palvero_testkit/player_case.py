"""A unittest base for tests that play into a private sound server: one
server and one scratch folder per test class, sounds made once per class."""

import os
import shutil
import tempfile
import unittest

from palvero_testkit.compare import compare_heard
from palvero_testkit.fixtures import make_tone
from palvero_testkit.player import PLAYER, player_env, run_player
from palvero_testkit.recorder import Recorder
from palvero_testkit.sound_server import PulseServer


class PulseTestCase(unittest.TestCase):
    # Seconds of the class's standard tone; tests that interrupt a play want
    # a longer one.
    TONE_SECONDS = 1.0
    # The kind of server the class plays into (a SoundServer subclass).
    SOUND_SERVER = PulseServer

    @classmethod
    def setUpClass(cls):
        if not os.access(PLAYER, os.X_OK):
            raise unittest.SkipTest(f"no player binary at {PLAYER}")
        cls.dir = tempfile.mkdtemp(prefix="palvero-e2e-")
        cls.addClassCleanup(shutil.rmtree, cls.dir, ignore_errors=True)
        cls.pulse = cls.SOUND_SERVER()
        cls.pulse.start()
        cls.addClassCleanup(cls.pulse.stop)
        cls.tone_path = os.path.join(cls.dir, "tone.wav")
        cls.tone_samples = make_tone(cls.tone_path, cls.TONE_SECONDS)

    def play_and_record(self, args, rate=44100, channels=2, env_extra=None, display=None):
        """Runs the player to its end while recording the sink of this rate
        and channel count; returns (exit code, stderr, recorded samples)."""
        sink = self.pulse.null_sink(rate, channels)
        env = player_env(self.pulse.client_env(sink), display)
        env.update(env_extra or {})
        recording = os.path.join(self.dir, "recording.raw")
        with Recorder(self.pulse, sink, recording) as recorder:
            code, _, err = run_player(args, env)
            recorder.settle()
        return code, err, recorder.samples()

    def assertHeardExactly(self, recording, expected, channels):
        comparison = compare_heard(recording, expected, channels)
        self.assertTrue(comparison, comparison.detail)

    def assertHeardClosely(self, recording, expected, channels, tolerance):
        comparison = compare_heard(recording, expected, channels, tolerance)
        self.assertTrue(comparison, comparison.detail)
