"""The base of the hostile tests: the end-to-end PulseTestCase (a private
sound server, a scratch folder, a standard tone) plus the outcomes every
hostile case pins down: how the process ended, what it wrote, and that it
ended at all (a hang is a failure, never a skip)."""

import os
import subprocess
import tempfile

from palvero_testkit.facts import report_line
from palvero_testkit.player import player_env, start_player
from palvero_testkit.player_case import PulseTestCase
from palvero_testkit.processes import HANG_TIMEOUT, stop_process


def as_user(uid, gid):
    """A preexec_fn that drops root for the child, so permission bits count."""
    def drop():
        os.setgroups([])
        os.setgid(gid)
        os.setuid(uid)
    return drop


class HostileCase(PulseTestCase):
    RATE, CHANNELS = 44100, 2

    def env(self, display=None, **extra):
        sink = self.pulse.null_sink(self.RATE, self.CHANNELS)
        env = player_env(self.pulse.client_env(sink), display)
        env.update(extra)
        return env

    def run_to_end(self, args, env=None, **popen):
        """(exit code, stderr text); a player still running after the hang
        time-out fails the test, and so does one that leaves a file behind
        in its working folder or its own temporary folder."""
        temporary = tempfile.mkdtemp(dir=self.dir, prefix="tmpdir-")
        os.chmod(temporary, 0o777)  # also for a player run as another user
        env = dict(env or self.env(), TMPDIR=temporary)
        working = popen.get("cwd", os.getcwd())
        before = sorted(os.listdir(working))
        process = start_player(args, env, **popen)
        try:
            _, err = process.communicate(timeout=HANG_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.fail(f"the player did not end within {HANG_TIMEOUT} s: {args!r}")
        finally:
            stop_process(process, 9)
        self.assertEqual(os.listdir(temporary), [], "left behind in TMPDIR")
        self.assertEqual(sorted(os.listdir(working)), before, "left behind in the working folder")
        os.rmdir(temporary)
        return process.returncode, err.decode("utf-8", "replace")

    def assertReported(self, outcome, shown):
        """Ended with 1 after reporting `shown` (the text as shown, full
        stop included) on standard error."""
        self.assertEqual(outcome, (1, report_line(shown)))

    def assertQuietEnd(self, outcome):
        self.assertEqual(outcome, (0, ""))
