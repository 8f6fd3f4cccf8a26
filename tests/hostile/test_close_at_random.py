"""Close requests at random moments over the whole life of the process:
SIGTERM, SIGINT, SIGHUP and WM_DELETE_WINDOW, each while the program loads,
connects, opens, plays, drains or is already on its way out. Every run must
exit 0, and once it has exited nothing more of it may sound.

PALVERO_CLOSE_RUNS sets the number of runs (default 200) and
PALVERO_CLOSE_SEED the random moments' seed (default: new each time,
printed so that a failure can be replayed). The time from each request to
the exit is printed, not judged, beyond the hang bound below."""

import os
import random
import select
import signal
import time
import unittest

from palvero_testkit.compare import first_sound, last_sound
from palvero_testkit.facts import MAIN_WINDOW_CLASS
from palvero_testkit.fixtures import make_tone
from palvero_testkit.player import running_player, start_player
from palvero_testkit.processes import HANG_TIMEOUT, catches_signal, stop_process, wait_until
from palvero_testkit.recorder import Recorder
from palvero_testkit.xclient import XClient
from palvero_testkit.xserver import XServer
from hostile_case import HostileCase

RUNS = int(os.environ.get("PALVERO_CLOSE_RUNS", "200"))
SEED = int(os.environ.get("PALVERO_CLOSE_SEED", str(random.randrange(2**32))))

REQUESTS = ["SIGTERM", "SIGINT", "SIGHUP", "WM_DELETE_WINDOW"]

# A hang, not a speed limit: a teardown that only the player's own
# one-second close deadline ended would be a hang it papered over. A
# sanitized build, whose leak check alone takes up to ~0.7 s at exit, sets
# PALVERO_CLOSE_ENDED_WITHIN higher and only catches hangs.
ENDED_WITHIN = float(os.environ.get("PALVERO_CLOSE_ENDED_WITHIN", "0.9"))
# Silence kept between two runs; the sound of one must have stopped within
# the first part of it (parec hands the monitor over in 10 ms pieces).
GAP_SECONDS = 0.15
STOP_SLACK_SECONDS = 0.1
# Generous, and counted in recorded frames: sound that goes on longer than
# this after the request means the request was not taken (it was lost, and
# the play ran on to its end).
STOPPED_AFTER_REQUEST_SECONDS = 0.25


def wait_for_exit(pidfd, timeout):
    """Seconds until the process ended (to the millisecond, which
    Popen.wait's polling is not), or None if it did not end in time. The
    pidfd was opened before anything could reap the process."""
    began = time.monotonic()
    ready, _, _ = select.select([pidfd], [], [], timeout)
    return time.monotonic() - began if ready else None


def has_exited(pidfd):
    return wait_for_exit(pidfd, 0) is not None


class CloseAtRandomMoments(HostileCase):
    TONE_SECONDS = 0.5

    def test_every_run_exits_0_and_falls_silent(self):
        rng = random.Random(SEED)
        print(f"\n  {RUNS} runs, PALVERO_CLOSE_SEED={SEED}")
        sink = self.pulse.null_sink(self.RATE, self.CHANNELS)
        recording = os.path.join(self.dir, "runs.raw")
        runs, failures = [], []
        with XServer() as x, XClient(x.display) as client, \
                Recorder(self.pulse, sink, recording) as recorder:
            env = self.env(display=x.display)
            for number in range(RUNS):
                request = REQUESTS[number % len(REQUESTS)]
                # Up to a little past the natural end of the play.
                delay = rng.uniform(0.0, self.TONE_SECONDS + 0.1)
                run = self.run_once(number, request, delay, env, client, recorder)
                runs.append(run)
                if run["code"] != 0 or run["ended_in"] is None or run["ended_in"] > ENDED_WITHIN:
                    failures.append(run)
                time.sleep(GAP_SECONDS)
            recorder.settle()
        heard = recorder.samples()
        for run, following in zip(runs, runs[1:] + [None]):
            self.check_sound(run, following, heard, failures)
        self.print_figures(runs)
        self.assertEqual(failures, [])

    def test_window_close_the_instant_the_window_appears(self):
        # The narrowest moment for WM_DELETE_WINDOW: the window has just
        # become visible to others while the player still sets it up. A
        # long tone, so that a request that was not taken cannot pass for
        # the end of the play.
        long_tone = os.path.join(self.dir, "long.wav")
        make_tone(long_tone, 8.0)
        late = []
        with XServer() as x, XClient(x.display) as client:
            env = self.env(display=x.display)
            for number in range(20):
                with running_player([long_tone], env) as player:
                    pidfd = os.pidfd_open(player.pid)
                    try:
                        window = wait_until(
                            lambda: client.find_windows(wm_class=MAIN_WINDOW_CLASS),
                            HANG_TIMEOUT, 0.0002, "the window")[0]
                        client.send_delete_window(window)
                        ended_in = wait_for_exit(pidfd, HANG_TIMEOUT)
                    finally:
                        os.close(pidfd)
                    code = player.wait(HANG_TIMEOUT)
                if code != 0 or ended_in is None or ended_in > ENDED_WITHIN:
                    late.append((number, code, ended_in))
        self.assertEqual(late, [], "(run, exit code, seconds to the exit)")

    def run_once(self, number, request, delay, env, client, recorder):
        started_frames = recorder.frames_so_far()
        player = start_player([self.tone_path], env)
        began = time.monotonic()
        pidfd = os.pidfd_open(player.pid)
        run = {"run": number, "request": request, "delay": round(delay, 4),
               "started_frames": started_frames}
        try:
            time.sleep(max(0.0, began + delay - time.monotonic()))
            run["waited_for_receiver"] = not self.receiver_ready(player, pidfd, request,
                                                                 client)
            if not has_exited(pidfd):
                run["request_frames"] = recorder.frames_so_far()
                self.send(player, request, client)
                run["closed"] = True
            else:
                run["closed"] = False  # the play had ended before
            run["ended_in"] = wait_for_exit(pidfd, HANG_TIMEOUT)
            run["code"] = player.wait(HANG_TIMEOUT) if run["ended_in"] is not None \
                else None
            run["exit_frames"] = recorder.frames_so_far()
            run["stderr"] = player.stderr.read().decode("utf-8", "replace")
        finally:
            os.close(pidfd)
            stop_process(player, signal.SIGKILL)
            player.stdout.close()
            player.stderr.close()
        return run

    def receiver_ready(self, player, pidfd, request, client):
        """Whether what takes the request already exists at this moment;
        if not, waits for it. Before main() has installed the handler a
        signal ends any program, and a window that is not there yet cannot
        be asked to close: those moments are moved to the first one that
        can take the request."""
        if request == "WM_DELETE_WINDOW":
            def ready():
                return client.find_windows(wm_class=MAIN_WINDOW_CLASS) or \
                    has_exited(pidfd)
        else:
            sig = getattr(signal, request)
            def ready():
                return catches_signal(player.pid, sig) or has_exited(pidfd)
        if ready():
            return True
        wait_until(ready, HANG_TIMEOUT, 0.0005, f"a receiver for {request}")
        return False

    def send(self, player, request, client):
        if request == "WM_DELETE_WINDOW":
            for window in client.find_windows(wm_class=MAIN_WINDOW_CLASS):
                client.send_delete_window(window)
        else:
            player.send_signal(getattr(signal, request))

    def check_sound(self, run, following, heard, failures):
        """Whatever this run played is an exact beginning of the tone, and it
        stopped right after the process ended."""
        channels = self.CHANNELS
        begin = run["started_frames"]
        end = following["started_frames"] if following else len(heard) // channels
        mine = heard[begin * channels:end * channels]
        first = first_sound(mine, channels)
        run["heard_frames"] = 0
        if first is None:
            return
        last = last_sound(mine, channels)
        run["heard_frames"] = last - first + 1
        played = mine[first * channels:(last + 1) * channels]
        if played != self.tone_samples[:len(played)]:
            failures.append({**run, "fault": "what was heard is not the tone's beginning"})
        went_on = begin + last - run["exit_frames"]
        if went_on > STOP_SLACK_SECONDS * self.RATE:
            failures.append({**run, "fault": f"sound went on {went_on} frames after the exit"})
        if run.get("closed"):
            after_request = begin + last - run["request_frames"]
            if after_request > STOPPED_AFTER_REQUEST_SECONDS * self.RATE:
                failures.append({**run, "fault": f"sound went on {after_request} frames "
                                                 "after the request: it was not taken"})

    def print_figures(self, runs):
        ended = sorted(r["ended_in"] for r in runs if r.get("closed") and r["ended_in"] is not None)
        if ended:
            print(f"  close request to exit, ms: median {ended[len(ended) // 2] * 1000:.1f}, "
                  f"max {ended[-1] * 1000:.1f}, over 100 ms: "
                  f"{sum(1 for e in ended if e > 0.1)} of {len(ended)}")
        for run in runs:
            if run.get("closed") and (run["ended_in"] or 0) > 0.1:
                print(f"    over 100 ms: run {run['run']}, {run['request']} at "
                      f"{run['delay'] * 1000:.0f} ms, exit after {run['ended_in'] * 1000:.0f} ms")
        print(f"  closed while running: {sum(1 for r in runs if r.get('closed'))}, "
              f"ended by themselves first: {sum(1 for r in runs if not r.get('closed'))}, "
              f"moved to the receiver's first moment: "
              f"{sum(1 for r in runs if r.get('waited_for_receiver'))}, "
              f"with some sound heard: {sum(1 for r in runs if r.get('heard_frames'))}")


if __name__ == "__main__":
    unittest.main()
