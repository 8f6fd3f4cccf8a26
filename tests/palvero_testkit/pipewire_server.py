"""PipeWire as most Linux desktops now run it, private to the tests: the
pipewire daemon, its PulseAudio server, and the WirePlumber session manager
on a session bus of its own.

PipeWire's PulseAudio server is the pipewire binary itself, started with a
configuration that loads the pulse protocol module (Debian's pipewire-pulse
package holds only such a configuration, a link to the binary and systemd
units). Writing the configuration here keeps that package, which takes a
desktop's PulseAudio socket, off the machine: pulseaudio stays installed
and usable beside PipeWire.

What makes the recording of a null sink's monitor exact to the sample:
- no resampler: the graph may run at any rate the tests use, so it follows
  the sink's; with float32 in and out and volumes at 1.0 the samples pass
  through unchanged (null_sink checks the volumes);
- no late cycles: every cycle of the graph crosses processes (the daemon
  drives the sink, the pulse server feeds it the player's stream and takes
  the monitor's), and when the pulse server misses a cycle's deadline the
  sink plays a whole quantum of silence in place of the sound; the rest
  follows in its place. The data threads run realtime, as desktops run
  them, and the quantum is fixed, whatever latency a client asks for. The
  pulse server does a stream's part of each cycle in its main loop, which
  a desktop runs at nice -11: on a loaded machine that loop was late in
  one play in seven (15 cores, 16 busy loops), and 42 plays of one run of
  the Linux tests on two cores were made again for it; so here it runs
  realtime too. Should a cycle still be late, the daemon reports it
  (late_cycles), and a test can tell the server's hole from the player's.

A gap the server does not report is the player's: the pulse server keeps
less of a stream that lets it adjust the latency than PulseAudio does (of
the player's 500 ms it keeps about 314 ms and counts the rest as the sink's
latency, which a fixed quantum never holds). A player held up for 300 ms
leaves a gap here that PulseAudio rides out.
"""

import os
import re
import subprocess

from palvero_testkit.processes import HANG_TIMEOUT, wait_until
from palvero_testkit.sound_server import SoundServer

# Frames per cycle at 48 kHz; PipeWire scales it to the graph's rate (2048
# frames at 44.1 kHz, about 46 ms). Fixed, so that a recorder asking for
# 10 ms does not make the cycles short.
QUANTUM = 4096
# Warnings, and the graph's news about its nodes, where late cycles show.
LOG_LEVELS = "2,pw.node:3"
LATE_CYCLE = re.compile(r"client too slow|client missed \d+ wakeups")
RATES = (8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000)

# Realtime data threads, as on a desktop. As root the daemons take it
# themselves; support.dbus = false keeps them from asking RTKit or a portal
# on the machine's own buses instead (without root the threads stay
# ordinary, and a loaded machine may then leave holes).
REALTIME = """
    { name = libpipewire-module-rt
      args = { nice.level = -11 rt.prio = 88 }
      flags = [ ifexists nofail ] }"""

# Of the pulse server's main loop: below the data threads' (rt.prio above).
MAIN_LOOP_PRIORITY = 80

DAEMON_CONF = """
context.properties = {
    core.daemon = true
    core.name = pipewire-0
    support.dbus = false
    link.max-buffers = 16
    default.clock.rate = 48000
    default.clock.allowed-rates = [ %(rates)s ]
    default.clock.quantum = %(quantum)d
    default.clock.min-quantum = %(quantum)d
    default.clock.max-quantum = %(quantum)d
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.*       = support/libspa-support
}
context.modules = [%(realtime)s
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-client-device }
    { name = libpipewire-module-access }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
    { name = libpipewire-module-session-manager }
]
context.objects = [
    { factory = spa-node-factory
      args = { factory.name = support.node.driver node.name = Dummy-Driver
               node.group = pipewire.dummy priority.driver = 20000 } }
]
"""

PULSE_CONF = """
context.properties = {
    support.dbus = false
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.*       = support/libspa-support
}
context.modules = [%(realtime)s
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-protocol-pulse
      args = { server.address = [ "unix:%(socket)s" ] } }
]
"""

# A session bus with nothing to activate: WirePlumber must not start the
# desktop's services on it.
BUS_CONF = """<busconfig>
  <type>session</type>
  <listen>unix:path=%(socket)s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

# WirePlumber watches no devices: it must never take the machine's own
# sound cards (or cameras) from their users.
SESSION_MANAGER_CONF = {
    "main.lua.d": "alsa_monitor.enabled = false\n"
                  "v4l2_monitor.enabled = false\n"
                  "libcamera_monitor.enabled = false\n",
    "bluetooth.lua.d": "bluez_monitor.enabled = false\n",
}


class PipeWireServer(SoundServer):
    """PipeWire with its PulseAudio server and WirePlumber."""

    kind = "pipewire"
    # Without a session manager nothing links a stream to a sink: the pulse
    # server accepts a stream that then never plays.
    session_manager = True

    def __init__(self):
        super().__init__()
        self.bus_socket = os.path.join(self.dir, "bus")
        self.config_home = os.path.join(self.dir, "config")
        self._linked_once = False

    def _launch(self):
        daemon_conf = self._write("pipewire.conf", DAEMON_CONF % {
            "rates": " ".join(str(rate) for rate in RATES), "quantum": QUANTUM,
            "realtime": REALTIME})
        pulse_conf = self._write("pipewire-pulse.conf", PULSE_CONF % {
            "socket": self.socket, "realtime": REALTIME})
        self._spawn("pipewire", ["pipewire", "-c", daemon_conf])
        self._wait_for_socket(os.path.join(self.dir, "pipewire-0"), "pipewire")
        self._spawn("pipewire-pulse", ["pipewire", "-c", pulse_conf])
        self._main_loop_realtime(self.processes[-1])
        if self.session_manager:
            self._launch_session_manager()

    def _main_loop_realtime(self, process):
        """The pulse server moves each stream's sound between the protocol
        and the graph in its main loop, not in its realtime data thread: a
        main loop held up for a quantum by the load on the machine makes the
        stream's node late, for the player's stream and the recorder's
        alike. Realtime below the data threads, it keeps up with any load;
        threads it starts later are ordinary again. Where that is not
        allowed, late cycles are as a loaded desktop has them (and
        reported)."""
        try:
            os.sched_setscheduler(process.pid, os.SCHED_FIFO | os.SCHED_RESET_ON_FORK,
                                  os.sched_param(MAIN_LOOP_PRIORITY))
        except (PermissionError, ProcessLookupError):
            pass

    def _launch_session_manager(self):
        bus_conf = self._write("bus.conf", BUS_CONF % {"socket": self.bus_socket})
        self._spawn("dbus-daemon", ["dbus-daemon", f"--config-file={bus_conf}",
                                    "--nofork", "--nopidfile"])
        self._wait_for_socket(self.bus_socket, "the session bus")
        for folder, text in SESSION_MANAGER_CONF.items():
            os.makedirs(os.path.join(self.config_home, "wireplumber", folder))
            # After the packaged 50-*-config.lua, before 90-enable-all.lua.
            self._write(os.path.join(self.config_home, "wireplumber", folder,
                                     "60-palvero-no-devices.lua"), text)
        self._spawn("wireplumber", ["wireplumber"])

    def _daemon_env(self):
        return {**super()._daemon_env(), "XDG_CONFIG_HOME": self.config_home,
                "XDG_STATE_HOME": os.path.join(self.dir, "state"),
                "XDG_DATA_HOME": os.path.join(self.dir, "data"),
                "PIPEWIRE_RUNTIME_DIR": self.dir, "PIPEWIRE_DEBUG": LOG_LEVELS,
                "DBUS_SESSION_BUS_ADDRESS": f"unix:path={self.bus_socket}"}

    def _write(self, name, text):
        """Writes `text` to `name` in the server's folder (or to the absolute
        path `name`); returns the path."""
        path = os.path.join(self.dir, name)
        with open(path, "w") as conf:
            conf.write(text)
        return path

    def _wait_for_socket(self, path, what):
        wait_until(lambda: os.path.exists(path) or self._one_has_ended(),
                   10, 0.01, f"{what} to listen")

    def late_cycles(self):
        # The daemon sees a node that has not finished when the next cycle
        # starts; the pulse server sees its own wake-ups pile up. Either
        # may be all the log shows of one late cycle.
        count = 0
        for daemon in ("pipewire", "pipewire-pulse"):
            with open(os.path.join(self.dir, f"{daemon}.log")) as log:
                count += sum(1 for line in log if LATE_CYCLE.search(line))
        return count

    def null_sink(self, rate, channels, channel_map=None):
        name, map_args = self._null_sink_name(rate, channels, channel_map)
        if name not in self.sinks:
            self._pactl("load-module", "module-null-sink", f"sink_name={name}",
                        "format=float32le", f"rate={rate}", f"channels={channels}", *map_args)
            self._check_unity_volume(name, channels)
            self._remember_sink(name, rate, channels, channel_map)
            if self.session_manager and not self._linked_once:
                # WirePlumber's policy is running once it has picked a
                # default sink; until then a stream would wait unlinked.
                wait_until(lambda: self._pactl_text("get-default-sink") != "@DEFAULT_SINK@",
                           HANG_TIMEOUT, 0.02, "WirePlumber to take the sink")
                self._linked_once = True
        return name

    def _check_unity_volume(self, sink, channels):
        """Any volume but 1.0 (65536 in the protocol) would scale what the
        monitor hands over."""
        volume = self._pactl_text("get-sink-volume", sink)
        mute = self._pactl_text("get-sink-mute", sink)
        levels = re.findall(r"[\w-]+: (\d+) / ", volume)
        if mute != "Mute: no" or levels != ["65536"] * channels:
            raise RuntimeError(f"sink {sink} would change the sound: {volume} {mute}")

    def _pactl_text(self, *args):
        return subprocess.run(["pactl", *args], env=self.client_env(), check=True,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              timeout=HANG_TIMEOUT).stdout.decode().strip()
