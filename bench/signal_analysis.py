"""What a recording says: where sound begins and ends, which part of the
file it was, whether every sample is the reference's, and where it broke."""
import array

import numpy as np

from palvero_testkit.compare import compare_heard

# Half a 16-bit step: anything a player deliberately plays is above it,
# the null sink's own silence is exactly zero.
SILENCE = 0.5 / 32768
PROBE = 4096


def sound_span(frames):
    """(first, last) frame index holding sound, or None for silence."""
    loud = np.flatnonzero(np.abs(frames).max(axis=1) > SILENCE)
    if loud.size == 0:
        return None
    return int(loud[0]), int(loud[-1])


def align(recorded, first, source, expected, search, probe_at=None):
    """The lag with source[i + lag] == recorded[i], found on the noise
    channel by cross-correlating a probe (by default a little after the
    first sound, past any fade-in) with the source around `expected`, the
    source position of recorded[first]."""
    if probe_at is None:
        probe_at = min(first + 2048, max(first, len(recorded) - PROBE))
    probe = recorded[probe_at:probe_at + PROBE, 1].astype(np.float64)
    if len(probe) < 256:
        return None
    lo = max(0, expected + (probe_at - first) - search)
    hi = min(len(source), expected + (probe_at - first) + search + len(probe))
    window = source[lo:hi, 1].astype(np.float64)
    if len(window) < len(probe):
        return None
    size = 1 << int(np.ceil(np.log2(len(window) + len(probe))))
    corr = np.fft.irfft(np.fft.rfft(window, size) * np.conj(np.fft.rfft(probe, size)), size)
    corr = corr[: len(window) - len(probe) + 1]
    # Normalise by the window's energy so loud stretches do not win.
    energy = np.sqrt(np.convolve(window ** 2, np.ones(len(probe)), "valid"))
    score = corr / np.maximum(energy, 1e-12)
    best = int(np.argmax(score))
    peak = score[best] / max(np.sqrt((probe ** 2).sum()), 1e-12)
    if peak < 0.5:
        return None
    return lo + best - probe_at


def compare(recorded, first, last, reference, lag):
    """(differing samples, samples compared, largest difference) over the
    heard span; frames heard beyond the reference count as differing."""
    heard = recorded[first:last + 1]
    start = first + lag
    ref = reference[max(start, 0):start + len(heard)]
    skip = max(0, -start)
    overlap = heard[skip:skip + len(ref)]
    if len(overlap) == 0:
        return heard.size, heard.size, float("inf")
    diff = np.abs(overlap - ref[: len(overlap)])
    outside = heard.size - overlap.size
    return (int(np.count_nonzero(diff)) + outside, heard.size, float(diff.max()))


def gaps(frames, first, last, min_frames=32):
    """Runs of silence of at least min_frames inside the heard span, as
    (start, length) pairs: an underrun the listener hears."""
    quiet = np.abs(frames[first:last + 1]).max(axis=1) <= SILENCE
    if not quiet.any():
        return []
    edges = np.diff(np.concatenate([[0], quiet.astype(np.int8), [0]]))
    starts = np.flatnonzero(edges == 1)
    ends = np.flatnonzero(edges == -1)
    return [(int(first + s), int(e - s)) for s, e in zip(starts, ends) if e - s >= min_frames]


def heard_exactly(recorded, expected):
    """The tests' verdict: silence, then exactly `expected`, then
    silence."""
    as_array = lambda frames: array.array("f", np.ascontiguousarray(frames, np.float32).tobytes())
    return compare_heard(as_array(recorded), as_array(expected), recorded.shape[1])
