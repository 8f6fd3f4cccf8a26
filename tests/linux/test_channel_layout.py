"""Every channel of a multichannel file on its own speaker. Each file carries
a short tone on one channel at a time, channel after channel; played into a
sink with the file's own channels, each tone must come out on its own
position and nowhere else; played into a stereo sink, each must come out
left and right as the same decode does when `paplay` plays it with its
channel map (the server's own downmix), within 1 dB. Without a sound
server, ALSA's device with fewer channels than the file gets the player's
own downmix (ITU-R BS.775, the LFE left out), and a device with its own
channel order gets each channel where the device puts that position."""

import array
import math
import os
import struct
import subprocess
import unittest

from palvero_testkit.decode import decode
from palvero_testkit.player import player_env, run_player
from palvero_testkit.player_case import PulseTestCase, ToneTestCase
from palvero_testkit.processes import HANG_TIMEOUT
from palvero_testkit.recorder import Recorder, read_f32

RATE = 48000
TONE_SECONDS = 0.06
SLOT_SECONDS = 0.1          # a tone and the silence after it
FADE_SECONDS = 0.005        # so that a lossy codec's spread stays in the tone's slot
# FFmpeg does not take a raw AC-3 stream of fewer frames for one.
MIN_SLOTS = 3
AMPLITUDE = 0.5
TONE_HZ = 997
LFE_HZ = 60                 # within every codec's LFE band (AC-3's ends at 120 Hz)
# A tone's RMS in the middle of its slot.
TONE_RMS = AMPLITUDE / math.sqrt(2)
# Where a slot is measured, clear of the fades and of a few ms of
# difference in where the first tone is found.
WINDOW = (0.012, TONE_SECONDS - 0.012)

# The layouts, in FFmpeg's names of their channels (which are also the
# order of the bits of a WAVE_FORMAT_EXTENSIBLE mask).
LAYOUTS = [
    ("mono", ["FC"]),
    ("stereo", ["FL", "FR"]),
    ("3.0", ["FL", "FR", "FC"]),
    ("quad", ["FL", "FR", "BL", "BR"]),
    ("5.1", ["FL", "FR", "FC", "LFE", "BL", "BR"]),
    ("7.1", ["FL", "FR", "FC", "LFE", "BL", "BR", "SL", "SR"]),
]
MASK_BITS = {"FL": 0, "FR": 1, "FC": 2, "LFE": 3, "BL": 4, "BR": 5, "FLC": 6, "FRC": 7,
             "BC": 8, "SL": 9, "SR": 10}
PULSE_NAMES = {"FL": "front-left", "FR": "front-right", "FC": "front-center", "LFE": "lfe",
               "BL": "rear-left", "BR": "rear-right", "FLC": "front-left-of-center",
               "FRC": "front-right-of-center", "BC": "rear-center", "SL": "side-left",
               "SR": "side-right"}

# (name, suffix, FFmpeg's encoder options (None: the WAV itself), layouts
# the format cannot hold). Vorbis and Opus are read by libsndfile in their
# own channel order, AAC and AC-3 by FFmpeg.
FORMATS = [
    ("WAV", ".wav", None, ()),
    ("FLAC", ".flac", ["-c:a", "flac"], ()),
    ("Vorbis", ".ogg", ["-c:a", "libvorbis"], ()),
    ("Opus", ".opus", ["-c:a", "libopus", "-b:a", "256k"], ()),
    ("AAC", ".m4a", ["-c:a", "aac", "-b:a", "384k"], ()),
    ("AC-3", ".ac3", ["-c:a", "ac3"], ("7.1",)),  # AC-3 has no 7.1
]


def pulse_map(names):
    if names == ["FC"]:
        return "mono"
    return ",".join(PULSE_NAMES[name] for name in names)


def tone_samples(names):
    """Interleaved float samples: channel k's tone in slot k, silence
    elsewhere (and after the last, up to MIN_SLOTS slots)."""
    channels = len(names)
    slot, tone, fade = (int(s * RATE) for s in (SLOT_SECONDS, TONE_SECONDS, FADE_SECONDS))
    samples = [0.0] * (slot * max(channels, MIN_SLOTS) * channels)
    for k, name in enumerate(names):
        hz = LFE_HZ if name == "LFE" else TONE_HZ
        for i in range(tone):
            ramp = min(1.0, i / fade, (tone - 1 - i) / fade)
            samples[(k * slot + i) * channels + k] = (
                AMPLITUDE * ramp * math.sin(2 * math.pi * hz * i / RATE))
    return samples


def write_wav(path, names, samples, with_mask=True):
    """16-bit PCM; more than two channels in WAVE_FORMAT_EXTENSIBLE with the
    layout's mask (or, `with_mask` False, a plain header that names none)."""
    channels = len(names)
    data = array.array("h", (max(-32768, min(32767, round(s * 32768))) for s in samples))
    block = 2 * channels
    if channels > 2 and with_mask:
        mask = sum(1 << MASK_BITS[name] for name in names)
        fmt = struct.pack("<HHIIHHHHIH14s", 0xFFFE, channels, RATE, RATE * block, block, 16,
                          22, 16, mask, 1, b"\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71")
    else:
        fmt = struct.pack("<HHIIHH", 1, channels, RATE, RATE * block, block, 16)
    body = data.tobytes()
    with open(path, "wb") as out:
        out.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(body)) + b"WAVE")
        out.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        out.write(b"data" + struct.pack("<I", len(body)) + body)


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", *args], check=True,
                   timeout=HANG_TIMEOUT)


def ffmpeg_layouts():
    """FFmpeg's layout names -> their channels' names."""
    out = subprocess.run(["ffmpeg", "-v", "error", "-layouts"], check=True, capture_output=True,
                         text=True, timeout=HANG_TIMEOUT).stdout
    known = {}
    in_layouts = False
    for line in out.splitlines():
        if line.startswith("Standard channel layouts"):
            in_layouts = True
        elif in_layouts and line.strip() and not line.startswith("NAME"):
            name, channels = line.split()
            known[name] = channels.split("+")
    return known


def decoded_names(path, source_names, layouts):
    """The positions an encoder gave the file's channels (AC-3's quad and
    5.1 put the back channels at the sides), in FFmpeg's order."""
    layout = subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
         "stream=channel_layout", "-of", "csv=p=0", path],
        check=True, capture_output=True, text=True, timeout=HANG_TIMEOUT).stdout.strip()
    names = layouts.get(layout, source_names)
    return names if len(names) == len(source_names) else source_names


def slot_levels(samples, channels, slots, rate=RATE):
    """The RMS of every channel in the middle of every slot, the first slot
    starting where the recording first sounds: a list of `slots` lists, or
    None when nothing sounded."""
    threshold = AMPLITUDE / 5
    start = next((i // channels for i, v in enumerate(samples) if abs(v) > threshold), None)
    if start is None:
        return None
    # The first loud sample is within the fade and a quarter period in.
    start -= int(FADE_SECONDS * rate)
    levels = []
    for k in range(slots):
        first = start + int((k * SLOT_SECONDS + WINDOW[0]) * rate)
        end = start + int((k * SLOT_SECONDS + WINDOW[1]) * rate)
        window = samples[max(0, first) * channels:end * channels]
        frames = max(1, len(window) // channels)
        levels.append([math.sqrt(sum(v * v for v in window[c::channels]) / frames)
                       for c in range(channels)])
    return levels


def db(a, b):
    return 20 * math.log10(a / b)


class ChannelLayoutPlays(PulseTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        layouts = ffmpeg_layouts()
        cls.files = []  # (row name, path, channel names as decoded)
        for layout, names in LAYOUTS:
            source = os.path.join(cls.dir, f"{layout}.wav")
            write_wav(source, names, tone_samples(names))
            for kind, suffix, options, cannot in FORMATS:
                if layout in cannot:
                    continue
                path = source
                if options is not None:
                    path = os.path.join(cls.dir, f"{layout}{suffix}")
                    ffmpeg("-i", source, *options, path)
                cls.files.append((f"{layout} {kind}", path,
                                  decoded_names(path, names, layouts)))
        # A file whose channels come without positions: the WAVE order.
        names = dict(LAYOUTS)["5.1"]
        plain = os.path.join(cls.dir, "5.1-plain.wav")
        write_wav(plain, names, tone_samples(names), with_mask=False)
        cls.files.append(("5.1 WAV without a mask", plain, names))

    def levels_of(self, recorder, play, slots):
        """The slots' levels in what the sink heard while `play()` ran, from
        its start to a moment after its end (see slot_levels)."""
        for _ in self.plays_until_the_server_keeps_up():
            mark = recorder.frames_so_far()
            code, err = play()
            self.assertEqual((code, err), (0, ""))
            recorder.settle(0.1)
        return slot_levels(recorder.samples()[mark * recorder.channels:], recorder.channels,
                           slots)

    def player(self, sink, path):
        env = player_env(self.pulse.client_env(sink))

        def play():
            code, _, err = run_player([path], env)
            return code, err
        return play

    def paplay(self, sink, path, names):
        """The same decode (FFmpeg's) played by paplay with its map."""
        raw = path + ".f32"
        ffmpeg("-i", path, "-f", "f32le", raw)
        env = self.pulse.client_env(sink)

        def play():
            result = subprocess.run(
                ["paplay", "--raw", "--format=float32le", f"--rate={RATE}",
                 f"--channels={len(names)}", f"--channel-map={pulse_map(names)}",
                 f"--device={sink}", raw],
                env=env, capture_output=True, timeout=HANG_TIMEOUT)
            return result.returncode, result.stderr.decode(errors="replace")
        return play

    def test_every_tone_on_its_own_position(self):
        for row, path, names in self.files:
            with self.subTest(row):
                sink = self.pulse.null_sink(RATE, len(names), pulse_map(names))
                with Recorder(self.pulse, sink, os.path.join(self.dir, "own.raw")) as recorder:
                    levels = self.levels_of(recorder, self.player(sink, path), len(names))
                self.assertIsNotNone(levels, "nothing was heard")
                for k, name in enumerate(names):
                    heard = levels[k]
                    own = heard[k]
                    self.assertGreater(own, TONE_RMS / 2,
                                       f"the tone of {name} (channel {k}) is missing there; "
                                       f"levels: {[round(v, 3) for v in heard]}")
                    for c, level in enumerate(heard):
                        if c != k:
                            self.assertLess(level, own / 10,
                                            f"the tone of {name} is heard on {names[c]} too")

    def test_left_and_right_as_the_server_mixes_them(self):
        sink = self.pulse.null_sink(RATE, 2)
        floor = TONE_RMS / 50
        with Recorder(self.pulse, sink, os.path.join(self.dir, "stereo.raw")) as recorder:
            for row, path, names in self.files:
                with self.subTest(row):
                    ours = self.levels_of(recorder, self.player(sink, path), len(names))
                    reference = self.levels_of(recorder, self.paplay(sink, path, names),
                                               len(names))
                    self.assertIsNotNone(ours, "nothing was heard")
                    self.assertIsNotNone(reference, "paplay made no sound")
                    for k, name in enumerate(names):
                        for side, got, want in zip(("left", "right"), ours[k], reference[k]):
                            what = (f"the tone of {name}, {side}: {got:.4f}, "
                                    f"paplay {want:.4f}")
                            if want < floor:
                                self.assertLess(got, 2 * floor, what)
                            else:
                                self.assertLess(abs(db(got, want)) if got > 0 else 99, 1.0,
                                                what)


NO_SERVER = {"PULSE_SERVER": "unix:/nonexistent/palvero/native"}


def alsa_device(directory, captured, slave):
    """An ALSA configuration whose default device writes what it gets to
    `captured` in front of `slave`."""
    path = os.path.join(directory, "alsa.conf")
    with open(path, "w") as conf:
        conf.write(f"""
pcm.!default {{
  type file
  slave.pcm {slave}
  file "{captured}"
  format "raw"
}}
""")
    return path


# A stereo device that takes two channels and no more, as a sound card's
# own device does.
TWO_CHANNELS_ONLY = """{
    type multi
    slaves.a { pcm { type null } channels 2 }
    bindings.0 { slave a channel 0 }
    bindings.1 { slave a channel 1 }
  }"""
# A device whose channels come right first, and which takes no other map.
# (ALSA's null device never frees the map its configuration gives it: in a
# sanitized build that leak is libasound's own, and left out there.)
RIGHT_FIRST = '{ type null chmap [ "FR,FL" ] }'

BS775_LEFT = {"FL": 1.0, "FC": 1 / math.sqrt(2), "BL": 1 / math.sqrt(2),
              "SL": 1 / math.sqrt(2)}
BS775_RIGHT = {"FR": 1.0, "FC": 1 / math.sqrt(2), "BR": 1 / math.sqrt(2),
               "SR": 1 / math.sqrt(2)}


def bs775_stereo(samples, names):
    """ITU-R BS.775's stereo downmix of `samples`, the LFE left out, scaled
    so that full-scale channels cannot clip; mono on both sides."""
    left = [BS775_LEFT.get(name, 0.0) for name in names] if len(names) > 1 else [1.0]
    right = [BS775_RIGHT.get(name, 0.0) for name in names] if len(names) > 1 else [1.0]
    scale = max(1.0, sum(left), sum(right))
    channels = len(names)
    out = array.array("f")
    for i in range(0, len(samples), channels):
        frame = samples[i:i + channels]
        out.append(sum(g * v for g, v in zip(left, frame)) / scale)
        out.append(sum(g * v for g, v in zip(right, frame)) / scale)
    return out


class AlsaLayout(ToneTestCase):
    """Without a sound server: ALSA's default device, made a file."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        for layout in ("mono", "stereo", "5.1"):
            names = dict(LAYOUTS)[layout]
            write_wav(os.path.join(cls.dir, f"{layout}.wav"), names, tone_samples(names))

    def play_on_alsa(self, path, slave, env_extra=None):
        captured = os.path.join(self.dir, "alsa.raw")
        if os.path.exists(captured):
            os.unlink(captured)
        conf = alsa_device(self.dir, captured, slave)
        env = player_env({**NO_SERVER, "ALSA_CONFIG_PATH": conf, **(env_extra or {})})
        self.assertEqual(run_player([path], env), (0, "", ""))
        return read_f32(captured)

    def test_other_channels_than_the_file(self):
        # A device that takes two channels and nothing else: 5.1 mixed down,
        # mono on both speakers.
        for layout in ("5.1", "mono"):
            with self.subTest(layout):
                names = dict(LAYOUTS)[layout]
                path = os.path.join(self.dir, f"{layout}.wav")
                heard = self.play_on_alsa(path, TWO_CHANNELS_ONLY)
                expected = bs775_stereo(decode(path).samples, names)
                self.assertEqual(len(heard), len(expected))
                worst = max(abs(a - b) for a, b in zip(heard, expected))
                self.assertLess(worst, 1e-6)
                # The LFE's slot is silent, the others are not.
                levels = slot_levels(heard, 2, len(names))
                for k, name in enumerate(names):
                    loudest = max(levels[k])
                    if name == "LFE":
                        self.assertLess(loudest, 1e-6, name)
                    else:
                        self.assertGreater(loudest, TONE_RMS / 10, name)

    def test_a_device_with_its_own_order(self):
        path = os.path.join(self.dir, "stereo.wav")
        suppressions = os.path.join(self.dir, "alsa-leaks.supp")
        with open(suppressions, "w") as supp:
            supp.write("leak:libasound.so.2\n")
        heard = self.play_on_alsa(path, RIGHT_FIRST,
                                  {"LSAN_OPTIONS": f"suppressions={suppressions}:print_suppressions=0"})
        played = decode(path).samples
        swapped = array.array("f", (played[i ^ 1] for i in range(len(played))))
        self.assertEqual(heard, swapped)


if __name__ == "__main__":
    unittest.main()
