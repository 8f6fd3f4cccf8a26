"""Faults while the player plays: the sound server freezes or dies, the file
is deleted or cut short under it. Every run must end (played, closed, or
reported), and a stopped play must stay stopped."""

import contextlib
import os
import shutil
import signal
import socket
import subprocess
import time
import unittest

from palvero_testkit.compare import first_sound, last_sound
from palvero_testkit.facts import MAIN_WINDOW_CLASS
from palvero_testkit.fixtures import encode
from palvero_testkit.player import PLAYER, running_player
from palvero_testkit.processes import HANG_TIMEOUT, catches_signal, stop_process, wait_until
from palvero_testkit.recorder import Recorder
from palvero_testkit.xclient import XClient
from palvero_testkit.xserver import XServer
import hostile_files as make
from hostile_case import HostileCase, report_line


class PlayWithServerFault(HostileCase):
    TONE_SECONDS = 3.0

    def play_then(self, fault, recording_name, server_survives=True):
        """Plays the tone, calls `fault(player, recorder)` half a second into
        the sound, and returns (exit code, stderr, frames recorded when the
        fault began, all recorded samples)."""
        env = self.env()
        recording = os.path.join(self.dir, recording_name)
        sink = self.pulse.null_sink(self.RATE, self.CHANNELS)
        with Recorder(self.pulse, sink, recording) as recorder, \
                running_player([self.tone_path], env) as player:
            first = recorder.wait_for_sound()
            wait_until(lambda: recorder.frames_so_far() >= first + self.RATE // 2,
                               HANG_TIMEOUT, 0.005, "half a second of sound")
            fault_at = recorder.frames_so_far()
            fault(player, recorder)
            try:
                code = player.wait(HANG_TIMEOUT)
            except Exception:
                self.fail("the player did not end after the fault")
            if server_survives:
                recorder.settle()
            err = player.stderr.read().decode()
        return code, err, fault_at, recorder.samples()


class FrozenServer(PlayWithServerFault):
    def test_close_request_while_the_server_is_frozen(self):
        # The server stops answering in the middle of the play (stopped, as a
        # hung daemon would be); the host then asks us to close. When the
        # server wakes up, nothing of ours may sound any more.
        # Where the sound stood at the freeze: read from the recording just
        # before the thaw, when it holds all the server made until it froze
        # and nothing since (read before the freeze, any delay of the test's
        # until the freeze counted as sound after it).
        frozen_at = []

        def close_while_frozen(sig):
            def fault(player, recorder):
                self.pulse.freeze()
                try:
                    time.sleep(0.2)
                    player.send_signal(sig)
                    # Generous; what matters is that it ends while the
                    # server still sleeps.
                    player.wait(10)
                finally:
                    frozen_at.append(recorder.frames_so_far())
                    self.pulse.thaw()
            return fault

        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                code, err, _, heard = self.play_then(close_while_frozen(sig),
                                                     f"frozen-{sig.name}.raw")
                fault_at = frozen_at[-1]
                self.assertEqual((code, err), (0, ""))
                # What the server already held when it froze may still sound
                # when it wakes (the player keeps it half a second ahead, and
                # only the server could drop it then); the rest of the file
                # must not. parec's 10 ms pieces: a tenth of a second slack.
                first = first_sound(heard, self.CHANNELS)
                last = last_sound(heard, self.CHANNELS)
                self.assertLess(last, fault_at + self.RATE * 6 // 10,
                                "more than the server's buffer sounded after the close")
                played = heard[first * self.CHANNELS:(last + 1) * self.CHANNELS]
                self.assertEqual(played, self.tone_samples[:len(played)])


STALLED = report_line("The sound server stopped taking sound.")


class OutputTakesNothing(PlayWithServerFault):
    """The sound system stops taking sound and nobody asks us to close: the
    play must end by itself, as failed (one line on standard error, exit
    code 1), a few seconds later; a short stall must go unnoticed."""

    def hold_until_the_player_ends(self, stop_taking, resume):
        """A fault: `stop_taking()` now, `resume()` once the player has
        ended (so that the server serves the next test)."""
        def fault(player, recorder):
            began = time.monotonic()
            stop_taking()
            try:
                player.wait(HANG_TIMEOUT)
            finally:
                resume()
            print(f"\n  ended {time.monotonic() - began:.1f} s after the fault", end=" ")
        return fault

    def near_the_end(self, then):
        """A fault that waits for the last fifth of a second of the tone:
        everything is written, the player waits for the drain."""
        def fault(player, recorder):
            end = first_sound(recorder.samples(), self.CHANNELS) + \
                len(self.tone_samples) // self.CHANNELS
            wait_until(lambda: recorder.frames_so_far() >= end - self.RATE // 5,
                       HANG_TIMEOUT, 0.002, "the last fifth of a second")
            then(player, recorder)
        return fault

    def suspend(self, suspended):
        sink = self.pulse.null_sink(self.RATE, self.CHANNELS)
        subprocess.run(["pactl", "suspend-sink", sink, "1" if suspended else "0"],
                       env=self.pulse.client_env(), check=True, timeout=HANG_TIMEOUT)

    def test_play_ends_as_failed_when_the_output_takes_nothing(self):
        frozen = self.hold_until_the_player_ends(self.pulse.freeze, self.pulse.thaw)
        suspended = self.hold_until_the_player_ends(lambda: self.suspend(True),
                                                    lambda: self.suspend(False))
        cases = [
            ("server frozen mid-play", frozen),
            ("server frozen during the final drain", self.near_the_end(frozen)),
            ("sink suspended mid-play", suspended),
        ]
        for name, fault in cases:
            with self.subTest(name):
                code, err, _, _ = self.play_then(fault, f"{name}.raw".replace(" ", "-"))
                self.assertEqual((code, err), (1, STALLED))

    def test_short_stalls_go_unnoticed(self):
        # 400 ms, less than the half second the server holds for us and far
        # below the time after which the output counts as stalled. A stalled
        # player (a busy machine, a slow disk) must play on without a gap.
        # A stalled server must not fail the play; its null sink renders the
        # missed time at once when it wakes, and whether the player refills
        # that fast enough depends on the machine's load, so only the
        # outcome is checked there.
        def stall(stop, resume):
            def fault(player, recorder):
                stop(player)
                try:
                    time.sleep(0.4)
                finally:
                    resume(player)
            return fault

        cases = [
            ("player stalled", lambda player: os.kill(player.pid, signal.SIGSTOP),
             lambda player: os.kill(player.pid, signal.SIGCONT), True),
            ("server stalled", lambda player: self.pulse.freeze(),
             lambda player: self.pulse.thaw(), False),
        ]
        for name, stop, resume, gapless in cases:
            with self.subTest(name):
                code, err, _, heard = self.play_then(stall(stop, resume),
                                                     f"{name}.raw".replace(" ", "-"))
                self.assertEqual((code, err), (0, ""))
                if gapless:
                    self.assertHeardExactly(heard, self.tone_samples, self.CHANNELS)


def signal_masks(pid):
    """(blocked, caught) signal masks of a process, or None once it is gone."""
    masks = {}
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                key, _, value = line.partition(":")
                if key in ("SigBlk", "SigCgt"):
                    masks[key] = int(value, 16)
    except (FileNotFoundError, ProcessLookupError):
        return None
    return masks.get("SigBlk", 0), masks.get("SigCgt", 0)


def stopped_at(pid):
    """Where a stopped process's own code stands: the system call it is in
    (or -1), its stack and instruction pointers. The same place at two stops
    means it ran none of its own instructions in between; its processor time
    grows regardless, by the kernel's work of stopping and continuing it."""
    with open(f"/proc/{pid}/syscall") as syscall:
        return syscall.read()


@contextlib.contextmanager
def ahead_of_everything_else():
    """The test process runs first on its processor while in the `with`
    (realtime, where it may be): its stop after a slice then comes when the
    slice ends, not whenever the scheduler gets round to it on a loaded
    machine, and its sleeps are not stretched by the timer's slack. What it
    starts meanwhile runs as it would have."""
    try:
        os.sched_setscheduler(0, os.SCHED_FIFO | os.SCHED_RESET_ON_FORK, os.sched_param(1))
    except PermissionError:
        yield False
        return
    try:
        yield True
    finally:
        os.sched_setscheduler(0, os.SCHED_OTHER, os.sched_param(0))


def stopped(pid):
    with open(f"/proc/{pid}/stat") as stat:
        return stat.read().rpartition(")")[2].split()[0] in ("T", "t")


class EarlyCloseRequests(HostileCase):
    """A host may ask us to close the moment it has started us. Until main()
    runs, the kernel's default ends the process (nothing of ours exists);
    from main's first instruction on, a request is held until the program
    can take it, and it ends the process with exit code 0."""
    RUNS = 100
    TERM = 1 << (signal.SIGTERM - 1)

    def test_close_request_the_instant_the_player_starts(self):
        # From at once to 0.4 s later, in steps: the loader's work (a tenth
        # of a second and more on a busy machine), main() and the start of
        # the play all get their share of requests.
        outcomes = {}
        for run in range(self.RUNS):
            with running_player([self.tone_path], self.env()) as player:
                time.sleep(run % 50 * 0.008)
                player.send_signal(signal.SIGTERM)
                code = player.wait(HANG_TIMEOUT)
                self.assertEqual(player.stderr.read(), b"", f"run {run}")
            self.assertIn(code, (0, -signal.SIGTERM), f"run {run}")
            outcomes[code] = outcomes.get(code, 0) + 1
        print(f"\n  exit codes of {self.RUNS} runs: {outcomes}", end=" ")

    def test_close_request_between_main_and_its_handlers(self):
        # The player is stopped again and again while it starts, until it is
        # seen holding close requests (main() has begun) or catching them;
        # the request is sent right there. Caught in the act of holding them,
        # the request must wait and still end the play with 0.
        # A continue followed at once by the next stop gives the player no
        # instruction of its own at all (a fast machine's loop outruns its
        # wake-up; it stops again on its way out of the kernel), and a loop
        # of those holds it in the loader for ever. So after each continue it
        # gets a slice: where a stop finds it where the last one did, the
        # next slice is twice as long; where it moved, half, down to none.
        # The window is some tens of microseconds: on a loaded machine only
        # a test that runs ahead of the load stops the player that soon.
        held = 0
        realtime = None
        for run in range(self.RUNS):
            with running_player([self.tone_path], self.env()) as player:
                deadline = time.monotonic() + HANG_TIMEOUT
                last_place = None
                slice_seconds = 0.0
                with ahead_of_everything_else() as realtime:
                    while True:
                        os.kill(player.pid, signal.SIGSTOP)
                        wait_until(lambda: stopped(player.pid), HANG_TIMEOUT, 0.0001,
                                   "the player to stop")
                        blocked, caught = signal_masks(player.pid)
                        if (blocked | caught) & self.TERM:
                            break
                        self.assertLess(time.monotonic(), deadline,
                                        f"run {run}: the player never reached main()")
                        place = stopped_at(player.pid)
                        if place == last_place:
                            slice_seconds = min(max(2 * slice_seconds, 2e-6), 0.01)
                        else:
                            slice_seconds = slice_seconds / 2 if slice_seconds >= 4e-6 else 0.0
                        last_place = place
                        os.kill(player.pid, signal.SIGCONT)
                        if slice_seconds:
                            time.sleep(slice_seconds)
                if blocked & self.TERM and not caught & self.TERM:
                    held += 1
                player.send_signal(signal.SIGTERM)
                os.kill(player.pid, signal.SIGCONT)
                code = player.wait(HANG_TIMEOUT)
                self.assertEqual((code, player.stderr.read()), (0, b""), f"run {run}")
        print(f"\n  {held} of {self.RUNS} requests came while main() held them"
              f"{'' if realtime else ' (the test could not run realtime)'}", end=" ")


class ServerDiesLate(PlayWithServerFault):
    # A class of its own: the server it kills is gone for any later test.
    def test_server_dies_while_the_last_sound_drains(self):
        # Everything has been written; only the server's buffer is left.
        def kill_near_the_end(player, recorder):
            end = first_sound(recorder.samples(), self.CHANNELS) + \
                len(self.tone_samples) // self.CHANNELS
            wait_until(lambda: recorder.frames_so_far() >= end - self.RATE // 5,
                               HANG_TIMEOUT, 0.002, "the last fifth of a second")
            self.pulse.kill()

        # The last fifth of a second went unheard with the server: a failed
        # play, reported with libpulse's text.
        code, err, _, _ = self.play_then(kill_near_the_end, "drain.raw",
                                         server_survives=False)
        self.assertEqual((code, err), (1, report_line("Connection terminated.")))


class FileFaults(HostileCase):
    TONE_SECONDS = 1.5

    def play_with(self, change_file):
        """Plays a copy of the tone and calls `change_file(path)` a third of
        a second into the sound; returns (exit code, stderr, samples)."""
        path = os.path.join(self.dir, "changing.wav")
        shutil.copyfile(self.tone_path, path)
        sink = self.pulse.null_sink(self.RATE, self.CHANNELS)
        recording = os.path.join(self.dir, "changing.raw")
        with Recorder(self.pulse, sink, recording) as recorder, \
                running_player([path], self.env()) as player:
            first = recorder.wait_for_sound()
            wait_until(lambda: recorder.frames_so_far() >= first + self.RATE // 3,
                               HANG_TIMEOUT, 0.005, "a third of a second of sound")
            change_file(path)
            code = player.wait(HANG_TIMEOUT)
            recorder.settle()
            err = player.stderr.read().decode()
        if os.path.exists(path):
            os.unlink(path)
        return code, err, recorder.samples()

    def test_deleted_while_playing(self):
        # The open file lives on until we close it: the whole tone plays.
        code, err, heard = self.play_with(os.unlink)
        self.assertEqual((code, err), (0, ""))
        self.assertHeardExactly(heard, self.tone_samples, self.CHANNELS)

    def test_replaced_while_playing(self):
        def replace(path):
            other = path + ".other"
            with open(other, "wb") as f:
                f.write(b"\0" * os.path.getsize(path))
            os.rename(other, path)
        code, err, heard = self.play_with(replace)
        self.assertEqual((code, err), (0, ""))
        self.assertHeardExactly(heard, self.tone_samples, self.CHANNELS)

    def test_truncated_while_playing(self):
        # What was read ahead still plays, then the play ends as at the end
        # of the file: an exact beginning of the tone, shorter than it.
        for keep in (0, 44, 1000, 100_000):
            with self.subTest(bytes_kept=keep):
                code, err, heard = self.play_with(lambda path: os.truncate(path, keep))
                self.assertEqual((code, err), (0, ""))
                first = first_sound(heard, self.CHANNELS)
                last = last_sound(heard, self.CHANNELS)
                played = heard[first * self.CHANNELS:(last + 1) * self.CHANNELS]
                self.assertEqual(played, self.tone_samples[:len(played)])
                self.assertLess(len(played), len(self.tone_samples))



class XServerFaults(HostileCase):
    TONE_SECONDS = 1.0

    def test_play_ends_although_the_x_server_froze(self):
        # Frozen (stopped) while we play: the end of the play must still end
        # the process, although the server will never answer our goodbye.
        with XServer() as x, XClient(x.display) as client:
            with running_player([self.tone_path], self.env(display=x.display)) as player:
                client.wait_for_window(wm_class=MAIN_WINDOW_CLASS)
                os.kill(x.process.pid, signal.SIGSTOP)
                try:
                    code = player.wait(HANG_TIMEOUT)
                finally:
                    os.kill(x.process.pid, signal.SIGCONT)
                self.assertEqual((code, player.stderr.read()), (0, b""))

    def test_close_request_while_the_display_never_answers(self):
        # A display that takes the connection and then says nothing: the
        # player waits for it, but a close request must end that wait.
        os.makedirs("/tmp/.X11-unix", mode=0o1777, exist_ok=True)
        number = next(n for n in range(700 + os.getpid() % 200, 1000)
                      if not os.path.exists(f"/tmp/.X11-unix/X{n}"))
        path = f"/tmp/.X11-unix/X{number}"
        with socket.socket(socket.AF_UNIX) as silent:
            silent.bind(path)
            self.addCleanup(os.unlink, path)
            silent.listen(4)
            silent.settimeout(HANG_TIMEOUT)
            for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
                with self.subTest(signal=sig.name), running_player(
                        [self.tone_path], self.env(display=f":{number}")) as player:
                    wait_until(lambda: catches_signal(player.pid, sig),
                                       HANG_TIMEOUT, 0.005, "the signal handler")
                    # Taken, and never answered: the player now waits.
                    connection, _ = silent.accept()
                    with connection:
                        self.assertIsNone(player.poll(), "it did not wait for the display")
                        player.send_signal(sig)
                        self.assertEqual(player.wait(HANG_TIMEOUT), 0)


def close_standard_descriptors():
    for fd in (0, 1, 2):
        os.close(fd)


class ClosedStandardDescriptors(HostileCase):
    # A host may start us with standard input, output and error closed. The
    # descriptors we open then take those numbers, and whatever a library
    # writes to "standard error" (libmpg123 warns about damaged MP3s) would
    # go into the X connection or a sound file.
    TONE_SECONDS = 2.0

    def test_libraries_write_to_nothing_that_matters(self):
        mp3 = encode(self.tone_path, "mp3-cbr", self.dir)
        damaged = make.mp3_cut_mid_frame(os.path.join(self.dir, "damaged.mp3"), mp3)
        sink = self.pulse.null_sink(self.RATE, self.CHANNELS)
        with XServer() as x, XClient(x.display) as client, \
                Recorder(self.pulse, sink, os.path.join(self.dir, "damaged.raw")) as recorder:
            env = self.env(display=x.display)
            player = subprocess.Popen([PLAYER, damaged], env=env,
                                      preexec_fn=close_standard_descriptors)
            try:
                window = client.wait_for_window(wm_class=MAIN_WINDOW_CLASS)
                standard = [os.readlink(f"/proc/{player.pid}/fd/{fd}") for fd in (0, 1, 2)]
                self.assertEqual(standard, ["/dev/null"] * 3)
                # The cut frame a second into the sound: heard up to 0.7 s,
                # the decoder, which keeps the server half a second ahead,
                # has met it.
                first = recorder.wait_for_sound()
                wait_until(lambda: recorder.frames_so_far() >= first + self.RATE * 7 // 10,
                           HANG_TIMEOUT, 0.005, "0.7 s of sound")
                client.send_delete_window(window)
                began = time.monotonic()
                code = player.wait(HANG_TIMEOUT)
                # Not a speed limit: a teardown stuck on a garbled X
                # connection would only end by the one-second close deadline.
                self.assertLess(time.monotonic() - began, 0.9)
                self.assertEqual(code, 0)
            finally:
                stop_process(player, signal.SIGKILL)


if __name__ == "__main__":
    unittest.main()
