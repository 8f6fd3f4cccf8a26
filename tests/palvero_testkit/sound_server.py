"""Private sound servers for the player to play into.

Each server lives in its own runtime directory, speaks the PulseAudio
protocol on its own socket (so `pactl`, `parec` and the player reach it
the same way whichever kind it is), never autospawns, and gets float32
null sinks whose monitors record sample-exactly.

A kind of server is a SoundServer subclass that says how to launch its
daemons (`_launch`, through `_spawn`) and how to make a null sink
(`null_sink`); starting, waiting for it to answer, freezing, killing and
stopping are shared. server_kinds names every kind.
"""

import os
import shutil
import signal
import subprocess
import tempfile

from palvero_testkit.processes import HANG_TIMEOUT, stop_process, wait_until


class SoundServer:
    """The shared life of a private sound server: one or more daemons we
    start ourselves, stopped by pid in the reverse order. Use as a context
    manager, or start() and stop()."""

    kind = "sound-server"

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix=f"palvero-{self.kind}-")
        os.chmod(self.dir, 0o700)
        self.socket = os.path.join(self.dir, "native")
        self.client_conf = os.path.join(self.dir, "client.conf")
        with open(self.client_conf, "w") as conf:
            conf.write("autospawn = no\n")
        self.processes = []   # the daemons, in the order they started
        self._logs = []
        self.sinks = {}       # sink name -> (rate, channels)
        self.sink_maps = {}   # sink name -> its channel map, for those made with one

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    @property
    def process(self):
        """The daemon that owns the sound (the first one started)."""
        return self.processes[0] if self.processes else None

    def start(self):
        try:
            self._launch()
            wait_until(lambda: self._answers() or self._one_has_ended(),
                       10, 0.05, f"{self.kind} to answer")
        except BaseException:
            self.stop()
            raise
        if self._one_has_ended():
            log = self.log_text()
            self.stop()
            raise RuntimeError(f"{self.kind} did not start:\n{log}")

    def stop(self):
        for process in reversed(self.processes):
            stop_process(process)
        self.processes = []
        for log in self._logs:
            log.close()
        self._logs = []
        shutil.rmtree(self.dir, ignore_errors=True)

    def kill(self):
        """Ends the server abruptly, as a crash would."""
        for process in reversed(self.processes):
            stop_process(process, signal.SIGKILL)

    def freeze(self):
        """Stops the server's daemons in their tracks, as a hung server."""
        for process in self.processes:
            os.kill(process.pid, signal.SIGSTOP)

    def thaw(self):
        for process in self.processes:
            os.kill(process.pid, signal.SIGCONT)

    def connections(self):
        """How many connections to the server's socket exist, taken or still
        waiting to be: the server's end of each bears the socket's path.
        While the server is frozen, one more means a client has connected
        and now waits for it to answer."""
        count = 0
        with open("/proc/net/unix") as table:
            next(table)
            for line in table:
                # Num RefCount Protocol Flags Type St Inode Path; the
                # listener itself has the accepting flag.
                fields = line.split()
                if fields[7:8] == [self.socket] and not int(fields[3], 16) & 0x10000:
                    count += 1
        return count

    def log_text(self):
        text = []
        for log in self._logs:
            with open(log.name) as written:
                text.append(written.read())
        return "\n".join(text)

    def late_cycles(self):
        """How many times so far the server failed to take a stream's sound
        in time and played silence in its place. PulseAudio's null sink
        never does: after a stall it renders what it owes at once."""
        return 0

    def client_env(self, sink=None):
        """The environment a client (the player, pactl, parec) needs to
        reach this server and no other; `sink` becomes its default sink."""
        env = {"PULSE_SERVER": f"unix:{self.socket}",
               "PULSE_CLIENTCONFIG": self.client_conf,
               "XDG_RUNTIME_DIR": self.dir, "HOME": self.dir,
               "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
        if sink:
            env["PULSE_SINK"] = sink
        return env

    def monitor(self, sink):
        """The source that records what `sink` plays."""
        return f"{sink}.monitor"

    def null_sink(self, rate, channels, channel_map=None):
        """The name of a float32 null sink of this rate and channel count,
        made on first use; `channel_map` (the server's position names,
        comma-separated) places its channels, the server's default map for
        that count when it is None."""
        raise NotImplementedError

    def _null_sink_name(self, rate, channels, channel_map):
        """The sink's name, and the arguments that give it its map."""
        if channel_map is None:
            return f"palvero_f32_{rate}_{channels}", []
        label = channel_map.replace("-", "").replace(",", "_")
        return f"palvero_f32_{rate}_{channels}_{label}", [f"channel_map={channel_map}"]

    def _remember_sink(self, name, rate, channels, channel_map):
        self.sinks[name] = (rate, channels)
        if channel_map is not None:
            self.sink_maps[name] = channel_map

    def _launch(self):
        """Starts the daemons (through _spawn)."""
        raise NotImplementedError

    def _spawn(self, name, argv):
        """Starts one daemon with its output in `name`.log."""
        log = open(os.path.join(self.dir, f"{name}.log"), "w")
        self._logs.append(log)
        self.processes.append(subprocess.Popen(
            argv, env=self._daemon_env(), stdout=log, stderr=log,
            stdin=subprocess.DEVNULL))

    def _daemon_env(self):
        return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.dir,
                "XDG_RUNTIME_DIR": self.dir, "XDG_CONFIG_HOME": self.dir}

    def _one_has_ended(self):
        return any(process.poll() is not None for process in self.processes)

    def _answers(self):
        return self._pactl("info", check=False) == 0

    def _pactl(self, *args, check=True):
        result = subprocess.run(["pactl", *args], env=self.client_env(),
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                timeout=HANG_TIMEOUT)
        if check and result.returncode != 0:
            raise RuntimeError(f"pactl {' '.join(args)} failed: "
                               f"{result.stderr.decode(errors='replace')}")
        return result.returncode


class PulseServer(SoundServer):
    """A private PulseAudio daemon: anonymous auth, and null sinks whose
    monitors lose no samples (norewinds=1: without it the monitor drops
    what a rewind takes back when a stream starts)."""

    kind = "pulseaudio"

    def _launch(self):
        self._spawn("pulseaudio", [
            "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
            "--use-pid-file=no", "--realtime=no", "--high-priority=no",
            # Its CPU limiter ends the daemon when it has been busy for a
            # while, which emulated players beside it on two cores may cause.
            # A private server that vanished in the middle of the Wine tests
            # was seen twice here, its cause unproven; should one end again,
            # the recording that stops shows the end of its log.
            "--no-cpu-limit",
            "--disallow-module-loading=no", "--log-target=stderr",
            "-L", f"module-native-protocol-unix socket={self.socket} auth-anonymous=1"])

    def _daemon_env(self):
        return {**super()._daemon_env(), "PULSE_RUNTIME_PATH": self.dir,
                "PULSE_STATE_PATH": self.dir}

    def null_sink(self, rate, channels, channel_map=None):
        name, map_args = self._null_sink_name(rate, channels, channel_map)
        if name not in self.sinks:
            self._pactl("load-module", "module-null-sink", f"sink_name={name}",
                        "format=float32le", f"rate={rate}", f"channels={channels}",
                        *map_args, "norewinds=1")
            self._remember_sink(name, rate, channels, channel_map)
        return name

