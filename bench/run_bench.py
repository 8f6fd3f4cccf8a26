"""Runs every case on our player and its peers, interleaved (A B C ... A B C
...), and writes every run's figures and the machine's description to a
JSON file that report.py turns into bench/REPORT.md and the plot.

    run_bench.py --player build/bench/PalveroAudioPlayer --out build/bench/results.json
"""
import argparse
import datetime
import json
import os
import platform
import subprocess
import sys
import time

import cases as bench_cases
import fixtures
import players
from sound_server import SoundServer
from trial import run_trial

HERE = os.path.dirname(os.path.abspath(__file__))


def machine_description(server):
    def first_line(cmd):
        try:
            out = subprocess.run(cmd, capture_output=True, text=True, env=server.env())
            return (out.stdout or out.stderr).strip().splitlines()[0]
        except (OSError, IndexError):
            return "?"
    cpu = "?"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    return {
        "date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
        "nproc": os.cpu_count(),
        "cpu": cpu,
        "kernel": platform.release(),
        "pulseaudio": first_line(["pulseaudio", "--version"]),
        "versions": {
            "mpg123": first_line(["mpg123", "--version"]),
            "ffplay": first_line(["ffplay", "-version"]),
            "sox play": first_line(["play", "--version"]),
            "mpv": first_line(["mpv", "--version"]),
            "fluidsynth": first_line(["fluidsynth", "--version"]),
            "timidity": first_line(["timidity", "--version"]),
            # The development packages: their names hold on every release,
            # and their versions are those of the libraries themselves.
            **{library: first_line(["dpkg-query", "-W", "-f", "${Version}\\n", package])
               for library, package in (("libsndfile", "libsndfile1-dev"),
                                        ("libmpg123", "libmpg123-dev"),
                                        ("libavcodec", "libavcodec-dev"),
                                        ("libfluidsynth", "libfluidsynth-dev"))},
        },
    }


def reference_checks(short):
    """How far the MP3 reference decodes are from an independent decoder
    and from the generated signal: the report states both."""
    checks = {}
    for name in ("MP3 CBR", "MP3 VBR"):
        ours = short[name].reference()
        other = fixtures.decode_mp3_ffmpeg(short[name].path)
        n = min(len(ours), len(other))
        checks[name] = {
            "frames_mpg123": len(ours), "frames_ffmpeg": len(other),
            "max_difference_to_ffmpeg": float(abs(ours[:n] - other[:n]).max()),
        }
    return checks


def lineup(case, contenders, floor, load_alone):
    """Who plays `case`: every player that reads its kind of file (ours
    alone where no peer runs it), the pacat floor where it has one, and the
    load of ours' libraries alone where it loads some."""
    players_of_case = [p for p in contenders if case.fixture.kind in p.formats
                       and (not case.ours_only or isinstance(p, players.Palvero))]
    return (players_of_case + ([floor] if case.floor else [])
            + ([load_alone] if case.load_floor else []))


def run_surviving(server, launcher, argv, actions):
    """One run, on a fresh server where the one before had died under the
    run before it; (the server in use, the result)."""
    try:
        return server, run_trial(launcher, argv, server, actions, timeout=60)
    except RuntimeError:
        if server.alive():
            raise
    print("the sound server had ended: started afresh", flush=True)
    server.stop()
    server = SoundServer()
    server.start()
    return server, run_trial(launcher, argv, server, actions, timeout=60)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--player", required=True)
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--load-alone", required=True, help="the program that only loads libraries")
    parser.add_argument("--cache", required=True, help="directory for the generated sounds")
    parser.add_argument("--out", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--close-call-runs", type=int, default=15,
                        help="rounds of the cases whose figures are held within a hair of the "
                        "floor (never fewer than --runs)")
    parser.add_argument("--only", help="run only cases whose key starts with one of these "
                        "(comma-separated)")
    parser.add_argument("--peers", help="only these peers (comma-separated names, as in "
                        "players.py); all by default")
    args = parser.parse_args()
    args.close_call_runs = max(args.close_call_runs, args.runs)

    t0 = time.monotonic()
    short = fixtures.make_short_fixtures(os.path.join(args.cache, "10s"), 10)
    stall_file = fixtures.make_short_fixtures(os.path.join(args.cache, "3s"), 3)["MP3 CBR"]
    long_files = {}
    for name in bench_cases.LENGTH_FORMATS:
        for label, seconds in bench_cases.LENGTHS.items():
            path = fixtures.make_long(os.path.join(args.cache, "long"), name, seconds)
            long_files[name, label] = fixtures.Fixture(
                f"{name}, {label}", path, "flac" if name == "FLAC" else "mp3",
                "none (start error only)")
    hour = long_files["MP3 VBR", "1 h"]
    on_demand = fixtures.make_on_demand_fixtures(os.path.join(args.cache, "on-demand"), 10)
    print(f"fixtures ready after {time.monotonic() - t0:.0f} s", flush=True)
    # The long files must be read from the page cache by every player alike.
    for fixture in long_files.values():
        with open(fixture.path, "rb") as f:
            while f.read(1 << 22):
                pass

    all_cases = bench_cases.build_cases(short, stall_file, short["MP3 CBR"], hour, on_demand,
                                        long_files)
    if args.only:
        all_cases = [c for c in all_cases if c.key.startswith(tuple(args.only.split(",")))]
    contenders = players.all_players(os.path.abspath(args.player))
    if args.peers is not None:
        wanted = set(args.peers.split(","))
        contenders = [p for p in contenders if isinstance(p, players.Palvero) or p.name in wanted]
    floor = players.PacatFloor()
    load_alone = players.LoadAlone(os.path.abspath(args.load_alone))

    server = SoundServer()
    rows = []
    try:
        server.start()
        machine = machine_description(server)
        # One unmeasured round first, so no player pays for a cold page cache.
        for contender in contenders + [floor]:
            for name in bench_cases.SEGMENT_FORMATS:
                if short[name].kind in contender.formats:
                    run_trial(args.launcher, contender.command(short[name], bench_cases.SEGMENT),
                              server, timeout=30)
        for group in bench_cases.in_turns(all_cases):
            for run in range(bench_cases.rounds_of(group, args.runs, args.close_call_runs)):
                for case in group:
                    for contender in lineup(case, contenders, floor, load_alone):
                        argv = contender.command(case.fixture, case.segment)
                        server, result = run_surviving(server, args.launcher, argv, case.actions)
                        row = bench_cases.measure(case, result)
                        row.update(case=case.key, player=contender.name, run=run)
                        rows.append(row)
                        print(json.dumps(row), flush=True)
        output = {
            "machine": machine,
            "reference_checks": reference_checks(short),
            "players": [{"name": p.name, "note": p.note, "formats": list(p.formats)}
                        for p in contenders + [floor, load_alone]],
            "fixtures": {name: f.reference_note
                         for name, f in {**short, **on_demand}.items()},
            "runs": args.runs,
            "close_call_runs": args.close_call_runs,
            "close_call_cases": [c.key for c in all_cases if c.close_call],
            "duration_s": time.monotonic() - t0,
            "rows": rows,
        }
        with open(args.out, "w") as f:
            json.dump(output, f, indent=1)
    finally:
        server.stop()
    print(f"bench done in {time.monotonic() - t0:.0f} s", flush=True)


if __name__ == "__main__":
    sys.exit(main())
