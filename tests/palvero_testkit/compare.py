"""What was heard against what should have been, to the sample."""


def first_sound(samples, channels):
    """Index of the first frame with any non-zero sample, or None."""
    for i, value in enumerate(samples):
        if value != 0.0:
            return i // channels
    return None


def last_sound(samples, channels):
    for i in range(len(samples) - 1, -1, -1):
        if samples[i] != 0.0:
            return i // channels
    return None


class Comparison:
    def __init__(self, exact, detail, offset=None):
        self.exact, self.detail, self.offset = exact, detail, offset

    def __bool__(self):
        return self.exact

    def __repr__(self):
        return self.detail


def compare_heard(recording, expected, channels, tolerance=0.0):
    """Whether `recording` is silence, then exactly `expected` (or each
    sample within `tolerance` of it), then silence.

    The expected samples are placed where their first non-zero sample meets
    the recording's first non-zero sample; leading and trailing zeros of the
    expectation are silence and so can only be checked as such."""
    heard_at = first_sound(recording, channels)
    expected_at = first_sound(expected, channels)
    if expected_at is None:
        return Comparison(heard_at is None,
                          "silence" if heard_at is None else f"sound at frame {heard_at}")
    if heard_at is None:
        return Comparison(False, "nothing was heard")
    offset = (heard_at - expected_at) * channels
    if offset < 0:
        return Comparison(False, "sound heard before the expected start")
    got = recording[offset:offset + len(expected)]
    if len(got) < len(expected):
        return Comparison(False, f"recording ends {(len(expected) - len(got)) // channels}"
                                 " frames too early (cut at the end?)", offset // channels)

    def differ(a, b):
        return a != b if tolerance == 0 else not abs(a - b) <= tolerance

    bad = None if got == expected else next(
        (i for i in range(len(expected)) if differ(got[i], expected[i])), None)
    if bad is not None:
        count = sum(1 for a, b in zip(got, expected) if differ(a, b))
        return Comparison(False, f"{count} samples differ, first at frame "
                                 f"{bad // channels}: heard {got[bad]!r}, expected "
                                 f"{expected[bad]!r}", offset // channels)
    after = recording[offset + len(expected):]
    extra = first_sound(after, channels)
    if extra is not None:
        return Comparison(False, f"sound after the end, from frame {extra} after it",
                          offset // channels)
    how = "exact" if got == expected else f"within {tolerance}"
    return Comparison(True, f"{how}: {len(expected) // channels} frames", offset // channels)
