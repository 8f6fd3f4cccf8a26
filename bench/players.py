"""How each player is asked to play a whole file or a segment of it.

A segment is given in whole milliseconds (what our player's command line
resolves to) and converted to what each peer's command line can say. A
player that cannot express a case returns None, and the report says so.
"""
import os
import shutil
import sysconfig

from fixtures import RATE
from palvero_testkit.player import segment_argument

MPEG_FRAME = 1152


def frames_of(ms):
    return ms * RATE // 1000


class Player:
    name = ""
    note = ""            # how it was asked, for the report
    formats = ("mp3", "wav", "flac")

    def command(self, fixture, segment):
        """argv for playing fixture whole (segment None) or (start_ms, end_ms)."""
        raise NotImplementedError


class Palvero(Player):
    name = "PalveroAudioPlayer"
    note = "`FILE=START#END` in 100-ns ticks"
    formats = ("mp3", "wav", "flac", "m4a", "midi")

    def __init__(self, executable):
        self.executable = executable

    def command(self, fixture, segment):
        if segment is None:
            return [self.executable, fixture.path]
        return [self.executable, segment_argument(fixture.path, *segment)]


class Mpg123(Player):
    name = "mpg123"
    note = "`-k`/`-n` in whole MPEG frames (1152 samples): a segment starts and ends on a frame edge"
    formats = ("mp3",)

    def command(self, fixture, segment):
        argv = [shutil.which("mpg123"), "-q", "-o", "pulse"]
        if segment is not None:
            start, end = (frames_of(ms) for ms in segment)
            first = round(start / MPEG_FRAME)
            argv += ["-k", str(first), "-n", str(round(end / MPEG_FRAME) - first)]
        return argv + [fixture.path]


class FFplay(Player):
    name = "ffplay"
    formats = ("mp3", "wav", "flac", "m4a")
    note = "`-nodisp -autoexit -ss S -t D`, seconds"

    def command(self, fixture, segment):
        argv = [shutil.which("ffplay"), "-nodisp", "-autoexit", "-loglevel", "quiet"]
        if segment is not None:
            start, end = segment
            argv += ["-ss", f"{start / 1000:.3f}", "-t", f"{(end - start) / 1000:.3f}"]
        return argv + [fixture.path]


class SoxPlay(Player):
    name = "sox play"
    note = "`trim Ns =Ms` in samples"

    def command(self, fixture, segment):
        argv = [shutil.which("play"), "-q", fixture.path]
        if segment is not None:
            start, end = (frames_of(ms) for ms in segment)
            argv += ["trim", f"{start}s", f"={end}s"]
        return argv


class Mpv(Player):
    name = "mpv"
    formats = ("mp3", "wav", "flac", "m4a")
    note = "`--no-video --start=S --end=E`, seconds"

    def command(self, fixture, segment):
        argv = [shutil.which("mpv"), "--no-config", "--no-video", "--really-quiet", "--ao=pulse"]
        if segment is not None:
            start, end = segment
            argv += [f"--start={start / 1000:.3f}", f"--end={end / 1000:.3f}"]
        return argv + [fixture.path]


class PacatFloor(Player):
    """Not a player: raw float32 PCM of exactly the wanted samples handed to
    PulseAudio, the least any program can do to make the same sound. 50 ms
    of buffer: at 20 ms it underran now and then on a busy machine, and the
    start is no later, since reading raw PCM fills it at once."""
    name = "pacat (floor)"
    note = "raw float32 PCM of the reference samples, `--latency-msec=50`"

    def command(self, fixture, segment):
        return [shutil.which("pacat"), "--raw", "--format=float32le", f"--rate={RATE}",
                "--channels=2", "--latency-msec=50", fixture.raw_for(segment)]


class LoadAlone(Player):
    """Not a player: a program that loads the libraries ours loads for a
    kind of file, as ours does, and ends; its time from start to exit is
    the part of ours' first sound that no work of ours can take away."""
    name = "libraries loaded alone"
    formats = ("m4a", "midi")
    LIBRARIES = {"m4a": ("avutil", "avcodec", "avformat", "swresample"),
                 "midi": ("fluidsynth",)}
    note = ("`load-alone LIBRARY...`: dlopen of the libraries ours loads for the file "
            "(FFmpeg's four, FluidSynth), then exit")

    def __init__(self, executable):
        self.executable = executable

    def command(self, fixture, segment):
        # The development links name the libraries our build loads.
        folder = os.path.join("/usr/lib", sysconfig.get_config_var("MULTIARCH"))
        return [self.executable] + [os.path.realpath(os.path.join(folder, f"lib{name}.so"))
                                    for name in self.LIBRARIES[fixture.kind]]


# The sound font every MIDI player here is given: the system's General MIDI
# choice, which ours also takes first.
GENERAL_MIDI_SOUND_FONT = "/usr/share/sounds/sf2/default-GM.sf2"


class FluidsynthCli(Player):
    name = "fluidsynth"
    formats = ("midi",)
    note = "`-n -i -q -a pulseaudio SOUNDFONT FILE`: only whole MIDI plays are asked of it"

    def command(self, fixture, segment):
        return [shutil.which("fluidsynth"), "-n", "-i", "-q", "-a", "pulseaudio",
                GENERAL_MIDI_SOUND_FONT, fixture.path]


class Timidity(Player):
    """Debian's TiMidity++ reads FluidR3_GM through its default
    configuration (timidity.cfg sources fluidr3_gm.cfg)."""
    name = "timidity"
    formats = ("midi",)
    note = "`-Os FILE` (ALSA, whose default device is the sound server): only whole MIDI plays are asked of it"

    def command(self, fixture, segment):
        return [shutil.which("timidity"), "-Os", fixture.path]


def all_players(executable):
    """Ours first, then the peers."""
    return [Palvero(executable), Mpg123(), FFplay(), SoxPlay(), Mpv(), FluidsynthCli(), Timidity()]
