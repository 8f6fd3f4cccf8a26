"""The cases of the bench: what each one plays, which signals it sends,
and which figures it takes from a run."""
import signal

import numpy as np

import signal_analysis as sa
from fixtures import FULL_SCALE, RATE, test_signal

# Starts and ends inside MPEG frames: 1190 ms is frame sample 639 of the
# raw frame grid and 592 after the decoder's 1105-sample delay; 2600 ms is
# 612 and 565.
SEGMENT = (1190, 2600)
CLOSE_AFTER_S = 1.0
STALL_AT_S = 0.9
STALLS_MS = (30, 80, 150, 400)
GROWTH = {"5 s": (5000, 6000), "55 min": (3300000, 3301000)}
SEGMENT_FORMATS = ("MP3 CBR", "MP3 VBR", "WAV", "FLAC")
# The segments whose first sound or memory is held against the floor.
CLOSE_CALL_SEGMENTS = ("MP3 CBR", "WAV")
# Cost against the file's length: the first second of each, and the growth
# segments in each hour-long file. Ours alone: the peers' growth is the
# VBR rows above.
LENGTHS = {"10 s": 10, "10 min": 600, "1 h": 3600}
LENGTH_FORMATS = ("MP3 CBR", "MP3 VBR", "FLAC")
FIRST_SECOND = (0, 1000)
ALIGN_SEARCH = RATE  # a second either way covers every player's slips


class Case:
    def __init__(self, key, fixture, segment=None, actions=(), floor=False,
                 exact=True, expected_frames=None, aligned=True, ours_only=False, group=None,
                 close_call=False, load_floor=False):
        self.key = key
        # Cases that a figure sets against each other (5 s and 55 min in,
        # the lengths of one format) take their turns round by round, as
        # the players do, so that a slow stretch of the machine falls on
        # both sides of the ratio.
        self.group = group or key
        self.fixture = fixture
        self.segment = segment
        self.actions = actions
        self.floor = floor          # pacat plays the same samples too
        self.exact = exact          # a full reference decode exists
        self.expected_frames = expected_frames
        self.aligned = aligned      # plays the generated signal, so it can be aligned
        self.ours_only = ours_only  # no peer runs it
        # A figure within a millisecond or 15 % of the floor: five rounds
        # leave its median to the run (pacat's own exit moved from 6.7 to
        # 5.3 ms between runs), so it gets more.
        self.close_call = close_call
        # The libraries ours loads for the file are also loaded alone.
        self.load_floor = load_floor

    def requested(self):
        """(start, end) frames the player was asked for."""
        if self.segment is None:
            return 0, len(self.fixture.reference()) if self.exact else None
        return (self.segment[0] * RATE // 1000, self.segment[1] * RATE // 1000)


def build_cases(short, stall_file, ten_s, hour, on_demand, long_files):
    cases = [Case(f"segment/{name}", short[name], SEGMENT, floor=True,
                  close_call=name in CLOSE_CALL_SEGMENTS) for name in SEGMENT_FORMATS]
    cases.append(Case("play10s", ten_s, floor=True, close_call=True))
    cases.append(Case("close", ten_s, actions=((CLOSE_AFTER_S, signal.SIGTERM),)))
    for ms in STALLS_MS:
        cases.append(Case(f"stall/{ms}", stall_file, actions=(
            (STALL_AT_S, signal.SIGSTOP), (STALL_AT_S + ms / 1000, signal.SIGCONT))))
    for label, segment in GROWTH.items():
        cases.append(Case(f"growth/{label}", hour, segment, exact=False, group="growth",
                          close_call=True))
    for name in LENGTH_FORMATS:
        for label in LENGTHS:
            cases.append(Case(f"length/{name}/{label}", long_files[name, label], FIRST_SECOND,
                              exact=False, ours_only=True, group=f"length/{name}"))
        for label, segment in GROWTH.items():
            cases.append(Case(f"growth/{name}/{label}", long_files[name, "1 h"], segment,
                              exact=False, ours_only=True, group=f"growth/{name}",
                              close_call=True))
    # Whole plays of the kinds a library is loaded for: what that costs.
    cases.append(Case("play/AAC M4A", on_demand["AAC M4A"], load_floor=True))
    cases.append(Case("play/MIDI", on_demand["MIDI"], exact=False, aligned=False,
                      load_floor=True))
    return cases


def in_turns(cases):
    """The cases by group, in the order the groups first come: a group's
    cases are measured round by round together."""
    groups = {}
    for case in cases:
        groups.setdefault(case.group, []).append(case)
    return list(groups.values())


def rounds_of(group, runs, close_call_runs):
    """How many measured rounds a group gets: the most any of its cases needs."""
    return max(close_call_runs if case.close_call else runs for case in group)


def source_window(start_frame, frames):
    """The generated signal around a position, as float: what every decoder
    of every format approximates, for alignment."""
    base = max(0, start_frame)
    return base, (test_signal(base, frames) / FULL_SCALE).astype(np.float32)


def measure(case, result):
    """The figures of one run, as a flat dict for the results file."""
    rec = result.recording
    row = {"status": result.status, "timed_out": result.timed_out, "cpu_s": result.cpu_s,
           "maxrss_kib": result.maxrss_kib, "pss_kib": result.pss_kib, "clock_jitter_ms": rec.jitter_ns / 1e6}
    span = sa.sound_span(rec.frames)
    signals = dict(result.signals)
    if result.exit_ns is not None:
        row["run_ms"] = (result.exit_ns - result.start_ns) / 1e6
    if span is None:
        row["silent"] = True
        return row
    first, last = span
    heard_start_ns, heard_end_ns = rec.time_ns(first), rec.time_ns(last + 1)
    row["first_sound_ms"] = (heard_start_ns - result.start_ns) / 1e6
    if result.exit_ns is not None:
        row["last_sound_to_exit_ms"] = (result.exit_ns - heard_end_ns) / 1e6
    if "SIGTERM" in signals:
        row["close_to_silence_ms"] = (heard_end_ns - signals["SIGTERM"]) / 1e6
        if result.exit_ns is not None:
            row["close_to_exit_ms"] = (result.exit_ns - signals["SIGTERM"]) / 1e6
    row["heard_frames"] = last + 1 - first
    found = sa.gaps(rec.frames, first, last)
    row["gaps"] = len(found)
    row["longest_gap_ms"] = max((n for _, n in found), default=0) * 1000 / RATE
    if not case.aligned:
        return row

    start, end = case.requested()
    base, source = source_window(start - 2 * RATE, (end or start + 2 * RATE) - start + 4 * RATE)
    lag = sa.align(rec.frames, first, source, start - base, ALIGN_SEARCH)
    if lag is None:
        row["unaligned"] = True
        return row
    # A second alignment just before the end: a stall that lost samples
    # moves it forward, one that inserted silence or repeats moves it back.
    probe_at = last - 2048 - sa.PROBE
    if probe_at > first:
        end_lag = sa.align(rec.frames, first, source, start - base, ALIGN_SEARCH, probe_at)
        row["drift"] = None if end_lag is None else end_lag - lag
    lag += base
    row["start_error"] = first + lag - start
    if end is not None and "SIGTERM" not in signals:
        row["end_error"] = last + 1 + lag - end
    if case.exact:
        reference = case.fixture.reference()
        differing, compared, worst = sa.compare(rec.frames, first, last, reference, lag)
        row.update(differing=differing, compared=compared, max_difference=worst)
        if "SIGTERM" not in signals and not case.actions:
            # The strict verdict: silence, exactly the requested samples, silence.
            verdict = sa.heard_exactly(rec.frames, reference[start:end])
            row.update(exact=bool(verdict), exact_detail=repr(verdict))
    return row
