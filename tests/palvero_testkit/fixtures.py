"""Test sounds generated at test time, and the same sound in every kind of
file the player is made for."""

import array
import math
import os
import shutil
import subprocess
import wave

from palvero_testkit.processes import HANG_TIMEOUT


def make_tone(path, seconds=1.0, rate=44100, channels=2):
    """A 16-bit WAV of two cosines with an offset: loud from its very first
    to its very last sample, so a recording aligns on it unambiguously, and
    different in every channel. Returns the samples as the player's decoder
    sees them (int / 32768)."""
    frames = int(seconds * rate)
    samples = array.array("h")
    for i in range(frames):
        t = i / rate
        for c in range(channels):
            value = (9000 * math.cos(2 * math.pi * (330 + 110 * c) * t + 0.3 * c)
                     + 5000 * math.cos(2 * math.pi * 1234.5 * t) + 4000 + 500 * c)
            samples.append(int(round(value)))
    with wave.open(path, "wb") as out:
        out.setnchannels(channels)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(samples.tobytes())
    return array.array("f", (s / 32768.0 for s in samples))


# Encoders for each kind of file the tests play: (suffix, command builder).
ENCODERS = {
    "wav": (".wav", None),
    "flac": (".flac", lambda src, dst: ["flac", "--silent", "-f", "-o", dst, src]),
    "ogg": (".ogg", lambda src, dst: ["oggenc", "--quiet", "-q", "4", "-o", dst, src]),
    "opus": (".opus", lambda src, dst: ["opusenc", "--quiet", src, dst]),
    "mp3-cbr": (".mp3", lambda src, dst: ["lame", "--quiet", "-b", "128", src, dst]),
    "mp3-vbr": (".mp3", lambda src, dst: ["lame", "--quiet", "-V", "2", src, dst]),
}


def encode(wav_path, kind, directory):
    """`wav_path` encoded as `kind` (a key of ENCODERS) in `directory`."""
    suffix, command = ENCODERS[kind]
    target = os.path.join(directory, f"{kind}{suffix}")
    if command is None:
        shutil.copyfile(wav_path, target)
    else:
        subprocess.run(command(wav_path, target), check=True, timeout=HANG_TIMEOUT)
    return target
