"""Waiting for things to happen and stopping the processes we started."""

import signal
import subprocess
import time

# A hang, not a speed limit: only here so that a broken build cannot block a
# test run forever.
HANG_TIMEOUT = 60.0


def wait_until(predicate, timeout, interval=0.01, what="condition"):
    """Polls `predicate` until it returns something true, and returns that."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out waiting for {what}")
        time.sleep(interval)


def stop_process(process, sig=signal.SIGTERM, timeout=10.0):
    """Stops one process we started, by its pid; kills it if it lingers."""
    if process is None or process.poll() is not None:
        return
    try:
        process.send_signal(sig)
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def catches_signal(pid, sig):
    """Whether the process has its own handler for `sig` installed yet (a
    signal sent before that, while the program is still being loaded, ends
    any program)."""
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("SigCgt:"):
                    return bool(int(line.split()[1], 16) & (1 << (sig - 1)))
    except FileNotFoundError:
        pass
    return False



def player_processes(pid):
    """The player's process and its children (its decoder process), by pid;
    one that has ended meanwhile is left out."""
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as children:
            return [pid, *(int(child) for child in children.read().split())]
    except FileNotFoundError:
        return [pid]


def process_maps(pid):
    """/proc/PID/maps, empty when the process has ended meanwhile."""
    try:
        with open(f"/proc/{pid}/maps") as maps:
            return maps.read()
    except (FileNotFoundError, ProcessLookupError):
        return ""
