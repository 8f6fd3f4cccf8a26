"""A private PulseAudio with one float32 null sink, and a private X display.

Everything lives in the bench's own runtime directory, so nothing of the
user's or of another test run's sound server is touched, and every process
started here is stopped by its own pid.
"""
import os
import shutil
import signal
import subprocess
import time

SINK = "benchsink"
RATE = 44100
CHANNELS = 2
# float32 at the files' own rate: the player writes exactly that, so nothing
# between it and the monitor resamples or converts.
SAMPLE_FORMAT = "float32le"

DAEMON_CONF = f"""\
default-sample-format = {SAMPLE_FORMAT}
default-sample-rate = {RATE}
alternate-sample-rate = {RATE}
default-sample-channels = {CHANNELS}
avoid-resampling = yes
flat-volumes = no
exit-idle-time = -1
realtime-scheduling = no
high-priority = no
"""


class SoundServer:
    def __init__(self, runtime_dir, display_number):
        self.runtime_dir = os.path.abspath(runtime_dir)
        self.display = f":{display_number}"
        self.socket = os.path.join(self.runtime_dir, "pulse", "native")
        self._pulse = None
        self._xvfb = None

    def env(self):
        """The environment every player and tool of the bench runs in."""
        env = dict(os.environ)
        home = os.path.join(self.runtime_dir, "home")
        env.update({
            "XDG_RUNTIME_DIR": self.runtime_dir,
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "PULSE_SERVER": "unix:" + self.socket,
            "PULSE_SINK": SINK,
            "PULSE_SOURCE": SINK + ".monitor",
            "DISPLAY": self.display,
            # ffplay's SDL would otherwise try PipeWire or ALSA first.
            "SDL_AUDIODRIVER": "pulseaudio",
        })
        env.pop("PULSE_COOKIE", None)
        return env

    def start(self):
        shutil.rmtree(self.runtime_dir, ignore_errors=True)
        os.makedirs(os.path.join(self.runtime_dir, "pulse"), mode=0o700)
        os.makedirs(os.path.join(self.runtime_dir, "home", ".config"))
        conf = os.path.join(self.runtime_dir, "daemon.conf")
        with open(conf, "w") as f:
            f.write(DAEMON_CONF)
        log = open(os.path.join(self.runtime_dir, "pulseaudio.log"), "w")
        self._pulse = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", f"--file=/dev/null",
             "--use-pid-file=no", "--exit-idle-time=-1", "--log-target=stderr",
             "--log-level=warning",
             "-L", f"module-null-sink sink_name={SINK} format={SAMPLE_FORMAT} "
                   f"rate={RATE} channels={CHANNELS} norewinds=1",
             "-L", f"module-native-protocol-unix auth-anonymous=1 socket={self.socket}"],
            env={**self.env(), "PULSE_CONFIG": conf},
            stdout=log, stderr=log, start_new_session=True)
        self._wait_for(lambda: subprocess.run(
            ["pactl", "info"], env=self.env(), capture_output=True).returncode == 0,
            "PulseAudio")
        self._xvfb = subprocess.Popen(
            ["Xvfb", self.display, "-nolisten", "tcp", "-screen", "0", "640x480x24"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self._wait_for(lambda: os.path.exists(
            f"/tmp/.X11-unix/X{self.display[1:]}"), "Xvfb")

    def _wait_for(self, ready, what, timeout=15.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if ready():
                return
            time.sleep(0.05)
        raise RuntimeError(f"{what} did not come up within {timeout} s")

    def pactl(self, *args):
        return subprocess.run(["pactl", *args], env=self.env(), capture_output=True,
                              text=True, check=True).stdout

    def stop(self):
        for proc in (self._xvfb, self._pulse):
            if proc and proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
