"""The Debian package as a user meets it.

The .deb that cpack made from this build (PALVERO_DEB) is checked by lintian,
by its control fields and its file list, and by its manual page; then, as
root, it is installed with apt-get on this machine, the installed program is
called by name from another folder and heard to the sample in a private
sound server's null sink, and the package is purged, leaving no file of it
behind."""

import fcntl
import gzip
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from palvero_testkit.compare import compare_heard
from palvero_testkit.fixtures import make_tone
from palvero_testkit.on_demand import named_libraries, needed_libraries, packages_owning_library
from palvero_testkit.player import player_env, segment_argument
from palvero_testkit.processes import HANG_TIMEOUT
from palvero_testkit.recorder import Recorder
from palvero_testkit.sound_server import PulseServer

DEB = os.environ.get("PALVERO_DEB", "")
VERSION = os.environ.get("PALVERO_VERSION", "")
PACKAGE = "palvero-audio-player"
PROGRAM = "PalveroAudioPlayer"
SOURCE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")

# What the package puts on the system, and nothing else.
EXPECTED_FILES = {
    f"/usr/bin/{PROGRAM}": 0o755,
    f"/usr/share/man/man1/{PROGRAM}.1.gz": 0o644,
    f"/usr/share/doc/{PACKAGE}/README.md": 0o644,
    f"/usr/share/doc/{PACKAGE}/copyright": 0o644,
    f"/usr/share/doc/{PACKAGE}/changelog.gz": 0o644,
}

# Recommended beside the libraries the player loads on demand: the sound
# font FluidSynth plays MIDI with.
SOUND_FONT_PACKAGE = "fluid-soundfont-gm"

# Lintian's warnings that remain, each with the reason it is left standing.
# Anything else lintian says at warning level or above fails the test. (At
# the informational level, which is not checked, it notes that the binary is
# linked without -z now and compiled without _FORTIFY_SOURCE, and keeps its
# .comment section: the build's own choices, not faults of the package.)
TOLERATED_LINTIAN_WARNINGS = {}

# Installing, playing and purging take the system's one copy of the
# package: two test runs on this machine must take turns.
INSTALL_LOCK = "/run/lock/palvero-audio-player-package-test.lock"
APT_OPTIONS = ["-o", "DPkg::Lock::Timeout=900"]
# A system path, as a login shell has it: the program must be found there.
SYSTEM_PATH = "/usr/local/bin:/usr/bin:/bin"


def run(command, **options):
    options.setdefault("timeout", 600)
    return subprocess.run(command, check=True, capture_output=True, text=True, **options)


def control_field(name):
    return run(["dpkg-deb", "--field", DEB, name]).stdout.strip()


def package_names(relation_field):
    """The package names of a Depends-style field, alternatives included."""
    names = []
    for relation in relation_field.split(","):
        for alternative in relation.split("|"):
            names.append(re.match(r"\s*([a-z0-9][a-z0-9+.-]+)", alternative).group(1))
    return names


def lintian_tags():
    """(severity letter, tag, rest) for each line lintian reports."""
    result = subprocess.run(["lintian", "--no-tag-display-limit", DEB],
                            capture_output=True, text=True, timeout=900)
    tags = []
    for line in result.stdout.splitlines():
        match = re.match(r"([EWIPXCO]): \S+: (\S+)\s*(.*)", line)
        if match:
            tags.append(match.groups())
    return result, tags


class BuiltPackage(unittest.TestCase):
    """The .deb file itself, unpacked into a scratch folder."""

    @classmethod
    def setUpClass(cls):
        if not os.path.isfile(DEB):
            raise unittest.SkipTest(f"no package at {DEB!r} (cpack makes it)")
        cls.dir = tempfile.mkdtemp(prefix="palvero-deb-")
        cls.addClassCleanup(shutil.rmtree, cls.dir, ignore_errors=True)
        run(["dpkg-deb", "--extract", DEB, cls.dir])

    def test_file_name_carries_name_version_and_architecture(self):
        architecture = run(["dpkg", "--print-architecture"]).stdout.strip()
        self.assertEqual(os.path.basename(DEB), f"{PACKAGE}_{VERSION}_{architecture}.deb")

    def test_control_fields(self):
        cases = {
            "Package": PACKAGE,
            "Version": VERSION,
            "Section": "sound",
            "Priority": "optional",
        }
        for field, expected in cases.items():
            with self.subTest(field=field):
                self.assertEqual(control_field(field), expected)
        with self.subTest(field="Maintainer"):
            self.assertRegex(control_field("Maintainer"), r"^[A-Z][^<>]* <[^@<>\s]+@[^@<>\s]+>$")
        with self.subTest(field="Description"):
            synopsis, *extended = control_field("Description").splitlines()
            self.assertLess(len(synopsis), 80)
            self.assertGreaterEqual(len(extended), 3)

    def test_depends_are_the_libraries_the_binary_links(self):
        binary = os.path.join(self.dir, "usr", "bin", PROGRAM)
        expected = set()
        for soname in needed_libraries(binary):
            owners = packages_owning_library(soname)
            self.assertTrue(owners, f"no installed package holds {soname}")
            expected |= owners
        depends = control_field("Depends")
        self.assertEqual(set(package_names(depends)), expected)
        # dpkg-shlibdeps gives a library the lowest version that has the
        # symbols we use, and no version where its symbols file dates them
        # all to the first release (libxcb1's, seen on Debian 12); a
        # hand-written list would carry none at all.
        relations = [relation.strip() for relation in depends.split(",")]
        for relation in relations:
            with self.subTest(relation=relation):
                self.assertRegex(relation, r"^[a-z0-9.+-]+( \(>= [^)]+\))?$")
        versioned = [relation for relation in relations if "(>=" in relation]
        self.assertIn("libc6", " ".join(versioned), depends)

    def test_libraries_loaded_on_demand_are_recommended(self):
        # Recommended, so that apt brings them along by default, but never
        # required: the packages that hold, on this system, each library the
        # binary names for dlopen() beside those it links (ALSA's, FFmpeg's,
        # FluidSynth's; a soname bump must not go unnoticed), and the sound
        # font. The names follow the release (Debian 13's t64 names there).
        recommends = package_names(control_field("Recommends"))
        shown = subprocess.run(["apt-cache", "show", "--no-all-versions", *recommends],
                               capture_output=True, text=True, timeout=300).stdout
        known = set(re.findall(r"(?m)^Package: (\S+)$", shown))
        self.assertEqual(set(recommends) - known, set(), "packages apt does not know")
        binary = os.path.join(self.dir, "usr", "bin", PROGRAM)
        loaded = named_libraries(binary)
        for stem in ("libasound", "libavcodec", "libavformat", "libavutil", "libswresample",
                     "libfluidsynth"):
            with self.subTest(stem=stem):
                self.assertEqual(len([s for s in loaded if s.startswith(stem + ".so.")]), 1,
                                 loaded)
        expected = {SOUND_FONT_PACKAGE}
        for soname in sorted(loaded):
            owners = packages_owning_library(soname)
            self.assertEqual(len(owners), 1, f"{soname} comes from {owners or 'no package'}")
            expected |= owners
        self.assertEqual(set(recommends), expected)
        self.assertEqual(len(recommends), len(expected), recommends)

    def test_files_owners_and_modes(self):
        listing = run(["dpkg-deb", "--contents", DEB]).stdout.splitlines()
        files, directories = {}, set()
        for line in listing:
            mode, owner, _size, _date, _time, path = line.split(None, 5)
            self.assertEqual(owner, "root/root", line)
            path = path[1:].rstrip("/")  # "./usr/bin/" -> "/usr/bin"
            if mode.startswith("d"):
                self.assertEqual(mode, "drwxr-xr-x", line)
                directories.add(path)
            else:
                files[path] = mode
        self.assertEqual(set(files), set(EXPECTED_FILES))
        for path, mode in EXPECTED_FILES.items():
            with self.subTest(path=path):
                self.assertEqual(files[path], "-" + _mode_text(mode))
        # Every folder on the way to a file, and no other.
        needed = {os.path.dirname(path) for path in files}
        for folder in list(needed):
            while folder not in ("/", ""):
                needed.add(folder)
                folder = os.path.dirname(folder)
        self.assertEqual(directories - {""}, needed)

    def test_documentation_is_the_repository_s(self):
        for name in ("README.md", "copyright"):
            with self.subTest(name=name):
                shipped = os.path.join(self.dir, "usr", "share", "doc", PACKAGE, name)
                source = os.path.join(SOURCE_DIR, "README.md" if name == "README.md"
                                      else os.path.join("packaging", "copyright"))
                with open(shipped, "rb") as a, open(source, "rb") as b:
                    self.assertEqual(a.read(), b.read())

    def test_copyright_is_machine_readable(self):
        path = os.path.join(self.dir, "usr", "share", "doc", PACKAGE, "copyright")
        with open(path, encoding="utf-8") as copyright_file:
            paragraphs = [p for p in copyright_file.read().split("\n\n") if p.strip()]
        header, *rest = [_fields(p) for p in paragraphs]
        self.assertEqual(header.get("Format"),
                         "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/")
        self.assertEqual(header.get("Upstream-Name"), PROGRAM)
        files = [p for p in rest if "Files" in p]
        licenses = {p["License"].split("\n")[0] for p in rest if "Files" not in p}
        self.assertTrue(any(p["Files"] == "*" for p in files))
        for paragraph in files:
            with self.subTest(files=paragraph["Files"]):
                self.assertTrue(paragraph.get("Copyright"))
                # A license named in a Files paragraph without its text
                # there must have a stand-alone paragraph with the text.
                name, _, text = paragraph["License"].partition("\n")
                self.assertTrue(text.strip() or name in licenses, name)
        for paragraph in rest:
            if "Files" not in paragraph:
                self.assertTrue(paragraph["License"].partition("\n")[2].strip())

    def assertGzippedCopy(self, shipped, source):
        """`shipped` is `source` compressed as gzip -9n does it: no file name
        stored (flag bit 3), no time stamp, and the "best compression" mark."""
        with open(shipped, "rb") as packed:
            header = packed.read(10)
        self.assertEqual(header[:3], b"\x1f\x8b\x08", "not gzip")
        self.assertEqual(header[3] & 0x08, 0, "the file name is stored")
        self.assertEqual(header[4:8], b"\0\0\0\0", "a time stamp is stored")
        self.assertEqual(header[8], 2, "not compressed with -9")
        with gzip.open(shipped, "rb") as packed, open(source, "rb") as original:
            self.assertEqual(packed.read(), original.read())

    def test_changelog_names_this_version(self):
        path = os.path.join(self.dir, "usr", "share", "doc", PACKAGE, "changelog.gz")
        self.assertGzippedCopy(path, os.path.join(SOURCE_DIR, "packaging", "changelog"))
        with gzip.open(path, "rt", encoding="utf-8") as changelog:
            lines = changelog.read().splitlines()
        self.assertRegex(lines[0], rf"^{PACKAGE} \({re.escape(VERSION)}\) \S+; urgency=\w+$")
        signature = next(line for line in lines if line.startswith(" -- "))
        self.assertTrue(signature.startswith(f" -- {control_field('Maintainer')}  "), signature)

    def test_manual_page(self):
        path = os.path.join(self.dir, "usr", "share", "man", "man1", f"{PROGRAM}.1.gz")
        self.assertGzippedCopy(path, os.path.join(SOURCE_DIR, "doc", f"{PROGRAM}.1"))

        env = {"PATH": SYSTEM_PATH, "LC_ALL": "C.UTF-8", "MANWIDTH": "80"}
        checks = [
            ["groff", "-ww", "-man", "-z", os.path.join(SOURCE_DIR, "doc", f"{PROGRAM}.1")],
            ["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", path],
        ]
        for command in checks:
            with self.subTest(command=command[0]):
                result = subprocess.run(command, env=env, capture_output=True, text=True,
                                        timeout=60)
                self.assertEqual((result.returncode, result.stderr), (0, ""))

        text = subprocess.run(["man", "-l", path], env=env, capture_output=True,
                              text=True, timeout=60, check=True).stdout
        for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "COMMAND LINE", "NUMBERS",
                        "EXIT STATUS", "CLOSE REQUESTS", "DIAGNOSTICS", "ENVIRONMENT",
                        "FORMATS", "EXAMPLES"):
            with self.subTest(section=section):
                self.assertRegex(text, rf"(?m)^{section}$")

    def test_lintian(self):
        result, tags = lintian_tags()
        errors = [t for t in tags if t[0] == "E"]
        self.assertEqual(errors, [], result.stdout)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        unexplained = [t for t in tags if t[0] == "W" and t[1] not in TOLERATED_LINTIAN_WARNINGS]
        self.assertEqual(unexplained, [], result.stdout)


class InstalledPackage(unittest.TestCase):
    """apt-get install, a play by name, apt-get remove --purge."""

    @classmethod
    def setUpClass(cls):
        if not os.path.isfile(DEB):
            raise unittest.SkipTest(f"no package at {DEB!r} (cpack makes it)")
        if os.geteuid() != 0:
            raise unittest.SkipTest("installing a package needs root")
        cls.lock = open(INSTALL_LOCK, "w")
        cls.addClassCleanup(cls.lock.close)
        fcntl.flock(cls.lock, fcntl.LOCK_EX)
        cls.dir = tempfile.mkdtemp(prefix="palvero-installed-")
        cls.addClassCleanup(shutil.rmtree, cls.dir, ignore_errors=True)

    def test_install_play_by_name_and_purge(self):
        # Without the recommended libraries: they would stay behind after the
        # purge, and other tests on this machine check how the player does
        # without them.
        run(["apt-get", *APT_OPTIONS, "install", "-y", "--no-install-recommends",
             f"./{os.path.basename(DEB)}"], cwd=os.path.dirname(DEB))
        self.addCleanup(subprocess.run, ["apt-get", *APT_OPTIONS, "remove", "--purge", "-y",
                                         PACKAGE], capture_output=True, timeout=900)
        owned = run(["dpkg-query", "--listfiles", PACKAGE]).stdout.splitlines()

        self.assertEqual(shutil.which(PROGRAM, path=SYSTEM_PATH), f"/usr/bin/{PROGRAM}")
        manual = subprocess.run(["man", "-w", PROGRAM], capture_output=True, text=True,
                                env={"PATH": SYSTEM_PATH}, timeout=60)
        self.assertEqual(manual.stdout.strip(), f"/usr/share/man/man1/{PROGRAM}.1.gz")

        self._play_by_name_from_another_folder()

        self._purge()
        status = subprocess.run(["dpkg-query", "--show", "--showformat=${db:Status-Abbrev}",
                                 PACKAGE], capture_output=True, text=True, timeout=60)
        self.assertNotIn(status.stdout.strip()[:2], ("ii", "rc"), "package still known")
        self.assertIsNone(shutil.which(PROGRAM, path=SYSTEM_PATH))
        for path in owned:
            with self.subTest(path=path):
                if os.path.isdir(path) and not os.path.islink(path):
                    # Shared folders (/usr/bin) stay; those only the package
                    # had must go.
                    if not _owned_by_any_package(path):
                        self.fail(f"folder {path} left behind")
                else:
                    self.assertFalse(os.path.lexists(path), f"{path} left behind")

    def _play_by_name_from_another_folder(self):
        tone = os.path.join(self.dir, "tone.wav")
        samples = make_tone(tone, 0.5)
        segment = samples[100 * 44100 // 1000 * 2:350 * 44100 // 1000 * 2]
        cases = [
            ("whole", ["tone.wav"], samples),
            ("segment", [segment_argument("tone.wav", 100, 350)], segment),
        ]
        with PulseServer() as pulse:
            sink = pulse.null_sink(44100, 2)
            env = player_env(pulse.client_env(sink))
            env["PATH"] = SYSTEM_PATH
            for name, args, expected in cases:
                with self.subTest(play=name):
                    recording = os.path.join(self.dir, f"{name}.raw")
                    with Recorder(pulse, sink, recording) as recorder:
                        process = subprocess.run([PROGRAM, *args], env=env, cwd=self.dir,
                                                 capture_output=True, text=True,
                                                 timeout=HANG_TIMEOUT)
                        recorder.settle()
                    self.assertEqual((process.returncode, process.stderr), (0, ""))
                    comparison = compare_heard(recorder.samples(), expected, 2)
                    self.assertTrue(comparison, comparison.detail)

    def _purge(self):
        run(["apt-get", *APT_OPTIONS, "remove", "--purge", "-y", PACKAGE])


def _owned_by_any_package(path):
    return subprocess.run(["dpkg-query", "--search", path], capture_output=True,
                          timeout=60).returncode == 0


def _mode_text(mode):
    return "".join(letter if mode & bit else "-"
                   for letter, bit in zip("rwxrwxrwx", (0o400, 0o200, 0o100, 0o40, 0o20,
                                                        0o10, 0o4, 0o2, 0o1)))


def _fields(paragraph):
    """A deb822 paragraph as {field: value}, continuation lines joined by
    newlines."""
    fields, name = {}, None
    for line in paragraph.splitlines():
        if line.startswith((" ", "\t")) and name:
            fields[name] += "\n" + line.strip()
        elif ":" in line:
            name, value = line.split(":", 1)
            fields[name] = value.strip()
    return fields


if __name__ == "__main__":
    unittest.main()
