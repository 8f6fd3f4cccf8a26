"""Turns the results of one bench run into bench/REPORT.md and the plot.

    report.py RESULTS.json REPORT.md PLOT.png [CLOSING_NOTE.md]
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile

from length_report import length_plot, length_table

OURS = "PalveroAudioPlayer"
FLOOR = "pacat (floor)"
LOAD_ALONE = "libraries loaded alone"
# The hour-long files whose growth segments ours alone plays.
LENGTH_FORMATS_REPORTED = ("MP3 CBR", "MP3 VBR", "FLAC")
FORMATS = ("MP3 CBR", "MP3 VBR", "WAV", "FLAC")
STALLS = (30, 80, 150, 400)
# The whole-play cases of the kinds our player loads a library for, and the
# kind each is.
ON_DEMAND = {"AAC M4A": "m4a", "MIDI": "midi"}
# What ours loads for each of them.
LOADED_FOR = {"AAC M4A": "FFmpeg's libraries", "MIDI": "FluidSynth"}
# How far ours' first sound may lie behind the libraries' load alone.
LOAD_SLACK_MS = 10


class Results:
    def __init__(self, data):
        self.data = data
        self.rows = data["rows"]
        self.formats_of = {p["name"]: p["formats"] for p in data["players"]}
        # Those that play the generated MP3, WAV and FLAC files, which most
        # tables are about; the MIDI players and the load alone join only the
        # tables of the kinds ours loads a library for.
        self.everyone = [p["name"] for p in data["players"] if p["name"] != LOAD_ALONE]
        self.players = [p for p in self.everyone
                        if set(self.formats_of[p]) & {"mp3", "wav", "flac"}]
        self.peers = [p for p in self.players if p not in (OURS, FLOOR)]
        self.all_peers = [p for p in self.everyone if p not in (OURS, FLOOR)]

    def values(self, case, player, key):
        return [r[key] for r in self.rows
                if r["case"] == case and r["player"] == player and r.get(key) is not None]

    def ran(self, case, player):
        return any(r["case"] == case and r["player"] == player for r in self.rows)

    def median(self, case, player, key):
        v = self.values(case, player, key)
        return statistics.median(v) if v else None


def fmt(x, digits=1):
    if x is None:
        return "–"
    if isinstance(x, int) or float(x).is_integer() and digits == 0:
        return f"{int(x)}"
    return f"{x:.{digits}f}"


def cell(values, digits=1, scale=1.0):
    """median (min … max)"""
    if not values:
        return "–"
    v = [x * scale for x in values]
    return f"{fmt(statistics.median(v), digits)} ({fmt(min(v), digits)} … {fmt(max(v), digits)})"


def ratio(ours, theirs):
    # A ratio of figures that can be zero or negative (a silence that came
    # before the signal's timestamp) says nothing.
    if ours is None or theirs is None or ours <= 0 or theirs <= 0:
        return "–"
    return f"{ours / theirs:.2f}"


def why_missing(res, case, player):
    if not res.ran(case, player):
        if case.startswith("segment/") and case.split("/", 1)[1] in ("WAV", "FLAC") \
                and "wav" not in res.formats_of.get(player, ()):
            return "cannot play WAV/FLAC"
        kind = ON_DEMAND.get(case.split("/", 1)[1]) if case.startswith("play/") else None
        if kind and kind not in res.formats_of.get(player, ()):
            return "cannot play it"
        return "not run"
    return "no sound"


def table(header, rows):
    out = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    out += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return "\n".join(out) + "\n"


def simple_figure(res, case, key, unit_note, digits=1, scale=1.0, with_ratio=True, players=None):
    ours = res.median(case, OURS, key)
    header = ["Player", f"median (min … max) {unit_note}"] + (["ours ÷ this"] if with_ratio else [])
    rows = []
    for p in players or res.players:
        if p == FLOOR and not res.ran(case, p):
            continue
        v = res.values(case, p, key)
        line = [p, cell(v, digits, scale) if v else why_missing(res, case, p)]
        if with_ratio:
            line.append("" if p == OURS else ratio(ours, res.median(case, p, key)))
        rows.append(line)
    return table(header, rows)


def on_demand_figure(res, case, key, unit_note, **kwargs):
    """One of the kinds ours loads a library for: every player, those that
    cannot play it said so."""
    return simple_figure(res, f"play/{case}", key, unit_note, players=res.everyone, **kwargs)


def first_sound_segments(res):
    header = ["Player"] + [f"segment, {f}" for f in FORMATS]
    rows = []
    for p in res.players:
        rows.append([p] + [cell(res.values(f"segment/{f}", p, "first_sound_ms"))
                           if res.values(f"segment/{f}", p, "first_sound_ms")
                           else why_missing(res, f"segment/{f}", p) for f in FORMATS])
    ratios = []
    for peer in res.peers:
        ratios.append([f"ours ÷ {peer}"] + [ratio(res.median(f"segment/{f}", OURS, "first_sound_ms"),
                                                   res.median(f"segment/{f}", peer, "first_sound_ms"))
                                             for f in FORMATS])
    return table(header, rows + ratios)


def segment_errors(res):
    header = ["Player"] + [f"{f} start / end" for f in FORMATS]
    rows = []
    for p in res.players:
        line = [p]
        for f in FORMATS:
            s = res.values(f"segment/{f}", p, "start_error")
            e = res.values(f"segment/{f}", p, "end_error")
            line.append(f"{cell(s, 0)} / {cell(e, 0)}" if s else why_missing(res, f"segment/{f}", p))
        rows.append(line)
    return table(header, rows)


def identical(res, case, p):
    d = res.values(case, p, "differing")
    if not d:
        return why_missing(res, case, p)
    n = res.values(case, p, "compared")
    worst = max(res.values(case, p, "max_difference"))
    exact = res.values(case, p, "exact")
    if exact and all(exact):
        return f"yes, all {len(exact)} runs ({statistics.median(n)} samples each)"
    exact_runs = sum(1 for x in exact if x)
    if max(d) == 0:
        # Every heard sample is right, but not the requested ones alone.
        details = sorted(set(res.values(case, p, "exact_detail")))
        return f"samples right, span not ({exact_runs} of {len(d)} runs exact): {details[0]}"
    return (f"no ({exact_runs} of {len(d)} runs exact): median {statistics.median(d)} of "
            f"{statistics.median(n)} heard samples differ, largest difference {worst:.2g}")


def exactness(res):
    header = ["Player"] + [f"segment, {f}" for f in FORMATS] + ["10 s play, MP3 CBR"]
    rows = [[p] + [identical(res, f"segment/{f}", p) for f in FORMATS] + [identical(res, "play10s", p)]
            for p in res.players]
    return table(header, rows)


def stall_ok(res, p, ms):
    """No silent run and no lost or repeated stretch: the file position at
    the end of the sound is as far from the start as the time heard."""
    runs = [r for r in res.rows if r["case"] == f"stall/{ms}" and r["player"] == p]
    if not runs:
        return None
    return all(not r.get("silent") and r.get("gaps", 1) == 0 and r.get("drift") == 0
               for r in runs)


def stall_table(res):
    header = ["Player"] + [f"{ms} ms" for ms in STALLS] + ["longest stall without a gap"]
    rows = []
    for p in res.players:
        if p == FLOOR:
            continue
        oks = [stall_ok(res, p, ms) for ms in STALLS]
        cells = []
        for ms, ok in zip(STALLS, oks):
            gaps = res.values(f"stall/{ms}", p, "longest_gap_ms")
            drift = res.values(f"stall/{ms}", p, "drift")
            broken = sum(1 for r in res.rows if r["case"] == f"stall/{ms}" and r["player"] == p
                         and (r.get("gaps", 1) or r.get("drift") != 0))
            if ok is None:
                cells.append("–")
            elif ok:
                cells.append("no gap")
            else:
                what = [f"silence up to {max(gaps):.0f} ms"] if gaps and max(gaps) > 0 else []
                if drift and min(drift) < 0:
                    what.append(f"up to {-min(drift)} samples delayed")
                if drift and max(drift) > 0:
                    what.append(f"up to {max(drift)} samples skipped")
                cells.append(f"gap in {broken} of {len(gaps)} runs: " + ", ".join(what))
        tolerated = [ms for ms, ok in zip(STALLS, oks) if ok]
        best = "none of them" if not tolerated else f"{max(tolerated)} ms"
        rows.append([p] + cells + [best])
    return table(header, rows)


def growth_table(res):
    header = ["Player", "first sound, 5 s in (ms)", "first sound, 55 min in (ms)",
              "55 min ÷ 5 s", "start error 5 s / 55 min (samples)"]
    rows = []
    for p in res.players:
        if p == FLOOR:
            continue
        a = res.values("growth/5 s", p, "first_sound_ms")
        b = res.values("growth/55 min", p, "first_sound_ms")
        ea = res.values("growth/5 s", p, "start_error")
        eb = res.values("growth/55 min", p, "start_error")
        rows.append([p, cell(a), cell(b), ratio(statistics.median(b) if b else None,
                                                 statistics.median(a) if a else None),
                     f"{cell(ea, 0)} / {cell(eb, 0)}"])
    ours_b = res.median("growth/55 min", OURS, "first_sound_ms")
    for peer in res.peers:
        rows.append([f"ours ÷ {peer}", ratio(res.median("growth/5 s", OURS, "first_sound_ms"),
                                             res.median("growth/5 s", peer, "first_sound_ms")),
                     ratio(ours_b, res.median("growth/55 min", peer, "first_sound_ms")), "", ""])
    return table(header, rows)


def bar_rows(res, who):
    """(bar, figure of this run, met) for `who`: the bar the player is held to."""
    m = res.median
    lines = []

    def best_peer(case, key):
        vals = [(m(case, p, key), p) for p in res.all_peers if m(case, p, key) is not None]
        return min(vals) if vals else (None, None)

    for case, label in (("play10s", "from the start"), ("segment/MP3 CBR", "segment, MP3 CBR")):
        ours = m(case, who, "first_sound_ms")
        fastest, peer = best_peer(case, "first_sound_ms")
        lines.append((f"first sound ({label}) ≤ fastest peer's median",
                      f"{fmt(ours)} ms vs {peer} {fmt(fastest)} ms",
                      ours is not None and fastest is not None and ours <= fastest))
    for f in FORMATS:
        case = f"segment/{f}"
        s = res.values(case, who, "start_error")
        e = res.values(case, who, "end_error")
        d = res.values(case, who, "differing")
        x = res.values(case, who, "exact")
        ok = bool(s) and all(v == 0 for v in s + e + d) and len(d) == len(s) and all(x)
        lines.append((f"{f}: 0 samples error at start and end, every sample identical",
                      f"start {sorted(set(s))}, end {sorted(set(e))}, differing {sorted(set(d))}",
                      ok))
    ours = m("play10s", who, "maxrss_kib")
    smallest, peer = best_peer("play10s", "maxrss_kib")
    lines.append(("peak memory within 1 MiB of the smallest peer",
                  f"{fmt(ours / 1024 if ours else None, 2)} MiB vs {peer} "
                  f"{fmt(smallest / 1024 if smallest else None, 2)} MiB",
                  ours is not None and smallest is not None and ours <= smallest + 1024))
    ours = m("play10s", who, "cpu_s")
    cheapest, peer = best_peer("play10s", "cpu_s")
    lines.append(("CPU ≤ the cheapest peer's (10 s play)", f"{fmt(ours, 3)} s vs {peer} {fmt(cheapest, 3)} s",
                  ours is not None and cheapest is not None and ours <= cheapest))
    exits = res.values("play10s", who, "last_sound_to_exit_ms")
    lines.append(("exit within 15 ms of the last sample (10 s play)",
                  f"{cell(exits)} ms", bool(exits) and statistics.median(exits) <= 15))
    silence = res.values("close", who, "close_to_silence_ms")
    lines.append(("silence within 20 ms of a close request",
                  f"{cell(silence)} ms", bool(silence) and statistics.median(silence) <= 20))
    ok400 = stall_ok(res, who, 400)
    lines.append(("no gap at a 400 ms stall", "no gap in any run" if ok400 else "gap or lost samples",
                  bool(ok400)))
    a, b = m("growth/5 s", who, "first_sound_ms"), m("growth/55 min", who, "first_sound_ms")
    lines.append(("55 min in starts within 3× of 5 s in", f"{fmt(b)} ms vs {fmt(a)} ms",
                  a is not None and b is not None and b <= 3 * a))
    # MIDI: only the MIDI players play it.
    ours = m("play/MIDI", who, "first_sound_ms")
    fastest, peer = best_peer("play/MIDI", "first_sound_ms")
    lines.append(("first sound (MIDI) ≤ fastest peer's median",
                  f"{fmt(ours)} ms vs {peer} {fmt(fastest)} ms",
                  ours is not None and fastest is not None and ours <= fastest))
    ours = m("play/MIDI", who, "maxrss_kib")
    smallest, peer = best_peer("play/MIDI", "maxrss_kib")
    lines.append(("peak memory (MIDI) ≤ the smallest peer's",
                  f"{fmt(ours / 1024 if ours else None, 2)} MiB vs {peer} "
                  f"{fmt(smallest / 1024 if smallest else None, 2)} MiB",
                  ours is not None and smallest is not None and ours <= smallest))
    return lines


def floor_rows(res, who):
    """(goal, figure of this run, met) against pacat writing the same samples
    as raw PCM, and against the smallest peer for memory."""
    m = res.median
    lines = []

    def near_floor(case, key, label, slack, unit, scale=1.0, digits=1):
        ours, floor = m(case, who, key), m(case, FLOOR, key)
        met = ours is not None and floor is not None and slack(ours, floor)
        lines.append((label, f"{fmt(ours and ours * scale, digits)} {unit} vs pacat "
                      f"{fmt(floor and floor * scale, digits)} {unit}", met))

    for case, kind in (("play10s", "MP3"), ("segment/WAV", "WAV")):
        ours = m(case, who, "maxrss_kib")
        vals = [(m(case, p, "maxrss_kib"), p) for p in res.peers
                if m(case, p, "maxrss_kib") is not None]
        smallest, peer = min(vals) if vals else (None, None)
        lines.append((f"peak memory ≤ the smallest peer's ({kind}, {case})",
                      f"{fmt(ours and ours / 1024, 2)} MiB vs {peer} "
                      f"{fmt(smallest and smallest / 1024, 2)} MiB",
                      ours is not None and smallest is not None and ours <= smallest))
    near_floor("play10s", "first_sound_ms", "first sound within 3 ms of pacat's (from the start)",
               lambda o, f: o <= f + 3, "ms")
    near_floor("segment/MP3 CBR", "first_sound_ms",
               "first sound within 3 ms of pacat's (segment, MP3 CBR)",
               lambda o, f: o <= f + 3, "ms")
    near_floor("play10s", "cpu_s", "CPU within 15 % of pacat's (10 s MP3 play)",
               lambda o, f: o <= 1.15 * f, "s", digits=3)
    near_floor("play10s", "last_sound_to_exit_ms", "exit within 1 ms of pacat's after the last sample",
               lambda o, f: o <= f + 1, "ms")
    ours, load = m("play/AAC M4A", who, "first_sound_ms"), m("play/AAC M4A", LOAD_ALONE, "run_ms")
    lines.append((f"first sound within {LOAD_SLACK_MS} ms of loading FFmpeg's libraries alone "
                  "(AAC M4A)", f"{fmt(ours)} ms vs {fmt(load)} ms",
                  ours is not None and load is not None and ours <= load + LOAD_SLACK_MS))
    for case_5s, case_55, label in [("growth/5 s", "growth/55 min", "MP3 VBR, beside the peers")] + [
            (f"growth/{n}/5 s", f"growth/{n}/55 min", n) for n in LENGTH_FORMATS_REPORTED]:
        a, b = m(case_5s, who, "first_sound_ms"), m(case_55, who, "first_sound_ms")
        if a is None and b is None:
            continue
        lines.append((f"55 min in within 2× of 5 s in ({label}, 1 h file)",
                      f"{fmt(b)} ms vs {fmt(a)} ms",
                      a is not None and b is not None and b <= 2 * a))
    return lines


def floor_table(res):
    rows = [[label, figure, "met" if met else "**not met**"]
            for label, figure, met in floor_rows(res, OURS)]
    return table(["Goal", "this run", "verdict"], rows)


def bars(res):
    """The bar judged on this run for our player."""
    rows = [[label, figure, "met" if met else "**not met**"]
            for label, figure, met in bar_rows(res, OURS)]
    return table(["Bar", "this run", "verdict"], rows)


def plot(res, path):
    """Six panels of median bars with min–max whiskers, this player first."""
    panels = [
        ("play10s", "first_sound_ms", 1, "first sound, from start (ms)"),
        ("segment/MP3 CBR", "first_sound_ms", 1, "first sound, segment MP3 CBR (ms)"),
        ("play10s", "cpu_s", 1, "CPU user+system, 10 s play (s)"),
        ("play10s", "maxrss_kib", 1 / 1024, "peak RSS, 10 s play (MiB)"),
        ("play10s", "last_sound_to_exit_ms", 1, "last sample to exit (ms)"),
        ("close", "close_to_silence_ms", 1, "close request to silence (ms)"),
        ("growth/5 s", "first_sound_ms", 1, "first sound, 5 s into 1 h VBR (ms)"),
        ("growth/55 min", "first_sound_ms", 1, "first sound, 55 min into 1 h VBR (ms)"),
    ]
    with tempfile.TemporaryDirectory() as tmp:
        script = ["set terminal pngcairo size 1500,1200 font ',9'", f"set output '{path}'",
                  "set multiplot layout 4,2 title 'PalveroAudioPlayer and its peers: median, whiskers min…max'",
                  "set style data histograms", "set style histogram errorbars lw 1",
                  "set style fill solid 0.6 border -1", "set boxwidth 0.8", "set xtics rotate by -20",
                  "unset key", "set yrange [0:*]", "set grid ytics"]
        for i, (case, key, scale, title) in enumerate(panels):
            data = os.path.join(tmp, f"p{i}.dat")
            lines = []
            for p in res.players:
                v = [x * scale for x in res.values(case, p, key)]
                if v:
                    lines.append(f"\"{p}\" {statistics.median(v)} {min(v)} {max(v)}\n")
            with open(data, "w") as f:
                f.writelines(lines or ["\"no data\" 0 0 0\n"])
            # A close can be silent before the signal's timestamp: show it.
            negative = any(float(line.split()[-2]) < 0 for line in lines)
            script += ["set yrange [*:*]" if negative else "set yrange [0:*]",
                       f"set title '{title}'",
                       f"plot '{data}' using 2:3:4:xtic(1) lc rgb '#3b6ea8'"]
        script.append("unset multiplot")
        subprocess.run(["gnuplot"], input="\n".join(script), text=True, check=True)


def machine_lines(res):
    m = res.data["machine"]
    lines = [f"- Date: {m['date']}; whole bench {res.data['duration_s'] / 60:.1f} min, "
             f"{rounds_text(res.data)} of every player in every case",
             f"- CPU: {m['cpu']}, nproc {m['nproc']}; kernel {m['kernel']}; {m['pulseaudio']}"]
    lines += [f"- {k}: {v}" for k, v in m["versions"].items()]
    return "\n".join(lines) + "\n"


def rounds_text(data):
    """How many measured rounds the cases had, in words."""
    close = data.get("close_call_runs", data["runs"])
    text = f"{data['runs']} measured rounds"
    if close != data["runs"]:
        cases = ", ".join(f"`{c}`" for c in data.get("close_call_cases", []))
        text += f" ({close} for the cases held within a hair of the floor: {cases})"
    return text


def jitter_line(res):
    j = [r["clock_jitter_ms"] for r in res.rows if "clock_jitter_ms" in r]
    return (f"median read lateness behind the best read {statistics.median(j):.2f} ms "
            f"(largest {max(j):.2f} ms) over {len(j)} runs")


def render(res, plot_name, closing_note, length_plot_name):
    rc = res.data["reference_checks"]
    out = []
    out.append("# Benchmark: PalveroAudioPlayer against the players a user would pick instead\n")
    out.append("Generated by `scripts/bench` (figures of its last full run; "
               "regenerate with `scripts/bench`). Every figure is the median over the runs, "
               "with the range (min … max) beside it; \"ours ÷ this\" is our median divided by "
               "that player's median (below 1: we are faster, cheaper or smaller).\n")
    out.append(f"![main figures]({plot_name})\n")
    out.append("The Windows build under Wine (the shipped 32-bit executable beside its "
               "64-bit twin, and what emulating i386 costs) is measured in "
               "[WINE.md](WINE.md).\n")
    out.append("## Machine\n\n" + machine_lines(res))
    out.append("## The bar\n\n" + bars(res))
    out.append("## At the floor\n\nOurs against pacat handing the server the same samples "
               "as raw PCM (the least any program can do for the same sound), and peak memory "
               "against the smallest peer; medians of this run.\n\n" + floor_table(res))
    out.append("## Time from process start to the first sample heard\n\n"
               "A 10 s MP3 CBR file played from its start:\n\n"
               + simple_figure(res, "play10s", "first_sound_ms", "ms"))
    out.append("\nA segment 1190 ms … 2600 ms (starts and ends inside MPEG frames) of the "
               "10 s file in each format:\n\n" + first_sound_segments(res))
    out.append("\n## Segment start and end error, in samples\n\n"
               "Heard first sample minus requested first sample, heard end minus requested "
               "end, for 1190 ms … 2600 ms (frames 52479 … 114660 at 44.1 kHz).\n\n"
               + segment_errors(res))
    out.append("\n## Is every sample heard the reference's?\n\n" + exactness(res))
    out.append("\n## CPU seconds (user + system), 10 s play\n\n"
               + simple_figure(res, "play10s", "cpu_s", "s", digits=3))
    out.append("\n## Peak resident memory, 10 s play\n\n"
               + simple_figure(res, "play10s", "maxrss_kib", "MiB", digits=2, scale=1 / 1024))
    out.append("\n## Time from the last sample heard to process exit\n\n10 s play:\n\n"
               + simple_figure(res, "play10s", "last_sound_to_exit_ms", "ms")
               + "\nSegment of the MP3 CBR file:\n\n"
               + simple_figure(res, "segment/MP3 CBR", "last_sound_to_exit_ms", "ms"))
    out.append("\n## Close request (SIGTERM 1 s after start, 10 s play)\n\nSignal to silence:\n\n"
               + simple_figure(res, "close", "close_to_silence_ms", "ms")
               + "\nSignal to exit:\n\n" + simple_figure(res, "close", "close_to_exit_ms", "ms"))
    out.append("\n## Stall tolerance (SIGSTOP 0.9 s after start, SIGCONT after the pause)\n\n"
               + stall_table(res))
    out.append("\n## Growth: first sound for a 1 s segment of a one-hour VBR MP3\n\n"
               + growth_table(res))
    out.append("\n## Cost against the file's length (our player)\n\n"
               "The first second of a 10 s, a 10 min and a 1 h file of each kind, and a 1 s "
               "segment 5 s and 55 min into the hour:\n\n" + length_table(res)
               + f"\n![cost against the file length]({length_plot_name})\n")
    out.append("\n## Formats a library is loaded for: AAC in M4A (FFmpeg), MIDI (FluidSynth)\n\n"
               "Whole plays (the M4A holds the 10 s signal; the MIDI file is a tune of about "
               "5 s, which the MIDI players read with the same General MIDI sound font). "
               "First sound, and beside it the time a program takes from its start to its exit "
               "that only loads the libraries ours loads for the file:\n\n"
               + "".join(f"{case}:\n\n" + on_demand_figure(res, case, "first_sound_ms", "ms")
                         + f"\n{LOADED_FOR[case]} loaded alone: "
                         + cell(res.values(f"play/{case}", LOAD_ALONE, "run_ms")) + " ms.\n\n"
                         for case in ON_DEMAND)
               + "CPU seconds (user + system):\n\n"
               + "".join(f"{case}:\n\n" + on_demand_figure(res, case, "cpu_s", "s", digits=3)
                         + "\n" for case in ON_DEMAND)
               + "Peak resident memory:\n\n"
               + "".join(f"{case}:\n\n" + on_demand_figure(res, case, "maxrss_kib", "MiB",
                                                             digits=2, scale=1 / 1024)
                         + "\n" for case in ON_DEMAND))
    out.append("\n## How each player was asked\n\n"
               + table(["Player", "segment given as"],
                       [[p["name"], p["note"]] for p in res.data["players"]]))
    out.append(f"""
## Method

- **One run, interleaved.** Every case runs each player once, then each again (A B C … A B C …),
  {rounds_text(res.data)}; the cases a figure sets against each other (5 s and 55 min
  into the hour, the three lengths of one format) take their turns the same way, round by round.
  Before them comes one unmeasured round of every player on every format,
  so that no one pays for a cold page cache. The long files are read once into the page cache
  before any case.
- **Sound path.** A private PulseAudio 16 (own runtime directory, no other modules) with one
  `module-null-sink` at float32le, 44100 Hz, stereo, `norewinds=1`; `avoid-resampling`, flat
  volumes off. Nothing is resampled for a 44.1 kHz file; a player that converts to 16 bits or
  dithers shows it in the sample comparison. The monitor is recorded by `parec --raw` (float32,
  `--latency-msec=5`) for each run, started and settled before the player is launched.
- **Clocks.** `bench/launch.c` forks, stamps `CLOCK_MONOTONIC` in the child right before `execv`,
  and reaps the player with `wait4`, which also gives user + system CPU and `ru_maxrss`
  (launching from a small C program keeps Python's size out of every player's peak memory).
  Each read from parec is stamped with the same clock; the monitor runs on the sink's clock, so
  frame *n* was rendered at *offset + n / 44100*, where *offset* is the smallest
  *arrival − frames so far / 44100* over the run's reads. This run: {jitter_line(res)}. What is left
  is a constant (the sink's block and one hop to parec) common to all players: the pacat floor
  shows the least any program pays.
- **The libraries loaded alone.** `bench/load_alone.c` opens the libraries our player loads for
  an AAC M4A (FFmpeg's four) or a MIDI file (FluidSynth) as the player does (`dlopen`, every
  symbol bound at once) and ends; its figure is the time from the stamp before `execv` to its
  reaping, taken in the same rounds as the plays.
- **First sample heard** is the first recorded frame above half a 16-bit step (the sink's own
  silence is exactly 0). **Last sample heard** likewise, the time taken at the end of that frame.
- **Alignment.** 4096 frames of the noise channel a little after the first sound are
  cross-correlated with the generated signal (±1 s around the requested start), which gives
  the file position of every heard frame; start error = position of the first heard frame −
  requested frame; end error = position after the last heard frame − requested end frame.
- **References.** WAV and FLAC: the generated 16-bit PCM itself (x / 32768), with no decoder at
  all. MP3: libmpg123 through the `mpg123` program (`-e f32`, gapless, the whole file read from
  its start, no seeking). It is the decoder our player plays MP3 with, so any
  difference is the player's (seeking, segment cutting, output), not two decoders disagreeing;
  as an independent check ffmpeg's decoder gives the same length and differs from it by at most
  {max(v['max_difference_to_ffmpeg'] for v in rc.values()):.1e} (CBR {rc['MP3 CBR']['frames_mpg123']}
  vs {rc['MP3 CBR']['frames_ffmpeg']} frames, VBR {rc['MP3 VBR']['frames_mpg123']} vs
  {rc['MP3 VBR']['frames_ffmpeg']}). The one-hour file has no full reference decode: only its
  start error is measured, against the generated signal.
- **Test sounds**, generated at each run from a seeded formula: the left channel a tone whose
  pitch steps every 500 ms, the right seeded noise under a steady tone; WAV, FLAC (`flac`), CBR
  128 kbit/s and VBR `-V 2` MP3 (`lame`); 10 s, 3 s (stalls), and 10 s, 10 min and one hour of MP3 CBR, MP3 VBR and FLAC for the length section (cached in `build/bench/cache/long`).
- **Close request** is SIGTERM to the player's pid (our player's shell treats it as a close of
  its main window), 1 s after start. **Stall**: SIGSTOP 0.9 s after start, SIGCONT after the
  pause; a gap is a run of at least 32 silent frames inside the heard span, or a file position
  at the end of the sound that has moved against the start (a second alignment 4096 frames
  before the last sound: samples skipped move it forward, inserted silence or repeats back).
""")
    if closing_note and os.path.exists(closing_note):
        with open(closing_note) as f:
            out.append("\n" + f.read())
    return "\n".join(out)


def main():
    results, report, plot_path = sys.argv[1:4]
    closing_note = sys.argv[4] if len(sys.argv) > 4 else None
    with open(results) as f:
        res = Results(json.load(f))
    length_plot_path = os.path.splitext(plot_path)[0] + "-length.png"
    plot(res, plot_path)
    length_plot(res, length_plot_path)
    here = os.path.dirname(os.path.abspath(report))
    text = render(res, os.path.relpath(plot_path, here), closing_note,
                  os.path.relpath(length_plot_path, here))
    with open(report, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
