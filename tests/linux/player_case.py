"""A unittest base for tests that play into a private PulseAudio: one daemon
and one scratch folder per test class, sounds made once per class."""

import os
import shutil
import tempfile
import unittest

import harness


class PulseTestCase(unittest.TestCase):
    # Seconds of the class's standard tone; tests that interrupt a play want
    # a longer one.
    TONE_SECONDS = 1.0

    @classmethod
    def setUpClass(cls):
        if not os.access(harness.PLAYER, os.X_OK):
            raise unittest.SkipTest(f"no player binary at {harness.PLAYER}")
        cls.dir = tempfile.mkdtemp(prefix="palvero-e2e-")
        cls.addClassCleanup(shutil.rmtree, cls.dir, ignore_errors=True)
        cls.pulse = harness.PulseServer()
        cls.pulse.start()
        cls.addClassCleanup(cls.pulse.stop)
        cls.tone_path = os.path.join(cls.dir, "tone.wav")
        cls.tone_samples = harness.make_tone(cls.tone_path, cls.TONE_SECONDS)

    def sink_for(self, decoded):
        return self.pulse.null_sink(decoded.rate, decoded.channels)

    def play_and_record(self, args, rate=44100, channels=2, env_extra=None, display=None):
        """Runs the player to its end while recording the sink of this rate
        and channel count; returns (exit code, stderr, recorded samples)."""
        sink = self.pulse.null_sink(rate, channels)
        env = harness.player_env(self.pulse.client_env(sink), display)
        env.update(env_extra or {})
        recording = os.path.join(self.dir, "recording.raw")
        with harness.Recorder(self.pulse, sink, recording) as recorder:
            code, _, err = harness.run_player(args, env)
            recorder.settle()
        return code, err, recorder.samples()

    def assertHeardExactly(self, recording, expected, channels):
        comparison = harness.compare_heard(recording, expected, channels)
        self.assertTrue(comparison, comparison.detail)
