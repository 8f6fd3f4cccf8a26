"""Without the desktop's sound server: ALSA's default device takes over (here
made a file, so that what it got can be compared to the sample), and when
that fails too the error report names the sound server's trouble. A server
that goes away during the play ends it at once, reported as a failure on
standard error, never in a box."""

import contextlib
import json
import os
import subprocess
import time
import unittest

from palvero_testkit.facts import MAIN_WINDOW_CLASS, report_line
from palvero_testkit.player import player_env, run_player, running_player
from palvero_testkit.player_case import PulseTestCase
from palvero_testkit.processes import HANG_TIMEOUT, wait_until
from palvero_testkit.recorder import read_f32, Recorder
from palvero_testkit.xclient import XClient
from palvero_testkit.xserver import XServer

NO_SERVER = {"PULSE_SERVER": "unix:/nonexistent/palvero/native"}


def alsa_config(directory, name, text):
    path = os.path.join(directory, name)
    with open(path, "w") as conf:
        conf.write(text)
    return path


class WithoutPulseServer(PulseTestCase):
    def test_alsa_default_takes_over(self):
        captured = os.path.join(self.dir, "alsa.raw")
        # ALSA's own file plugin in front of its null device: the bytes that
        # would have gone to the sound card.
        conf = alsa_config(self.dir, "file.conf", f"""
pcm.!default {{
  type file
  slave.pcm {{ type null }}
  file "{captured}"
  format "raw"
}}
""")
        for name, args, expected in self.whole_and_segment():
            with self.subTest(name):
                if os.path.exists(captured):
                    os.unlink(captured)
                env = player_env({**NO_SERVER, "ALSA_CONFIG_PATH": conf})
                self.assertEqual(run_player(args, env), (0, "", ""))
                self.assertEqual(read_f32(captured), expected)

    def test_no_sound_output_at_all(self):
        no_card = alsa_config(self.dir, "nocard.conf", "pcm.!default { type hw card 99 }\n")
        cases = [
            ("ALSA has no card either", {"ALSA_CONFIG_PATH": no_card}),
            ("the machine's own ALSA set-up", {}),
        ]
        for name, extra in cases:
            with self.subTest(name):
                env = player_env({**NO_SERVER, **extra})
                self.assertEqual(run_player([self.tone_path], env),
                                 (1, "", report_line("Connection refused.")))


class ServerGoesAway(PulseTestCase):
    TONE_SECONDS = 3.0

    def test_play_ends_when_the_server_dies(self):
        # A play that was not heard to its end is no success: libpulse's
        # text on standard error and exit code 1, at once; it ends because
        # of the failure, not because the file (2.5 s more) ran out. With a
        # display too: no box is shown (a host waits for the process, and
        # nobody need be there to dismiss one), and so none is ever mapped.
        for name, with_display in (("no display", False), ("an X server running", True)):
            with self.subTest(name), contextlib.ExitStack() as stack:
                # A server of its own: it does not outlive the case.
                server = stack.enter_context(self.SOUND_SERVER())
                client = None
                display = None
                if with_display:
                    display = stack.enter_context(XServer()).display
                    client = stack.enter_context(XClient(display))
                    client.watch_maps()
                sink = server.null_sink(44100, 2)
                env = player_env(server.client_env(sink), display)
                recorder = stack.enter_context(
                    Recorder(server, sink, os.path.join(self.dir, "recording.raw")))
                player = stack.enter_context(running_player([self.tone_path], env))
                first = recorder.wait_for_sound()
                wait_until(lambda: recorder.frames_so_far() >= first + 44100 // 2,
                           HANG_TIMEOUT, 0.005, "half a second of sound")
                if client:
                    # The display is in use: the hidden window is there.
                    client.wait_for_window(wm_class=MAIN_WINDOW_CLASS)
                server.kill()
                killed_at = time.monotonic()
                self.assertEqual(player.wait(HANG_TIMEOUT), 1)
                self.assertLess(time.monotonic() - killed_at, 2.0)
                self.assertEqual(player.stderr.read().decode(),
                                 report_line("Connection terminated."))
                if client:
                    self.assertEqual(client.mapped_windows(), [])


class StreamPresentsItself(PulseTestCase):
    """The desktop's mixer and the server's policies (ducking, per-role
    volumes) know a stream by these properties; ours names itself as a
    music player does."""
    TONE_SECONDS = 3.0

    EXPECTED = {
        "media.role": "music",
        "application.name": "PalveroAudioPlayer",
        "application.id": "PalveroAudioPlayer",
        "application.icon_name": "audio-x-generic",
    }

    def sink_input_properties(self, pid):
        """The properties of the stream that process `pid` plays, or None
        while it has none."""
        listing = subprocess.run(
            ["pactl", "--format=json", "list", "sink-inputs"],
            env=self.pulse.client_env(), capture_output=True, check=True,
            timeout=HANG_TIMEOUT).stdout
        for sink_input in json.loads(listing):
            properties = sink_input.get("properties", {})
            if properties.get("application.process.id") == str(pid):
                return properties
        return None

    def test_the_stream_names_its_role_and_program(self):
        sink = self.pulse.null_sink(44100, 2)
        env = player_env(self.pulse.client_env(sink))
        with running_player([self.tone_path], env) as player:
            properties = wait_until(lambda: self.sink_input_properties(player.pid),
                                    HANG_TIMEOUT, 0.02, "the player's stream")
        for key, value in self.EXPECTED.items():
            with self.subTest(key):
                self.assertEqual(properties.get(key), value)


if __name__ == "__main__":
    unittest.main()
