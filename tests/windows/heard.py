"""Where in a source file a recorded play starts and ends, for lossy files.

A decoded MP3 never equals its source sample for sample, so MP3 plays are
compared by position: the test file is a rising sweep (every instant has its
own frequency), a stretch of the recording is located in the source by
normalised cross-correlation, and the play's start and end follow as
positions in the source, together with how alike the two are.
"""

import math
import wave

import numpy as np

SWEEP_LOW_HZ, SWEEP_HIGH_HZ = 200.0, 4000.0
SWEEP_AMPLITUDE = 0.5
# Below this a sample counts as silence (an MP3 decoder's quiet edges).
SOUND_THRESHOLD = 0.05
# Located this far after the first heard sample, clear of the fade-in that
# a decoder produces at a cut.
PROBE_SKIP_S, PROBE_LENGTH_S = 0.05, 0.1


def make_sweep(path, seconds, rate, channels):
    """A 16-bit WAV whose frequency rises exponentially over its length;
    returns its samples as float (frames x channels)."""
    t = np.arange(int(seconds * rate)) / rate
    growth = math.log(SWEEP_HIGH_HZ / SWEEP_LOW_HZ) / seconds
    phase = 2 * math.pi * SWEEP_LOW_HZ * (np.exp(growth * t) - 1) / growth
    mono = np.round(SWEEP_AMPLITUDE * 32767 * np.sin(phase)).astype("<i2")
    frames = np.repeat(mono[:, None], channels, axis=1)
    with wave.open(path, "wb") as out:
        out.setnchannels(channels)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(frames.tobytes())
    return frames.astype(np.float64) / 32768.0


class Located:
    def __init__(self, start_ms, end_ms, similarity):
        self.start_ms, self.end_ms, self.similarity = start_ms, end_ms, similarity

    def __repr__(self):
        return (f"heard {self.start_ms:.1f} ms to {self.end_ms:.1f} ms of the source, "
                f"similarity {self.similarity:.3f}")


def locate(recording, source, rate, channels):
    """Where the sound in `recording` (interleaved float samples) lies in
    `source` (frames x channels), or None when nothing was heard."""
    frames = np.asarray(recording, dtype=np.float64).reshape(-1, channels)
    heard = without_gaps(frames).mean(axis=1)
    reference = source.mean(axis=1)
    loud = np.flatnonzero(np.abs(heard) > SOUND_THRESHOLD)
    if loud.size == 0:
        return None
    first, last = int(loud[0]), int(loud[-1])
    skip, length = int(PROBE_SKIP_S * rate), int(PROBE_LENGTH_S * rate)
    probe = heard[first + skip:first + skip + length]
    if probe.size < length:
        probe = heard[first:first + length]
        skip = 0
    position, similarity = _best_match(reference, probe)
    start = position - skip
    return Located(1000.0 * start / rate, 1000.0 * (start + last - first + 1) / rate,
                   similarity)


def without_gaps(frames, shortest=16):
    """`frames` without the runs of at least `shortest` all-zero frames: the
    silence around a play, and what an underrunning output inserts (a
    decoder's output is never exactly zero in every channel for that long
    inside a sweep)."""
    silent = np.all(frames == 0.0, axis=1)
    keep = np.ones(len(frames), dtype=bool)
    edges = np.flatnonzero(np.diff(np.concatenate(([0], silent.astype(np.int8), [0]))))
    for start, end in zip(edges[::2], edges[1::2]):
        if end - start >= shortest:
            keep[start:end] = False
    return frames[keep]


def _best_match(reference, probe):
    """The offset in `reference` where `probe` fits best, and how well
    (normalised cross-correlation, 1.0 for a perfect fit)."""
    size = 1 << int(math.ceil(math.log2(reference.size + probe.size)))
    spectrum = np.fft.rfft(reference, size) * np.conj(np.fft.rfft(probe, size))
    valid = reference.size - probe.size + 1
    products = np.fft.irfft(spectrum, size)[:valid]
    energy = np.concatenate(([0.0], np.cumsum(reference ** 2)))
    window_energy = energy[probe.size:probe.size + valid] - energy[:valid]
    scores = products / np.sqrt(np.maximum(window_energy, 1e-12) * np.sum(probe ** 2))
    best = int(np.argmax(scores))
    return best, float(scores[best])


class Exactness:
    def __init__(self, exact, detail, gap_frames=0):
        self.exact, self.detail, self.gap_frames = exact, detail, gap_frames

    def __bool__(self):
        return self.exact

    def __repr__(self):
        return self.detail


def sounding_frames(samples, channels):
    """The frames with any non-zero sample, in order: the silence before,
    after and inside a play taken out."""
    frames = np.asarray(samples, dtype=np.float32).reshape(-1, channels)
    return frames[np.any(frames != 0.0, axis=1)]


def _which_part(heard, wanted):
    count = min(heard.shape[0], wanted.shape[0])
    if np.array_equal(heard[:count], wanted[:count]):
        return "the beginnings match"
    if np.array_equal(heard[-count:], wanted[-count:]):
        return "the ends match"
    return "neither the beginnings nor the ends match"


def compare_sounding(recording, expected, channels, max_gap_ms, rate, max_tail_loss_ms=0):
    """Whether the recording's sound is `expected` sample for sample.

    Silence inside the recording is taken out before comparing: an output
    that underruns on a busy machine inserts zeros (measured: from 66 frames
    up to 190 ms while other test suites loaded both cores), which is the
    host's doing, not the player's. Everything else must match exactly, and
    the inserted silence is bounded by `max_gap_ms`. Up to
    `max_tail_loss_ms` may be missing at the very end, never at the start."""
    heard = sounding_frames(recording, channels)
    wanted = sounding_frames(expected, channels)
    if heard.shape[0] == 0:
        return Exactness(False, "nothing was heard")
    tail_loss = wanted.shape[0] - heard.shape[0]
    if 0 < tail_loss <= max_tail_loss_ms * rate / 1000 and np.array_equal(
            heard, wanted[:heard.shape[0]]):
        wanted = wanted[:heard.shape[0]]
        expected = np.asarray(expected, dtype=np.float32)[:heard.shape[0] * channels]
    if heard.shape != wanted.shape:
        return Exactness(False, f"heard {heard.shape[0]} sounding frames, expected "
                                f"{wanted.shape[0]} ({_which_part(heard, wanted)})")
    differing = np.flatnonzero(np.any(heard != wanted, axis=1))
    if differing.size:
        first = int(differing[0])
        return Exactness(False, f"{differing.size} frames differ, first at sounding frame "
                                f"{first}: heard {heard[first]}, expected {wanted[first]}")
    frames = np.asarray(recording, dtype=np.float32).reshape(-1, channels)
    loud = np.flatnonzero(np.any(frames != 0.0, axis=1))
    span = int(loud[-1] - loud[0] + 1)
    expected_frames = np.asarray(expected, dtype=np.float32).reshape(-1, channels)
    expected_loud = np.flatnonzero(np.any(expected_frames != 0.0, axis=1))
    gaps = span - int(expected_loud[-1] - expected_loud[0] + 1)
    if gaps > max_gap_ms * rate / 1000:
        return Exactness(False, f"{gaps} frames of silence inside the play", gaps)
    return Exactness(True, f"exact: {heard.shape[0]} frames, {gaps} frames of gaps, "
                           f"{max(tail_loss, 0)} lost at the end", gaps)


def compare_resampled(recording, expected, channels, rate, max_edge_ms, max_start_ms,
                      min_similarity):
    """Whether the recording's sound is `expected` played through a
    resampler, which changes every sample a little and may add or lose a
    few frames at the edges: it lasts as long as `expected`'s sound within
    `max_edge_ms`, starts where it does within `max_start_ms`, and is alike
    it (normalised cross-correlation of the mono mixes) to
    `min_similarity`. Silence inside the recording is taken out first, as
    in compare_sounding."""
    heard = sounding_frames(recording, channels).astype(np.float64)
    wanted = sounding_frames(expected, channels).astype(np.float64)
    if heard.shape[0] == 0:
        return Exactness(False, "nothing was heard")
    edge = int(max_edge_ms * rate / 1000)
    if abs(heard.shape[0] - wanted.shape[0]) > edge:
        return Exactness(False, f"heard {heard.shape[0]} sounding frames, expected "
                                f"{wanted.shape[0]} within {edge}")
    # The heard sound without its edges, located in the wanted one.
    probe = heard.mean(axis=1)[edge:heard.shape[0] - edge]
    if probe.size == 0:
        return Exactness(False, f"only {heard.shape[0]} sounding frames were heard")
    position, similarity = _best_match(wanted.mean(axis=1), probe)
    detail = (f"{heard.shape[0]} sounding frames (expected {wanted.shape[0]}), starting "
              f"{position - edge} frames from the expected start, similarity {similarity:.4f}")
    if abs(position - edge) > max_start_ms * rate / 1000 or similarity < min_similarity:
        return Exactness(False, detail)
    return Exactness(True, detail)
