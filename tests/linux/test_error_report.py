"""The error report: a modal box under X (found by its caption, its text read
from the property it publishes), one line on standard error without a
display or on one that never answers; exit code 1 once it has been
dismissed, and never a hang."""

import fcntl
import os
import signal
import subprocess
import time
import unittest

from palvero_testkit.facts import CAPTION, FORMAT_NOT_RECOGNISED, not_an_integer, report_line
from palvero_testkit.player import player_env, run_player, running_player
from palvero_testkit.player_case import PulseTestCase
from palvero_testkit.processes import HANG_TIMEOUT, wait_until
from palvero_testkit.xclient import XClient
from palvero_testkit.xserver import AUTOREPEAT_DELAY_MS, SilentDisplay, XServer

# A command line the player reports, and the report's text as shown.
MALFORMED = ("missing.mp3=abc#1", not_an_integer("abc"))
# The box's OK button sits centred at its bottom, 16 pixels above the edge
# and 26 high.
BUTTON_FROM_BOTTOM = 16 + 13


def xdotool(display, *args):
    # Not checked: a key press that dismisses the box leaves xdotool's key
    # release without a window, and xdotool then fails; what counts is
    # what the player does.
    subprocess.run(["xdotool", *args], env={"DISPLAY": display, "PATH": os.environ["PATH"]},
                   stderr=subprocess.DEVNULL, timeout=HANG_TIMEOUT)


def press_key(display, box, key):
    """Presses and lets go of `key` in the box. xdotool presses for real
    (XTEST) when the box has the focus, and when the press makes the box
    vanish it gives up before the release: the key stays down in the X
    server and repeats into whatever has the focus next."""
    xdotool(display, "key", "--window", str(box), key)
    xdotool(display, "keyup", key)


class ErrorBox(PulseTestCase):
    def setUp(self):
        self.x = XServer().__enter__()
        self.addCleanup(self.x.stop)
        self.client = XClient(self.x.display)
        self.addCleanup(self.client.close)

    def show_box(self, args):
        """Starts the player, waits for its box; returns (player, box)."""
        env = player_env(self.pulse.client_env(self.pulse.null_sink(44100, 2)),
                                 self.x.display)
        context = running_player(args, env)
        player = context.__enter__()
        self.addCleanup(context.__exit__, None, None, None)
        # A player that ends first has taken its box away unseen: fail at once.
        box = wait_until(
            lambda: (self.client.find_windows(wm_name=CAPTION) or [None])[0]
            or player.poll() is not None, HANG_TIMEOUT, 0.02, "the box")
        wait_until(lambda: player.poll() is not None or self.client.is_mapped(box),
                           HANG_TIMEOUT, 0.01, "the box to show")
        self.assertIsNone(player.poll(), "the box went before anybody saw it")
        return player, box

    def test_box_shows_caption_and_message(self):
        junk = os.path.join(self.dir, "junk.wav")
        with open(junk, "w") as out:
            out.write("no sound in here\n")
        cases = [
            ("malformed number", [MALFORMED[0]], MALFORMED[1]),
            ("undecodable file", [junk], FORMAT_NOT_RECOGNISED),
        ]
        for name, args, message in cases:
            with self.subTest(name):
                player, box = self.show_box(args)
                self.assertEqual(self.client.property(box, "_NET_WM_NAME"), CAPTION.encode())
                self.assertEqual(self.client.property(box, "_PALVERO_MESSAGE").decode(),
                                 message)
                # Modal: the process waits for the user.
                time.sleep(0.3)
                self.assertIsNone(player.poll())
                self.client.send_delete_window(box)
                self.assertEqual(player.wait(HANG_TIMEOUT), 1)
                self.assertEqual(player.stderr.read(), b"")

    def test_ways_to_dismiss(self):
        def click_ok(box):
            width, height = self.client.geometry(box)
            xdotool(self.x.display, "mousemove", "--window", str(box), str(width // 2),
                    str(height - BUTTON_FROM_BOTTOM), "click", "1")

        cases = [
            ("Return", lambda box: press_key(self.x.display, box, "Return")),
            ("Escape", lambda box: press_key(self.x.display, box, "Escape")),
            ("click on OK", click_ok),
            ("WM_DELETE_WINDOW", self.client.send_delete_window),
            ("close request by signal", None),
        ]
        for name, dismiss in cases:
            with self.subTest(name):
                player, box = self.show_box([MALFORMED[0]])
                if dismiss is None:
                    player.send_signal(signal.SIGTERM)
                else:
                    dismiss(box)
                self.assertEqual(player.wait(HANG_TIMEOUT), 1)
                self.assertEqual(self.client.find_windows(wm_name=CAPTION), [])

    def test_other_keys_and_clicks_beside_the_button_do_not_dismiss(self):
        player, box = self.show_box([MALFORMED[0]])
        xdotool(self.x.display, "key", "--window", str(box), "a")
        xdotool(self.x.display, "mousemove", "--window", str(box), "5", "5", "click", "1")
        time.sleep(0.3)
        self.assertIsNone(player.poll())
        self.client.send_delete_window(box)
        self.assertEqual(player.wait(HANG_TIMEOUT), 1)

    def test_keys_held_down_before_the_box_showed_do_not_dismiss_it(self):
        # Typed into another program (here: left down by a tool) when the box
        # appears and takes the focus: their repeats must not dismiss it
        # unseen, and neither does letting them go. A fresh press does.
        # The repeats begin the server's delay after the press, which a fast
        # machine's box comes well before: half a second of them is awaited
        # from the press, not from the box.
        repeating_for = AUTOREPEAT_DELAY_MS / 1000 + 0.5
        for key in ("Return", "Escape"):
            with self.subTest(key):
                pressed_at = time.monotonic()
                xdotool(self.x.display, "keydown", key)
                try:
                    player, box = self.show_box([MALFORMED[0]])
                    time.sleep(max(0.0, pressed_at + repeating_for - time.monotonic()))
                    self.assertIsNone(player.poll(), "a held key dismissed the box")
                finally:
                    xdotool(self.x.display, "keyup", key)
                time.sleep(0.2)
                self.assertIsNone(player.poll(), "letting go of the key dismissed the box")
                press_key(self.x.display, box, key)
                self.assertEqual(player.wait(HANG_TIMEOUT), 1)

    def test_x_server_going_away_dismisses_the_box(self):
        player, _ = self.show_box([MALFORMED[0]])
        self.client.close()
        self.x.stop()
        self.assertEqual(player.wait(HANG_TIMEOUT), 1)


class StandardErrorLine(PulseTestCase):
    def test_line_without_a_display(self):
        # A display that takes the connection and never answers gets a
        # deadline; the report then goes to standard error.
        with SilentDisplay() as silent:
            cases = (("no DISPLAY", None), ("unreachable DISPLAY", ":4243"),
                     ("a display that never answers", silent.display))
            for name, display in cases:
                with self.subTest(name):
                    env = player_env(self.pulse.client_env(), display)
                    began = time.monotonic()
                    self.assertEqual(run_player([MALFORMED[0]], env),
                                     (1, "", report_line(MALFORMED[1])))
                    print(f"\n  {name}: ended after {time.monotonic() - began:.2f} s", end=" ")

    def test_nobody_reading_standard_error_does_not_block(self):
        read_end, write_end = os.pipe()
        try:
            # Fill the pipe to the brim, as a host that never reads would.
            fcntl.fcntl(write_end, fcntl.F_SETFL, os.O_NONBLOCK)
            try:
                while True:
                    os.write(write_end, b"x" * 65536)
            except BlockingIOError:
                pass
            fcntl.fcntl(write_end, fcntl.F_SETFL, 0)
            env = player_env(self.pulse.client_env())
            with running_player([MALFORMED[0]], env, stderr=write_end) as player:
                self.assertEqual(player.wait(HANG_TIMEOUT), 1)
        finally:
            os.close(read_end)
            os.close(write_end)


if __name__ == "__main__":
    unittest.main()
