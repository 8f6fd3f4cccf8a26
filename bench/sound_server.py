"""The private PulseAudio (one float32 null sink, norewinds=1) and X display
every run plays into, from the tests' palvero_testkit, and the environment
every player and tool of the bench runs in."""
from palvero_testkit.player import player_env
from palvero_testkit.sound_server import PulseServer
from palvero_testkit.xserver import XServer

RATE = 44100
CHANNELS = 2
SAMPLE_FORMAT = "float32le"


class SoundServer:
    def __init__(self):
        self._pulse = PulseServer()
        self._x = XServer()
        self.sink = None

    def start(self):
        self._pulse.start()
        # float32 at the files' own rate: the player writes exactly that, so
        # nothing between it and the monitor resamples or converts.
        self.sink = self._pulse.null_sink(RATE, CHANNELS)
        self._x.__enter__()

    def env(self):
        env = player_env(self._pulse.client_env(self.sink), self._x.display)
        # ffplay's SDL would otherwise try PipeWire or ALSA first.
        env["SDL_AUDIODRIVER"] = "pulseaudio"
        env["AUDIODRIVER"] = "pulseaudio"  # sox's play likewise
        return env

    def alive(self):
        """Whether the sound server still runs (PulseAudio 16 aborts now and
        then as a client that played through it disconnects: an assertion on
        the memory blocks it had imported from that client, seen after the
        fluidsynth program's plays)."""
        return all(p.poll() is None for p in self._pulse.processes)

    def stop(self):
        self._x.stop()
        self._pulse.stop()
