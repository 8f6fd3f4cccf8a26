"""Eight players at once on one sound server, each with its own file and
segment: each must play exactly its own segment, into its own sink, and
exit 0. The sinks differ in rate and channel count, so a player that took
another's stream settings or frames could not match."""

import contextlib
import os
import unittest

from palvero_testkit.fixtures import make_tone
from palvero_testkit.player import player_env, running_player, segment_argument
from palvero_testkit.processes import HANG_TIMEOUT
from palvero_testkit.recorder import Recorder
from hostile_case import HostileCase

# (rate, channels, segment start ms, segment end ms), one line a player.
PLAYERS = [
    (44100, 2, 0, 400),
    (48000, 2, 50, 500),
    (32000, 1, 100, 350),
    (22050, 2, 150, 600),
    (16000, 1, 200, 450),
    (96000, 2, 250, 700),
    (44100, 1, 300, 550),
    (48000, 1, 350, 800),
]


class EightPlayersAtOnce(HostileCase):
    def test_each_plays_its_own_segment_exactly(self):
        plays = []
        for number, (rate, channels, start_ms, end_ms) in enumerate(PLAYERS):
            path = os.path.join(self.dir, f"player{number}-{rate}-{channels}.wav")
            samples = make_tone(path, 1.0, rate, channels)
            first, end = start_ms * rate // 1000, end_ms * rate // 1000
            plays.append({"args": [segment_argument(path, start_ms, end_ms)],
                          "sink": self.pulse.null_sink(rate, channels),
                          "channels": channels,
                          "expected": samples[first * channels:end * channels],
                          "recording": os.path.join(self.dir, f"player{number}.raw")})

        with contextlib.ExitStack() as stack:
            recorders = [stack.enter_context(Recorder(self.pulse, p["sink"],
                                                              p["recording"]))
                         for p in plays]
            players = [stack.enter_context(running_player(
                p["args"], player_env(self.pulse.client_env(p["sink"]))))
                for p in plays]
            outcomes = [(player.wait(HANG_TIMEOUT), player.stderr.read())
                        for player in players]
            for recorder in recorders:
                recorder.settle()

        for number, (play, recorder, outcome) in enumerate(zip(plays, recorders, outcomes)):
            with self.subTest(player=number, rate=PLAYERS[number][0],
                              channels=play["channels"]):
                self.assertEqual(outcome, (0, b""))
                self.assertHeardExactly(recorder.samples(), play["expected"], play["channels"])


if __name__ == "__main__":
    unittest.main()
