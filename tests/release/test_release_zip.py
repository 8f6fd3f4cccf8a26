"""The Windows release zip as packaging/windows/make_zip.py makes it, run as
scripts/release runs it, from a small stand-in executable."""

import hashlib
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
import zipfile

from palvero_testkit import facts

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
MAKE_ZIP = os.path.join(ROOT, "packaging", "windows", "make_zip.py")
HOST_TEXT = os.path.join(ROOT, "packaging", "windows", "README.txt")

VERSION = "45.1.0.0"
FOLDER = f"PalveroAudioPlayer-{VERSION}-win32"
EPOCH = 1797425038  # 2026-12-16 12:43:58 UTC
# Not a program, but bytes that a text conversion or a lost byte would change.
EXE = b"MZ\x90\x00" + bytes(range(256)) * 16 + b"\r\n\n\r"


def make_zip(folder, epoch=EPOCH, zone="UTC", umask=0o022, exe=EXE):
    """The zip's bytes, made in `folder` under the given time zone and umask."""
    exe_path = os.path.join(folder, "PalveroAudioPlayer.exe")
    with open(exe_path, "wb") as out:
        out.write(exe)
    output = os.path.join(folder, f"{FOLDER}.zip")
    subprocess.run(["/usr/bin/python3", MAKE_ZIP, exe_path, VERSION, str(epoch), output],
                   check=True, env={**os.environ, "TZ": zone},
                   preexec_fn=lambda: os.umask(umask))
    with open(output, "rb") as made:
        return made.read()


class ReleaseZipTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="palvero-zip-")
        cls.addClassCleanup(shutil.rmtree, cls.dir, ignore_errors=True)
        cls.path = os.path.join(cls.dir, f"{FOLDER}.zip")
        make_zip(cls.dir)
        cls.zip = zipfile.ZipFile(cls.path)
        cls.addClassCleanup(cls.zip.close)

    def read(self, name):
        return self.zip.read(f"{FOLDER}/{name}")

    def test_members_in_one_folder_in_a_fixed_order(self):
        self.assertEqual(self.zip.namelist(),
                         [f"{FOLDER}/{name}" for name in
                          ("LICENSE.txt", "PalveroAudioPlayer.exe", "README.txt", "SHA256SUMS")])
        self.assertIsNone(self.zip.testzip())

    def test_the_executable_is_packed_unchanged(self):
        self.assertEqual(self.read("PalveroAudioPlayer.exe"), EXE)

    def test_sums_cover_the_other_members(self):
        lines = self.read("SHA256SUMS").decode().splitlines()
        listed = {}
        for line in lines:
            digest, name = re.fullmatch(r"([0-9a-f]{64})  (\S+)", line).groups()
            listed[name] = digest
        self.assertEqual(set(listed), {"LICENSE.txt", "PalveroAudioPlayer.exe", "README.txt"})
        for name, digest in listed.items():
            with self.subTest(name):
                self.assertEqual(hashlib.sha256(self.read(name)).hexdigest(), digest)

    def test_times_and_modes_are_fixed(self):
        expected_time = time.gmtime(EPOCH)[:6]
        for info in self.zip.infolist():
            with self.subTest(info.filename):
                self.assertEqual(info.date_time, expected_time)
                mode = info.external_attr >> 16
                self.assertEqual(mode, 0o100755 if info.filename.endswith(".exe") else 0o100644)

    def test_texts_have_windows_line_ends(self):
        for name in ("README.txt", "LICENSE.txt"):
            with self.subTest(name):
                text = self.read(name)
                self.assertIn(b"\r\n", text)
                self.assertNotRegex(text, rb"[^\r]\n", "a line ends in a bare LF")
                text.decode("utf-8")

    def test_licence_is_the_package_s(self):
        licence = self.read("LICENSE.txt").decode().replace("\r\n", "\n")
        self.assertTrue(licence.startswith("Copyright 2026 Palvero\n\nLicence: Expat\n\n"), licence[:80])
        self.assertIn("\n\nThe above copyright notice and this permission notice", licence)
        self.assertTrue(licence.endswith("DEALINGS IN THE SOFTWARE.\n"), licence[-80:])
        self.assertNotIn("\n .", licence)

    def test_host_text_names_what_a_host_relies_on(self):
        text = self.read("README.txt").decode().replace("\r\n", "\n")
        self.assertTrue(text.startswith(f"PalveroAudioPlayer {VERSION} for Windows"), text[:60])
        for fact in (facts.MAIN_WINDOW_CLASS, facts.MAIN_WINDOW_NAME, facts.CAPTION,
                     facts.not_an_integer("abc"), "PATH=START#END", "WM_CLOSE",
                     "CreateProcessW", "PostMessageW", "MCI"):
            with self.subTest(fact):
                self.assertIn(fact, text)


class ReproducibleZipTest(unittest.TestCase):
    """The zip depends on its inputs and on nothing of the machine's."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="palvero-zip-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.reference = make_zip(self._folder("reference"))

    def _folder(self, name):
        folder = os.path.join(self.dir, name)
        os.mkdir(folder)
        return folder

    def test_same_bytes_in_another_folder_zone_and_umask(self):
        for name, options in [("another folder", {}),
                              ("time zone +14", {"zone": "Pacific/Kiritimati"}),
                              ("time zone -10", {"zone": "Pacific/Honolulu"}),
                              ("umask 077", {"umask": 0o077})]:
            with self.subTest(name):
                self.assertEqual(make_zip(self._folder(name), **options), self.reference)

    def test_inputs_change_the_bytes(self):
        for name, options in [("another time", {"epoch": EPOCH + 2}),
                              ("another executable", {"exe": EXE[:-1] + b"\0"})]:
            with self.subTest(name):
                self.assertNotEqual(make_zip(self._folder(name), **options), self.reference)


class HostExampleTest(unittest.TestCase):
    """The C example in the host text compiles and links as a 32-bit
    Windows program, with every warning an error."""

    COMPILER = "i686-w64-mingw32-gcc"

    def test_example_builds(self):
        if not shutil.which(self.COMPILER):
            self.skipTest(f"{self.COMPILER} is not installed (scripts/install-deps win32)")
        with open(HOST_TEXT, encoding="utf-8") as source:
            text = source.read()
        # The indented block from its #include to the next unindented line.
        block = re.search(r"^    #include <windows\.h>\n(?:(?: {4}.*)?\n)*", text, re.M)
        self.assertIsNotNone(block, "no C example in the host text")
        code = "\n".join(line[4:] for line in block.group(0).splitlines())
        self.assertIn("wmain", code)
        with tempfile.TemporaryDirectory(prefix="palvero-host-") as folder:
            source_path = os.path.join(folder, "host.c")
            with open(source_path, "w", encoding="utf-8") as out:
                out.write(code + "\n")
            result = subprocess.run(
                [self.COMPILER, "-std=c11", "-municode", "-Wall", "-Wextra", "-Werror",
                 source_path, "-o", os.path.join(folder, "host.exe")],
                capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stderr)


if __name__ == "__main__":
    unittest.main()
