"""One run of one player: launch it through bench-launch while the monitor
is recorded, send the signals the case asks for at their times, and keep
what the launcher and the recorder saw."""
import os
import signal
import subprocess
import time

from recorder import Recorder

TAIL_SECONDS = 0.15


class TrialResult:
    def __init__(self):
        self.start_ns = None
        self.exit_ns = None
        self.status = None
        self.cpu_s = None
        self.maxrss_kib = None
        self.pss_kib = None     # peak, summed over the player's processes
        self.signals = []      # (name, monotonic ns right before kill)
        self.recording = None
        self.timed_out = False


def run_trial(launcher, argv, server, actions=(), timeout=60.0):
    """actions: (seconds after the player's start, signal) in time order."""
    result = TrialResult()
    env = server.env()
    recorder = Recorder(env, server.sink)
    recorder.start()
    report_r, report_w = os.pipe()
    # The launcher writes its report to fd 3. Forking Python here is fine:
    # the launcher forks the player again, from its own small image. Our
    # descriptors are not inheritable, so close_fds=False leaks only fd 3.
    proc = subprocess.Popen([launcher, *argv], env=env, close_fds=False,
                            preexec_fn=lambda: os.dup2(report_w, 3),
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    os.close(report_w)
    report = os.fdopen(report_r)
    _, start_ns, pid = report.readline().split()
    result.start_ns, pid = int(start_ns), int(pid)
    for at, sig in actions:
        delay = result.start_ns / 1e9 + at - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        result.signals.append((signal.Signals(sig).name, time.monotonic_ns()))
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            break
    try:
        proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        result.timed_out = True
        os.kill(pid, signal.SIGCONT)
        os.kill(pid, signal.SIGKILL)
        proc.wait()
    line = report.readline().split()
    report.close()
    if line and line[0] == "exit":
        result.exit_ns, result.status = int(line[1]), int(line[2])
        result.cpu_s = (int(line[3]) + int(line[4])) / 1e6
        result.maxrss_kib = int(line[5])
        result.pss_kib = int(line[6])
    time.sleep(TAIL_SECONDS)
    result.recording = recorder.stop()
    return result

