"""WM_CLOSE to the Windows build's hidden main window at random moments of
its life under Wine: every run must exit 0 without a box, and nothing of it
may sound after it has gone. The test helper posts the WM_CLOSE as soon as
the window exists and the chosen moment has come.

PALVERO_WINE_CLOSE_RUNS sets the number of runs (default 24: a Wine run
with its recording costs about 1.7 s) and PALVERO_CLOSE_SEED the moments'
seed. The time from WM_CLOSE to the exit is printed, not judged."""

import os
import random
import shutil
import tempfile
import unittest

from palvero_testkit import wine_session
from palvero_testkit.compare import last_sound
from palvero_testkit.fixtures import make_tone
from palvero_testkit.wine_session import CHANNELS, RATE, player_line, windows_path

RUNS = int(os.environ.get("PALVERO_WINE_CLOSE_RUNS", "24"))
SEED = int(os.environ.get("PALVERO_CLOSE_SEED", str(random.randrange(2**32))))
TONE_SECONDS = 0.5
# parec's 10 ms pieces and the helper's own 10 ms polling: slack for both.
STOP_SLACK_SECONDS = 0.1


class WineCloseAtRandomMoments(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="palvero-hostile-wine-")
        cls.addClassCleanup(shutil.rmtree, cls.dir, ignore_errors=True)
        cls.tone = os.path.join(cls.dir, "tone.wav")
        make_tone(cls.tone, TONE_SECONDS)
        cls.session = wine_session.WineSession("hostile-close").__enter__()
        cls.addClassCleanup(cls.session.__exit__)

    def test_every_run_exits_0_and_falls_silent(self):
        rng = random.Random(SEED)
        print(f"\n  {RUNS} runs under Wine, PALVERO_CLOSE_SEED={SEED}")
        failures, latencies, ended_first = [], [], 0
        for number in range(RUNS):
            moment_ms = rng.randrange(0, int(TONE_SECONDS * 1000) + 200)
            recording = os.path.join(self.dir, "run.raw")
            with self.session.recorder(recording) as recorder:
                report = self.session.run(player_line(windows_path(self.tone)),
                                          close_after_ms=moment_ms)
                gone_at = recorder.frames_so_far()
                recorder.settle()
            run = {"run": number, "moment_ms": moment_ms, **report}
            if report["timed_out"] or report["exit_code"] != 0 or report["boxes"] \
                    or report["window_visible"]:
                failures.append(run)
            if report["close_sent_ms"] >= 0:
                latencies.append(report["elapsed_ms"] - report["close_sent_ms"])
            else:
                ended_first += 1
            last = last_sound(recorder.samples(), CHANNELS)
            if last is not None and last > gone_at + STOP_SLACK_SECONDS * RATE:
                failures.append({**run, "fault": f"sound {last - gone_at} frames after the exit"})
        latencies.sort()
        if latencies:
            print(f"  WM_CLOSE to exit, ms (helper polls every 10 ms): median "
                  f"{latencies[len(latencies) // 2]}, max {latencies[-1]}")
        print(f"  closed: {len(latencies)}, ended by themselves first: {ended_first}")
        self.assertEqual(failures, [])


if __name__ == "__main__":
    unittest.main()
