"""Test sounds made by the bench itself, and the reference decodes the
players' output is compared with.

The signal makes alignment unambiguous: the left channel is a tone whose
pitch steps every 500 ms, the right one seeded noise under a steady tone, so
a few thousand samples of the right channel match exactly one place in the
file.
"""
import os
import subprocess
import wave

import numpy as np

from palvero_testkit import midi_file
from palvero_testkit.ffmpeg_decode import ffmpeg_decode

RATE = 44100
STEP_SECONDS = 0.5
# 16-bit sources: WAV and FLAC decode to exactly these values, and every
# player that outputs 16 bits can still reproduce them.
FULL_SCALE = 32768.0


def test_signal(first_frame, frames, seed=7):
    """int16 frames [first_frame, first_frame + frames) of the endless signal.

    Each piece is a pure function of the absolute frame number, so an hour
    can be made in chunks and any window regenerated on its own."""
    n = np.arange(first_frame, first_frame + frames, dtype=np.int64)
    step = n // int(RATE * STEP_SECONDS)
    # Semitone steps from a fixed pseudo-random walk, 220..880 Hz.
    semitone = (step * 7 + (step * step) % 11) % 24
    freq = 220.0 * 2.0 ** (semitone / 12.0)
    # Phase restarts at each step boundary: a click there is harmless and
    # keeps every frame computable on its own.
    local = (n - step * int(RATE * STEP_SECONDS)) / RATE
    left = 0.45 * np.sin(2 * np.pi * freq * local)
    rng_frames = noise_frames(first_frame, frames, seed)
    right = 0.25 * np.sin(2 * np.pi * 331.0 * n / RATE) + rng_frames
    pcm = np.stack([left, right], axis=1)
    return np.clip(np.round(pcm * 32767), -32768, 32767).astype(np.int16)


NOISE_BLOCK = 1 << 16


def noise_frames(first_frame, frames, seed):
    """Uniform noise of amplitude 0.2, seeded per 64 Ki-frame block so that a
    window deep inside an hour does not need the hour before it."""
    out = np.empty(frames)
    done = 0
    while done < frames:
        absolute = first_frame + done
        block, offset = divmod(absolute, NOISE_BLOCK)
        take = min(frames - done, NOISE_BLOCK - offset)
        rng = np.random.default_rng([seed, block])
        out[done:done + take] = rng.uniform(-0.2, 0.2, NOISE_BLOCK)[offset:offset + take]
        done += take
    return out


def write_wav(path, pcm):
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(pcm.tobytes())


def run(*cmd, **kw):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kw)


class Fixture:
    """One test file and how to get its reference decode."""

    def __init__(self, name, path, kind, reference_note):
        self.name = name        # shown in the report
        self.path = path
        self.kind = kind        # "mp3", "wav", "flac"
        self.reference_note = reference_note
        self._reference = None

    def reference(self):
        """float32 frames (N, 2) that a faithful player plays from frame 0."""
        if self._reference is None:
            self._reference = decode_reference(self.path, self.kind)
        return self._reference


def decode_reference(path, kind):
    if kind == "m4a":
        decoded = ffmpeg_decode(path)
        return np.frombuffer(decoded.samples, np.float32).reshape(-1, decoded.channels)
    if kind in ("wav", "flac"):
        source = path.rsplit(".", 1)[0] + ".source.wav"
        with wave.open(source) as w:
            raw = w.readframes(w.getnframes())
        return (np.frombuffer(raw, np.int16).reshape(-1, 2) / FULL_SCALE).astype(np.float32)
    return decode_mp3_mpg123(path)


def decode_mp3_mpg123(path, skip_frames=0, frames=None):
    """libmpg123 through its own command-line front end: gapless (the LAME
    header's encoder delay and padding removed), float32, read straight
    from the start with no seeking."""
    cmd = ["mpg123", "-q", "-e", "f32", "-s"]
    if skip_frames:
        cmd += ["-k", str(skip_frames)]
    if frames:
        cmd += ["-n", str(frames)]
    out = subprocess.run(cmd + [path], check=True, capture_output=True).stdout
    return np.frombuffer(out, np.float32).reshape(-1, 2)


def decode_mp3_ffmpeg(path):
    """ffmpeg's own MP3 decoder: an independent cross-check of mpg123's."""
    out = subprocess.run(["ffmpeg", "-v", "quiet", "-i", path, "-f", "f32le", "-ac", "2",
                          "-ar", str(RATE), "-"], check=True, capture_output=True).stdout
    return np.frombuffer(out, np.float32).reshape(-1, 2)


def make_short_fixtures(directory, seconds):
    """WAV, FLAC, CBR and VBR MP3 of the same `seconds` of signal."""
    os.makedirs(directory, exist_ok=True)
    source = os.path.join(directory, f"signal{seconds}s.source.wav")
    write_wav(source, test_signal(0, int(seconds * RATE)))
    stem = os.path.join(directory, f"signal{seconds}s")
    made = []
    wav = stem + ".wav"
    write_wav(wav, test_signal(0, int(seconds * RATE)))
    made.append(Fixture("WAV", wav, "wav", "the generated 16-bit PCM itself (x / 32768)"))
    flac = stem + ".flac"
    run("flac", "-s", "-f", "-o", flac, source)
    made.append(Fixture("FLAC", flac, "flac", "the generated 16-bit PCM itself (x / 32768)"))
    for name, rate_args, suffix in (("MP3 CBR", ["-b", "128"], "cbr"),
                                    ("MP3 VBR", ["-V", "2"], "vbr")):
        mp3 = f"{stem}.{suffix}.mp3"
        run("lame", "--quiet", *rate_args, source, mp3)
        made.append(Fixture(name, mp3, "mp3",
                            "mpg123 -e f32 (gapless) decoding the whole file from its start"))
    return {f.name: f for f in made}


def make_on_demand_fixtures(directory, seconds):
    """The kinds our player loads a library for: AAC in M4A (FFmpeg) made
    from `seconds` of signal, and the tests' MIDI tune (FluidSynth)."""
    os.makedirs(directory, exist_ok=True)
    source = os.path.join(directory, f"signal{seconds}s.source.wav")
    write_wav(source, test_signal(0, int(seconds * RATE)))
    m4a = os.path.join(directory, f"signal{seconds}s.m4a")
    # Without noise substitution, whose random state a seek cannot restore.
    run("ffmpeg", "-nostdin", "-y", "-i", source, "-c:a", "aac", "-aac_pns", "0",
        "-b:a", "128k", m4a)
    midi = os.path.join(directory, "tune.mid")
    midi_file.write(midi, 1)
    made = [Fixture("AAC M4A", m4a, "m4a",
                    "ffmpeg's own decode, cut where the MP4 edit list ends"),
            Fixture("MIDI", midi, "midi", "none: a tune of two instruments, about 5 s")]
    return {f.name: f for f in made}


# How each long file is encoded from raw 16-bit stereo on standard input.
LONG_ENCODERS = {
    "MP3 CBR": ("cbr.mp3", ["lame", "--quiet", "-r", "-s", "44.1", "--bitwidth", "16",
                            "--signed", "--little-endian", "-m", "j", "-b", "128", "-"]),
    "MP3 VBR": ("vbr.mp3", ["lame", "--quiet", "-r", "-s", "44.1", "--bitwidth", "16",
                            "--signed", "--little-endian", "-m", "j", "-V", "2", "-"]),
    "FLAC": ("flac", ["flac", "-s", "-f", "--force-raw-format", "--endian=little",
                      "--sign=signed", "--channels=2", "--bps=16", "--sample-rate=44100",
                      "-", "-o"]),
}


def make_long(directory, name, seconds, chunk_seconds=60):
    """`seconds` of the signal as `name` (a LONG_ENCODERS key), encoded in
    chunks so that an hour never sits in memory; slow to make (a minute or
    more for an hour), so kept in `directory` between runs."""
    suffix, command = LONG_ENCODERS[name]
    path = os.path.join(directory, f"signal{seconds}s.long.{suffix}")
    if os.path.exists(path):
        return path
    os.makedirs(directory, exist_ok=True)
    partial = path + ".partial"
    encoder = subprocess.Popen(command + [partial], stdin=subprocess.PIPE)
    chunk = int(chunk_seconds * RATE)
    total = int(seconds * RATE)
    for first in range(0, total, chunk):
        encoder.stdin.write(test_signal(first, min(chunk, total - first)).tobytes())
    encoder.stdin.close()
    if encoder.wait() != 0:
        raise RuntimeError(f"{command[0]} failed on {path}")
    os.rename(partial, path)
    return path


def raw_for(fixture, segment):
    """A raw float32 file of the reference samples the segment asks for
    (the whole reference for None), for the pacat floor."""
    ref = fixture.reference()
    if segment is not None:
        ref = ref[segment[0] * RATE // 1000:segment[1] * RATE // 1000]
    tag = "whole" if segment is None else f"{segment[0]}-{segment[1]}"
    path = f"{fixture.path}.{tag}.f32"
    if not os.path.exists(path):
        np.ascontiguousarray(ref, dtype="<f4").tofile(path)
    return path


Fixture.raw_for = raw_for
