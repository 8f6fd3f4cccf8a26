"""Runs the Windows build under Wine for the tests, headless and repeatably.

- Which build: the shipped 32-bit one (build/win32) in a 32-bit prefix
  whenever 32-bit programs can start. scripts/with-i386 sets that up and
  says how in PALVERO_I386_ROUTE: natively, or through qemu-i386 where the
  kernel refuses i386 code. Only where neither works does the 64-bit twin of
  the same sources (build/win32/x64) run, in a 64-bit prefix.
  PALVERO_WINE_ARCH=win32|win64 forces one.
- The prefix lives in the build folder, is made once (about 5 s natively,
  12 s emulated) and reused; it uses Wine's null graphics driver (no X
  server needed: hidden windows, FindWindow and message boxes all work) and
  never shows a crash dialog (which would hang a test). Each test module
  works in a copy of its own, so that modules can run side by side.
- A WineSession starts its own persistent wineserver and a private
  PulseAudio with one null sink, and stops both, by pid, when it ends.
- run() starts the player through the test helper, which reports as JSON
  what it saw of the player's window and boxes and how the player ended.
"""

import ctypes
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from palvero_testkit.processes import stop_process
from palvero_testkit.recorder import Recorder
from palvero_testkit.sound_server import PulseServer

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))

BUILD = os.path.join(ROOT, "build", "win32")
SHIPPED_EXE = os.path.join(BUILD, "PalveroAudioPlayer.exe")

# A hang, not a speed limit: a broken build must not block the run.
WINE_TIMEOUT = 120
PLAYER_TIMEOUT_MS = 30000

RATE, CHANNELS = 44100, 2

# Wine's trace channels kept for a player that hangs, and how much of it.
HANG_TRACE = "+timestamp,+mci,+mciqtz"
HANG_TRACE_TAIL = 4000
MCIERR_BASE = 256


ROUTES = {
    "native": "natively",
    "qemu-private": "through qemu-i386, registered with a binfmt_misc of its own namespace",
    "qemu-machine": "through qemu-i386, registered machine-wide for this run",
}


class Target:
    def __init__(self, arch, exe_dir, loader, prefix=None):
        self.arch, self.exe_dir, self.loader = arch, exe_dir, loader
        self.prefix = prefix or os.path.join(BUILD, f"wineprefix-{arch}")
        self.player = os.path.join(exe_dir, "PalveroAudioPlayer.exe")
        self.helper = os.path.join(exe_dir, "palvero_test_helper.exe")

    def copy(self, name):
        """The same build in a prefix of its own, `name` beside the shared one."""
        return Target(self.arch, self.exe_dir, self.loader, f"{self.prefix}-{name}")

    def describe(self):
        """Which executable, with its SHA-256 (the release zip's SHA256SUMS
        names the same one for the file that ships), under which Wine, and
        how it runs."""
        under = f"under {wine_version(self.loader)}"
        if self.arch == "win64":
            return (f"the 64-bit twin {self.player} ({file_sha256(self.player)}) {under}, "
                    f"natively (x86-64 Wine)")
        route = os.environ.get("PALVERO_I386_ROUTE")
        how = ROUTES.get(route, "natively or through a binfmt_misc entry of the machine's own "
                                "(not set up by scripts/with-i386)")
        return f"the shipped 32-bit {self.player} ({file_sha256(self.player)}) {under}, {how}"


def file_sha256(path):
    """'SHA-256 <hex>' of the file, or a note that it is not there yet."""
    try:
        with open(path, "rb") as data:
            return "SHA-256 " + hashlib.sha256(data.read()).hexdigest()
    except FileNotFoundError:
        return "not built yet"


def wine_version(loader):
    """What the loader says it is ("wine-10.0 (Debian 10.0~repack-6)")."""
    try:
        said = subprocess.run([loader, "--version"], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True, timeout=60).stdout.strip()
    except (OSError, subprocess.TimeoutExpired):
        said = ""
    return said or "a Wine that does not say its version"


def wine_major(loader):
    """The major version of that Wine (8, 10), 0 when it does not say."""
    found = re.match(r"wine-(\d+)", wine_version(loader))
    return int(found.group(1)) if found else 0


TARGETS = {
    "win32": Target("win32", BUILD, "/usr/lib/wine/wine"),
    "win64": Target("win64", os.path.join(BUILD, "x64"), "/usr/lib/wine/wine64"),
}


def loader_starts(loader):
    try:
        return subprocess.run([loader, "--version"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=60).returncode == 0
    except OSError:
        return False


def choose_target():
    forced = os.environ.get("PALVERO_WINE_ARCH")
    if forced:
        return TARGETS[forced]
    route = os.environ.get("PALVERO_I386_ROUTE")
    if route in ROUTES or (route is None and loader_starts(TARGETS["win32"].loader)):
        return TARGETS["win32"]
    return TARGETS["win64"]


def windows_path(path):
    """The path as a Windows program sees it, through Wine's Z: drive."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine_env(target, extra=None):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8",
           "HOME": os.environ.get("HOME", "/root"),
           "WINEPREFIX": target.prefix, "WINEARCH": target.arch,
           "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml=",
           # Child processes (services, the player) start through the same
           # loader; the default one is the 32-bit loader.
           "WINELOADER": target.loader}
    env.update(extra or {})
    return env


def wine(target, args, env=None, **run):
    run.setdefault("timeout", WINE_TIMEOUT)
    run.setdefault("stdout", subprocess.DEVNULL)
    run.setdefault("stderr", subprocess.DEVNULL)
    return subprocess.run([target.loader, *args], env=env or wine_env(target), **run)


def wineserver(*args):
    # Debian's wrapper execs the server binary, so the pid we get is the
    # server's own.
    return ["/usr/lib/wine/wineserver", *args]


def ensure_prefix(target):
    """Makes the prefix once; a half-made one (no stamp) is made again."""
    stamp = os.path.join(target.prefix, ".palvero-ready")
    if os.path.exists(stamp):
        return
    shutil.rmtree(target.prefix, ignore_errors=True)
    become_subreaper()
    env = wine_env(target)
    wine(target, ["wineboot", "--init"], env, check=True)
    wine(target, ["reg", "add", r"HKCU\Software\Wine\Drivers", "/v", "Graphics",
                  "/d", "null", "/f"], env, check=True)
    wine(target, ["reg", "add", r"HKCU\Software\Wine\WineDbg", "/v",
                  "ShowCrashDialog", "/t", "REG_DWORD", "/d", "0", "/f"], env, check=True)
    # Waits until the server that wineboot started has written the registry
    # and gone.
    subprocess.run(wineserver("-w"), env=env, timeout=WINE_TIMEOUT, check=True)
    reap_orphans()
    with open(stamp, "w"):
        pass


def ensure_own_prefix(shared, name):
    """A prefix of its own for one test module, copied from the shared one
    (made first if need be) and copied again whenever that is made anew.
    Hard links for the DLLs, which nothing writes; real copies of the
    registry files, which the server rewrites."""
    ensure_prefix(shared)
    own = shared.copy(name)
    stamp = os.path.join(own.prefix, ".palvero-ready")
    shared_stamp = os.path.join(shared.prefix, ".palvero-ready")
    if os.path.exists(stamp) and os.path.getmtime(stamp) >= os.path.getmtime(shared_stamp):
        return own

    def link_or_copy(source, destination):
        if source.endswith(".reg"):
            return shutil.copy2(source, destination)
        return os.link(source, destination)

    shutil.rmtree(own.prefix, ignore_errors=True)
    shutil.copytree(shared.prefix, own.prefix, symlinks=True, copy_function=link_or_copy)
    os.remove(stamp)
    with open(stamp, "w"):
        pass
    return own


def become_subreaper():
    PR_SET_CHILD_SUBREAPER = 36
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def reap_orphans(timeout=10.0):
    """Waits for the processes Wine left to us (wineserver -k has ended
    them); a Popen we still hold is not among them by then."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            time.sleep(0.05)


class WineSession:
    """A persistent wineserver and a private PulseAudio for one test module,
    in the prefix copy `name` of its own."""

    def __init__(self, name, target=None):
        self.name = name
        self.shared = target or choose_target()
        self.wine_major = 0
        self.target = None
        self.pulse = None
        self.server = None

    def __enter__(self):
        # Wine's services outlive the wine process that started them; as a
        # subreaper we inherit them instead of init, and reap them at the end.
        become_subreaper()
        for exe in (self.shared.player, self.shared.helper):
            if not os.path.exists(exe):
                raise RuntimeError(f"{exe} is missing: run scripts/build-win32")
        # Shown with every run: which executable and which Wine these
        # results are about. Tests expect a known fault of one Wine's own
        # by its major version.
        print(f"wine_session: testing {self.shared.describe()}", file=sys.stderr)
        self.wine_major = wine_major(self.shared.loader)
        self.target = ensure_own_prefix(self.shared, self.name)
        self.pulse = PulseServer()
        try:
            self.pulse.start()
            self.sink = self.pulse.null_sink(RATE, CHANNELS)
            self.env = wine_env(self.target, self.pulse.client_env(self.sink))
            # Without a sound server the MP3 device fails to open and its
            # error box would wait for ever: make sure ours answers.
            subprocess.run(["pactl", "info"], env=self.env, check=True,
                           stdout=subprocess.DEVNULL, timeout=WINE_TIMEOUT)
            self.server = subprocess.Popen(wineserver("-f", "-p"),
                                           env=self.env, stdin=subprocess.DEVNULL)
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *exc):
        if self.server:
            # Ends every process of our prefix (the services Wine started for
            # the player, a player that hangs) and the server with them.
            subprocess.run(wineserver("-k"), env=self.env, timeout=WINE_TIMEOUT,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        stop_process(self.server)
        self.server = None
        if self.pulse:
            self.pulse.stop()
            self.pulse = None
        reap_orphans()

    def recorder(self, path):
        return Recorder(self.pulse, self.sink, path)

    def run(self, line, timeout_ms=PLAYER_TIMEOUT_MS, **options):
        """Starts the player with the raw command line `line` and returns
        the helper's report (a dict). Options: cwd, show, close_after_ms,
        lock (a file the helper holds without sharing meanwhile),
        close_when (called while the player runs; once it returns, the
        helper asks the player's window to close), env (entries added to the
        player's environment)."""
        # MCI's own trace is cheap and says, when a player hangs, which
        # command it hangs in: kept with the report of a run that timed out.
        report, log = self._player(line, timeout_ms, options, winedebug=HANG_TRACE)
        if report["timed_out"]:
            report["mci_trace_tail"] = log[-HANG_TRACE_TAIL:]
        return report

    def run_with_stderr(self, line, timeout_ms=PLAYER_TIMEOUT_MS, **options):
        """run(), and what reached standard error meanwhile, with Wine's own
        channels off: the helper hands the player its own standard handles,
        as a host that reads the report line does."""
        return self._player(line, timeout_ms, dict(options, std_handles=1), winedebug="-all")

    def run_executable(self, executable, line, timeout_ms=PLAYER_TIMEOUT_MS, **options):
        """run() for another program of the build (a probe, not the player)."""
        return self._player(line, timeout_ms, options, executable=executable)[0]

    def run_traced(self, line, function, timeout_ms=PLAYER_TIMEOUT_MS, **options):
        """run() under Wine's relay trace of one imported function
        ("user32.MessageBoxW"): the report and the argument text of each
        call the player made to it."""
        wine(self.target, ["reg", "add", r"HKCU\Software\Wine\Debug", "/v",
                           "RelayInclude", "/d", function, "/f"], self.env, check=True)
        report, log = self._player(line, timeout_ms, options, winedebug="+relay")
        calls = re.findall(rf"Call {re.escape(function)}\((.*)\) ret=", log)
        return report, calls

    def _player(self, line, timeout_ms, options, winedebug=None, executable=None):
        args = ["--exe", windows_path(executable or self.target.player),
                "--line-hex", line.encode("utf-8").hex(),
                "--timeout-ms", str(timeout_ms)]
        for name in ["cwd", "lock"]:
            if options.get(name):
                args += [f"--{name}", windows_path(options[name])]
        for name in ["show", "close_after_ms", "std_handles"]:
            if options.get(name) is not None:
                args += ["--" + name.replace("_", "-"), str(options[name])]
        # The helper ends a hanging player itself; this only guards the
        # helper.
        with tempfile.TemporaryDirectory() as scratch:
            meanwhile = None
            if options.get("close_when"):
                trigger = os.path.join(scratch, "close-now")
                args += ["--close-when-exists", windows_path(trigger)]

                def meanwhile():
                    try:
                        options["close_when"]()
                    finally:
                        with open(trigger, "w"):
                            pass
            report, log = self._helper(args, timeout_ms / 1000 + 30, winedebug, meanwhile,
                                       options.get("env"))
        if not report["started"]:
            raise RuntimeError(f"CreateProcessW failed with error {report['start_error']}")
        return report, log

    def run_mci_traced(self, line, timeout_ms=PLAYER_TIMEOUT_MS, hang_at=None, env=None):
        """Starts the player with the raw command line `line` under the MCI
        trace runner (the shipped build only): the commands it sent, one
        dict each, and how it ended ({"exit_code": N} or {"timed_out":
        True}) as the last entry. With `hang_at` ("MCI_CLOSE"), the first
        call of that command never returns; `env`: entries added to the
        player's environment. Also what reached standard error meanwhile,
        with Wine's own channels off."""
        runner = os.path.join(self.target.exe_dir, "mci_trace_runner.exe")
        if self.target.arch != "win32" or not os.path.exists(runner):
            raise RuntimeError("the MCI trace needs the 32-bit build and its "
                               "mci_trace_runner.exe: run scripts/build-win32")
        with tempfile.TemporaryDirectory() as scratch, tempfile.TemporaryFile() as err:
            trace = os.path.join(scratch, "trace.jsonl")
            # Files, not pipes (see _helper). The runner ends a hanging
            # player itself; this only guards the runner.
            subprocess.run([self.target.loader, runner, windows_path(trace),
                            windows_path(self.target.player), line.encode("utf-8").hex(),
                            str(timeout_ms), *([hang_at] if hang_at else [])],
                           env={**self.env, "WINEDEBUG": "-all", **(env or {})},
                           timeout=timeout_ms / 1000 + 30,
                           stdout=subprocess.DEVNULL, stderr=err)
            err.seek(0)
            with open(trace) as written:
                return ([json.loads(entry) for entry in written if entry.strip()],
                        err.read().decode("utf-8", "replace"))

    def mci_error_texts(self, first=MCIERR_BASE, last=MCIERR_BASE + 255):
        """{code: text} as mciGetErrorStringW says them in this prefix."""
        texts = self._helper(["--mci-error-texts", str(first), str(last)])[0]["texts"]
        return {int(code): text for code, text in texts.items()}

    def _helper(self, args, timeout=WINE_TIMEOUT, winedebug=None, meanwhile=None, extra_env=None):
        """The helper's report and what Wine logged meanwhile; `meanwhile`,
        if given, is called while the helper runs; `extra_env` is added to
        the environment the helper and the player get."""
        env = dict(self.env, WINEDEBUG=winedebug) if winedebug else dict(self.env)
        env.update(extra_env or {})
        # Files, not pipes: Wine's services started on the way inherit the
        # output handles and would keep a pipe open long after the helper
        # has gone.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            result = subprocess.Popen([self.target.loader, self.target.helper, *args], env=env,
                                      stdout=out, stderr=err)
            try:
                if meanwhile:
                    meanwhile()
                result.wait(timeout)
            finally:
                if result.poll() is None:
                    result.kill()
                    result.wait()
            out.seek(0)
            err.seek(0)
            lines = out.read().decode("utf-8", "replace").strip().splitlines()
            log = err.read().decode("utf-8", "replace")
        if result.returncode != 0 or not lines:
            raise RuntimeError(f"helper failed ({result.returncode}): {log[-2000:]}")
        return json.loads(lines[-1]), log


def player_line(*arguments):
    """A raw command line: the player's own name first, then `arguments`
    joined by single spaces exactly as given (no quoting is added)."""
    return " ".join(["PalveroAudioPlayer.exe", *arguments])


if __name__ == "__main__":
    # `python3 -m palvero_testkit.wine_session --prepare`: makes the prefix
    # for the chosen build (a CTest fixture, so that its first making shows
    # as a step of its own); `--describe`: says which build the tests would
    # run, and how.
    if sys.argv[1:] not in (["--prepare"], ["--describe"]):
        sys.exit("usage: python3 -m palvero_testkit.wine_session --prepare | --describe")
    chosen = choose_target()
    if sys.argv[1] == "--describe":
        print(f"Wine tests run {chosen.describe()}")
        sys.exit(0)
    ensure_prefix(chosen)
    print(f"wine prefix ready for {chosen.describe()}: {chosen.prefix}")
