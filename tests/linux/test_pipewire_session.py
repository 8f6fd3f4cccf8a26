"""PipeWire without its session manager: the pulse server accepts the
connection and the player's stream, but nothing links the stream to a sink,
so it never becomes ready and no sample is ever taken.
A hidden player that waits for ever is the worst outcome for a host that
waits for it: the play must end as failed, with one line on standard error
and exit code 1. (With WirePlumber running, every end-to-end module plays
into PipeWire as well; see tests/linux/CMakeLists.txt.)"""

import re
import unittest

from palvero_testkit.facts import CAPTION
from palvero_testkit.pipewire_server import PipeWireServer
from palvero_testkit.player import player_env, run_player, segment_argument
from palvero_testkit.player_case import PulseTestCase


class PipeWireWithoutSessionManager(PipeWireServer):
    session_manager = False


class UnlinkedStream(PulseTestCase):
    SOUND_SERVER = PipeWireWithoutSessionManager

    # The play waits in the open, for the stream to become ready: the
    # output's deadline bounds that wait too.
    def test_play_ends_as_failed(self):
        sink = self.pulse.null_sink(44100, 2)
        env = player_env(self.pulse.client_env(sink))
        cases = [
            ("whole file", [self.tone_path]),
            ("segment", [segment_argument(self.tone_path, 250, 600)]),
        ]
        for name, args in cases:
            with self.subTest(name):
                code, out, err = run_player(args, env)
                self.assertEqual((code, out), (1, ""))
                # The reason is the output's to word; it is one report.
                self.assertRegex(err, rf"\A{re.escape(CAPTION)}: [^\n]+\.\n\Z")


if __name__ == "__main__":
    unittest.main()
