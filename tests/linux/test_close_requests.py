"""Close requests at any moment of a play: termination signals and the
window manager's WM_DELETE_WINDOW. The sound must stop at once, what was
heard until then must be exactly the file's beginning, and the process must
end with exit code 0."""

import os
import signal
import unittest

from palvero_testkit.compare import first_sound, last_sound
from palvero_testkit.facts import MAIN_WINDOW_CLASS
from palvero_testkit.player import player_env, running_player
from palvero_testkit.player_case import PulseTestCase
from palvero_testkit.processes import HANG_TIMEOUT, catches_signal, wait_until
from palvero_testkit.recorder import Recorder
from palvero_testkit.xclient import XClient
from palvero_testkit.xserver import XServer


def ignore_sigint():
    signal.signal(signal.SIGINT, signal.SIG_IGN)


class CloseRequests(PulseTestCase):
    TONE_SECONDS = 3.0
    # Generous: the sound must stop long before the file would have ended
    # and well inside the half second the server holds; the real figure is
    # printed for the record.
    STOPPED_WITHIN = 0.25

    def interrupt(self, request, after_sound=None, display=None, preexec_fn=None):
        """Plays the tone, makes the close request `after_sound` seconds after
        the first sound was heard (at once when None); returns the exit code,
        what was heard, and how long sound went on after the request."""
        sink = self.pulse.null_sink(44100, 2)
        env = player_env(self.pulse.client_env(sink), display)
        recording = os.path.join(self.dir, "recording.raw")
        for _ in self.plays_until_the_server_keeps_up():
            with Recorder(self.pulse, sink, recording) as recorder, \
                    running_player([self.tone_path], env, preexec_fn=preexec_fn) as player:
                if after_sound is not None:
                    first = recorder.wait_for_sound()
                    wait_until(
                        lambda: recorder.frames_so_far() >= first + after_sound * 44100,
                        HANG_TIMEOUT, 0.002, "playing time")
                requested_at = recorder.frames_so_far()
                request(player)
                code = player.wait(HANG_TIMEOUT)
                recorder.settle()
        heard = recorder.samples()
        last = last_sound(heard, 2)
        # parec hands over the monitor in 10 ms pieces, so this is good to
        # about that much either way.
        went_on = 0.0 if last is None else (last - requested_at) / 44100
        return code, heard, went_on

    def assertStoppedCleanly(self, heard, went_on):
        first = first_sound(heard, 2)
        self.assertIsNotNone(first, "nothing was heard before the request")
        last = last_sound(heard, 2)
        played = heard[first * 2:(last + 1) * 2]
        # Exactly the file's beginning, then silence.
        self.assertEqual(played, self.tone_samples[:len(played)])
        self.assertLess(len(played), len(self.tone_samples))
        self.assertLess(went_on, self.STOPPED_WITHIN)

    def test_signals(self):
        cases = [
            # (name, signal, seconds of sound before it, child set-up)
            ("SIGTERM", signal.SIGTERM, 1.0, None),
            ("SIGINT inherited as ignored", signal.SIGINT, 1.0, ignore_sigint),
            ("SIGHUP", signal.SIGHUP, 1.0, None),
            ("SIGTERM in the last half second", signal.SIGTERM, 2.7, None),
        ]
        for name, sig, after, preexec in cases:
            with self.subTest(name):
                code, heard, went_on = self.interrupt(
                    lambda p: p.send_signal(sig), after, preexec_fn=preexec)
                print(f"\n  {name}: sound went on {went_on * 1000:.0f} ms after the request")
                self.assertEqual(code, 0)
                self.assertStoppedCleanly(heard, went_on)

    def test_signal_before_anything_plays(self):
        def as_soon_as_caught(sig):
            def request(player):
                wait_until(lambda: catches_signal(player.pid, sig),
                                   HANG_TIMEOUT, 0.0005, "the signal handler")
                player.send_signal(sig)
            return request

        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                code, heard, _ = self.interrupt(as_soon_as_caught(sig))
                self.assertEqual(code, 0)
                # Whatever was heard in the instant before is the beginning.
                first = first_sound(heard, 2)
                if first is not None:
                    played = heard[first * 2:(last_sound(heard, 2) + 1) * 2]
                    self.assertEqual(played, self.tone_samples[:len(played)])

    def test_window_close_request(self):
        with XServer() as x, XClient(x.display) as client:
            def close_window(player):
                client.send_delete_window(client.wait_for_window(wm_class=MAIN_WINDOW_CLASS))
            code, heard, went_on = self.interrupt(close_window, 1.0, display=x.display)
            print(f"\n  WM_DELETE_WINDOW: sound went on {went_on * 1000:.0f} ms")
            self.assertEqual(code, 0)
            self.assertStoppedCleanly(heard, went_on)

    def test_signal_while_the_sound_server_hangs(self):
        # A server that accepts the connection but never answers keeps the
        # open waiting; a close request must still end the process.
        env = player_env(self.pulse.client_env(self.pulse.null_sink(44100, 2)))
        self.pulse.freeze()
        try:
            before = self.pulse.connections()
            with running_player([self.tone_path], env) as player:
                # The request is taken and the player waits for the server.
                wait_until(lambda: player.poll() is not None or (
                               catches_signal(player.pid, signal.SIGTERM)
                               and self.pulse.connections() > before),
                           HANG_TIMEOUT, 0.005, "the player to connect")
                self.assertIsNone(player.poll(), "the open did not wait for the server")
                player.send_signal(signal.SIGTERM)
                self.assertEqual(player.wait(HANG_TIMEOUT), 0)
        finally:
            self.pulse.thaw()


if __name__ == "__main__":
    unittest.main()
