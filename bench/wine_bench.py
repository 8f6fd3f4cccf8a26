"""The Windows build under Wine: the shipped 32-bit executable and its
64-bit twin side by side, interleaved, and beside each the program that
makes the player's MCI calls without the player (mci_close_probe.exe), so
that Wine's share of a start, of an exit after the last sound and of a close
request shows apart from ours.

Runs under scripts/with-i386 (scripts/bench sees to it): where the kernel
refuses i386 code the 32-bit build runs through qemu-i386, and the figures
say what that emulation costs against the twin, which runs natively.

Times come from the test helper on Wine's QueryPerformanceCounter, which is
the Linux CLOCK_MONOTONIC_RAW; the recorder stamps with CLOCK_MONOTONIC.
Both are read back to back at every run to set one against the other.

    wine_bench.py --cache DIR --out FILE [--runs N]
"""
import argparse
import json
import os
import subprocess
import sys
import time

import numpy as np

from palvero_testkit import wine_session
from palvero_testkit.fixtures import make_tone
from palvero_testkit.wine_session import player_line, windows_path
from recorder import Recorder

# After CreateProcess: later than the first sound of an emulated start on a
# loaded machine (seen up to 7 s), well before the 12 s file's end.
CLOSE_AFTER_MS = 8000
LONG_SECONDS, WHOLE_SECONDS = 12.0, 3.0
TAIL_SECONDS = 0.3
PROBE = "mci_close_probe.exe"


class Case:
    def __init__(self, key, file_name, close, programs, pairs=1):
        self.key, self.file_name, self.close, self.programs = key, file_name, close, programs
        self.pairs = pairs

    def order(self, run):
        """(program, pair) in the order of one run. The programs turn about
        from pair to pair and from run to run, so that neither always starts
        first: in one session a start that follows the other session's
        trials has been seen to be slower than the one right after it."""
        order = []
        for pair in range(self.pairs):
            programs = self.programs if (run + pair) % 2 == 0 else self.programs[::-1]
            order += [(program, pair) for program in programs]
        return order


CASES = [
    # The floor of a whole play: MCI alone opens, plays with notify, waits
    # for the notification, closes and exits, as the player does. A first
    # sound varies by a hundred milliseconds and more from start to start
    # (Wine's, for both programs): two pairs a run for these short plays.
    Case("whole WAV", "whole.wav", False, ["player", "MCI alone"], pairs=2),
    Case("whole MP3", "whole.mp3", False, ["player", "MCI alone"], pairs=2),
    Case("close WAV", "long.wav", True, ["player", "MCI alone"]),
    Case("close MP3", "long.mp3", True, ["player", "MCI alone"]),
]

BUILDS = {"win32": "32-bit (shipped)", "win64": "64-bit twin"}


def make_files(cache):
    os.makedirs(cache, exist_ok=True)
    for name, seconds in [("whole.wav", WHOLE_SECONDS), ("long.wav", LONG_SECONDS)]:
        if not os.path.exists(os.path.join(cache, name)):
            make_tone(os.path.join(cache, name), seconds)
    for wav, mp3 in [("whole.wav", "whole.mp3"), ("long.wav", "long.mp3")]:
        if not os.path.exists(os.path.join(cache, mp3)):
            subprocess.run(["lame", "--quiet", "-b", "128", os.path.join(cache, wav),
                            os.path.join(cache, mp3)], check=True, timeout=120)


def raw_to_monotonic_ns(microseconds):
    monotonic = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
    raw = time.clock_gettime_ns(time.CLOCK_MONOTONIC_RAW)
    return microseconds * 1000 + monotonic - raw


def command_line(session, program, path):
    """(executable, raw command line) for one contender."""
    if program == "player":
        return session.target.player, player_line(windows_path(path))
    probe = os.path.join(session.target.exe_dir, PROBE)
    # The probe writes its own steps to a file nobody reads here: only the
    # helper's times are compared, the same for both.
    out = windows_path(os.path.join(os.path.dirname(path), "probe-steps.json"))
    return probe, f"{PROBE} {windows_path(path)} {out}"


def run_trial(session, case, program, cache):
    path = os.path.join(cache, case.file_name)
    executable, line = command_line(session, program, path)
    recorder = Recorder(session.env, session.sink)
    recorder.start()
    options = {"close_after_ms": CLOSE_AFTER_MS} if case.close else {}
    report = session.run_executable(executable, line, **options)
    time.sleep(TAIL_SECONDS)
    recording = recorder.stop()
    row = {"exit_code": report["exit_code"], "timed_out": report["timed_out"],
           "cpu_s": report["cpu_us"] / 1e6 if report["cpu_us"] >= 0 else None}
    sounding = np.flatnonzero(np.any(recording.frames != 0.0, axis=1))
    if sounding.size == 0:
        row["fault"] = "nothing was heard"
        return row
    started = raw_to_monotonic_ns(report["started_us"])
    first, last = recording.time_ns(sounding[0]), recording.time_ns(sounding[-1] + 1)
    row["first_sound_ms"] = (first - started) / 1e6
    if case.close:
        sent = raw_to_monotonic_ns(report["close_sent_us"])
        if report["close_sent_us"] < 0 or first > sent:
            row["fault"] = "the close request came before the first sound"
            return row
        row["close_to_silence_ms"] = (last - sent) / 1e6
        row["close_to_exit_ms"] = (report["exited_us"] - report["close_sent_us"]) / 1e3
    else:
        row["last_sound_to_exit_ms"] = (raw_to_monotonic_ns(report["exited_us"]) - last) / 1e6
        row["heard_ms"] = (last - first) / 1e6
    return row


def machine():
    def version(package):
        return subprocess.run(["dpkg-query", "-W", "-f", "${Version}", package],
                              capture_output=True, text=True).stdout or "not installed"
    return {"route": os.environ.get("PALVERO_I386_ROUTE", "not set"),
            "wine": version("wine"), "qemu-user": version("qemu-user"),
            "builds": {arch: wine_session.TARGETS[arch].describe() for arch in BUILDS}}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cache", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    started = time.monotonic()
    make_files(args.cache)
    sessions, rows = {}, []
    try:
        for arch in BUILDS:
            sessions[arch] = wine_session.WineSession(
                "bench", wine_session.TARGETS[arch]).__enter__()
        # A session's first process also starts Wine's services (explorer,
        # services, plugplay: seen in a +loaddll trace), and its first start
        # took 200 ms against 70 in the next run. One unrecorded whole play
        # of each file and program first, so that no measured run pays it.
        for case in CASES:
            if not case.close:
                for session in sessions.values():
                    for program in case.programs:
                        run_trial(session, case, program, args.cache)
        for run in range(args.runs):
            for case in CASES:
                for arch, session in sessions.items():
                    for program, pair in case.order(run):
                        row = run_trial(session, case, program, args.cache)
                        row.update(case=case.key, build=arch, program=program, run=run,
                                   pair=pair)
                        rows.append(row)
                        print(json.dumps(row), flush=True)
    finally:
        for session in sessions.values():
            session.__exit__()
        # What was measured is kept even when a run breaks off (seen once: a
        # sound server that stopped delivering its monitor).
        with open(args.out, "w") as out:
            json.dump({"machine": machine(), "runs": max([r["run"] for r in rows], default=-1) + 1,
                       "close_after_ms": CLOSE_AFTER_MS,
                       "duration_s": time.monotonic() - started, "rows": rows}, out, indent=1)
    print(f"Wine bench done in {time.monotonic() - started:.0f} s", flush=True)


if __name__ == "__main__":
    sys.exit(main())
