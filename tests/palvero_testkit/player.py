"""The binary under test, started with a clean environment and always
stopped by its pid."""

import contextlib
import os
import signal
import subprocess

from palvero_testkit.on_demand import on_demand_library
from palvero_testkit.processes import HANG_TIMEOUT, stop_process

PLAYER = os.environ.get("PALVERO_PLAYER") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "linux",
    "PalveroAudioPlayer")


def segment_argument(path, start_ms, end_ms):
    """The command-line argument that asks for [start_ms, end_ms) of
    `path`; positions are given in 100-ns ticks."""
    return f"{path}={start_ms * 10000}#{end_ms * 10000}"


def player_env(base=None, display=None):
    """A clean environment: only what the test hands over (no DISPLAY unless
    given, so that no test ever shows something on a real screen)."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8"}
    env.update(base or {})
    if display:
        env["DISPLAY"] = display
    return env


def start_player(args, env, **popen):
    popen.setdefault("stdin", subprocess.DEVNULL)
    popen.setdefault("stdout", subprocess.PIPE)
    popen.setdefault("stderr", subprocess.PIPE)
    return subprocess.Popen([PLAYER, *args], env=env, **popen)


@contextlib.contextmanager
def running_player(args, env, **popen):
    """The player, running while in the `with`; stopped (by pid) and its
    pipes closed when the block is left."""
    process = start_player(args, env, **popen)
    # Stopped before Popen's own exit, which waits for the process without
    # a deadline: a test that fails while the player hangs must not hang.
    with process:
        try:
            yield process
        finally:
            stop_process(process, signal.SIGKILL)


def run_player(args, env, timeout=HANG_TIMEOUT, **popen):
    """Runs the player to its end; returns (exit code, stdout, stderr)."""
    process = start_player(args, env, **popen)
    try:
        out, err = process.communicate(timeout=timeout)
    finally:
        stop_process(process, signal.SIGKILL)
    return process.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")


# The libraries the player loads only when a file needs them, by the names
# the binary under test gives them.
def ffmpeg_library():
    return on_demand_library(PLAYER, "libavcodec")


def fluidsynth_library():
    return on_demand_library(PLAYER, "libfluidsynth")


def without_libraries(directory, *sonames):
    """Environment entries under which the player finds none of these
    libraries, as on a machine where they are not installed: an empty file
    of each name comes first on the library path, and the loader refuses
    it."""
    for soname in sonames:
        open(os.path.join(directory, soname), "wb").close()
    return {"LD_LIBRARY_PATH": directory}
