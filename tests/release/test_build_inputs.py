"""A build tree built before a package it compiles against was upgraded
gives, when built again, what a clean build gives, and a tree is built
again only for such a package: not for a server, data or a sound font the
build never reads, nor for a package being held.

The upgrades are played in a mount namespace of this test's own (CTest runs
it under unshare --mount): dpkg's database is replaced by a copy where one
package has another version (or state), and for libc6-dev one of its
headers gains a line at its top with its old time, as an upgrade that
moved a declaration would leave it. After each, the tree is built again: it
must configure again (or the check was never asked), compile every object
again exactly where a package it builds with changed, say so in one line,
and keep the tree (nothing but the objects is made anew). The tree built
again after the libc6-dev upgrade must give the same library as a clean
build in the same folder, which must differ from the one before.

The closure itself (which installed packages count) is checked on a small
generated database, for what the machine's own cannot show: a held package,
a foreign architecture, plug-ins and leftovers.

Needs root (the mounts) and the build and test set-ups (scripts/install-deps
build test).
"""

import hashlib
import os
import re
import shutil
import subprocess
import tempfile
import unittest

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
CLOSURE = os.path.join(SOURCE, "cmake", "build-input-closure.awk")
DPKG_STATUS = "/var/lib/dpkg/status"
TARGET = "palvero_core"
LIBRARY = os.path.join("src", "core", "libpalvero_core.a")
OBJECTS = os.path.join("src", "core", "CMakeFiles", "palvero_core.dir")
CHANGE_SAID = "build inputs changed"


def run(args, **kwargs):
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kwargs)
    if done.returncode != 0:
        raise AssertionError(f"{' '.join(args)} failed ({done.returncode}):\n{done.stdout}{done.stderr}")
    return done


def native_architecture():
    return run(["dpkg", "--print-architecture"]).stdout.strip()


def group(name):
    return run([os.path.join(SOURCE, "scripts", "install-deps"), "--list", name]).stdout.split()


def depends_of(package):
    """The package names in `package`'s Depends, alternatives included."""
    depends = run(["dpkg-query", "-W", "-f=${Depends}\n", package]).stdout.splitlines()[0]
    return [re.sub(r"[ :(].*", "", d.strip()) for d in re.split(r"[,|]", depends) if d.strip()]


def read_text(path):
    with open(path) as f:
        return f.read()


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def configure_and_build(tree):
    run(["cmake", "-S", SOURCE, "-B", tree, "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DPALVERO_TESTS=OFF"])
    return build(tree)


def build(tree):
    return run(["cmake", "--build", tree, "--target", TARGET, "-j", "2"])


def objects(tree):
    found = []
    for folder, _, files in os.walk(os.path.join(tree, OBJECTS)):
        found += [os.path.join(folder, f) for f in files if f.endswith(".o")]
    return sorted(found)


def headers_read(tree):
    """The system headers the target's objects were compiled from, as the
    compiler's dependency files name them."""
    headers = set()
    for folder, _, files in os.walk(os.path.join(tree, OBJECTS)):
        for name in files:
            if name.endswith(".o.d"):
                headers.update(re.findall(r"(/usr/include/\S+\.h)\b", read_text(os.path.join(folder, name))))
    return headers


def changed_status(text, package, change):
    """dpkg's database with `package` (of the machine's architecture or
    architecture-free) changed: "upgraded" a version newer, "held" marked
    to be held as it is."""
    stanzas = text.split("\n\n")
    for i, stanza in enumerate(stanzas):
        fields = dict(re.findall(r"^([\w-]+): (.*)$", stanza, re.M))
        if fields.get("Package") == package and fields.get("Architecture") in (native_architecture(), "all"):
            if change == "upgraded":
                stanzas[i] = re.sub(r"^Version: (.*)$", r"Version: \1+rebuilt1", stanza, flags=re.M)
            else:
                stanzas[i] = re.sub(r"^Status: install ", "Status: hold ", stanza, flags=re.M)
            return "\n\n".join(stanzas), fields["Architecture"]
    raise AssertionError(f"{package} is not installed ({DPKG_STATUS})")


class UpgradeTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="palvero-build-inputs-")
        self.addCleanup(shutil.rmtree, self.work)
        self.tree = os.path.join(self.work, "tree")
        self.real_status = read_text(DPKG_STATUS)
        self.copies = 0
        configure_and_build(self.tree)
        self.before = digest(os.path.join(self.tree, LIBRARY))

    def mount(self, source, target):
        run(["mount", "--bind", source, target])
        self.addCleanup(subprocess.run, ["umount", target])

    def build_with(self, status, header=None):
        """Builds the tree again with `status` as dpkg's database (a new
        file, so newer than the tree's configuration) and where `header`
        is a (path, text) pair, that header replaced with its time kept."""
        self.copies += 1
        copy = os.path.join(self.work, f"status-{self.copies}")
        with open(copy, "w") as f:
            f.write(status)
        mounted = [DPKG_STATUS]
        run(["mount", "--bind", copy, DPKG_STATUS])
        if header:
            path, text = header
            changed = os.path.join(self.work, f"header-{self.copies}")
            with open(changed, "w") as f:
                f.write(text)
            shutil.copystat(path, changed)
            run(["mount", "--bind", changed, path])
            mounted.append(path)
        try:
            return build(self.tree)
        finally:
            for target in mounted:
                run(["umount", target])

    def restore(self):
        """The tree as built with the machine's database as it is."""
        self.build_with(self.real_status)

    def assert_rebuilt(self, done, package, architecture, row):
        said = [line for line in done.stderr.splitlines() if CHANGE_SAID in line]
        self.assertEqual(len(said), 1, f"{row}: not one line about the change:\n{done.stdout}{done.stderr}")
        self.assertIn(f"{package}:{architecture} ", said[0], f"{row}: the line names another change")
        compiled = re.findall(r"Building CXX object (\S+)", done.stdout)
        self.assertEqual(len(compiled), len(objects(self.tree)),
                         f"{row}: not every object compiled again:\n{done.stdout}")

    def test_rows(self):
        runtime = [d for d in depends_of("libasound2-dev") if d.startswith("libasound")][0]
        rows = [
            # (what, package, change, the tree is built again)
            ("a sound server", "pulseaudio", "upgraded", False),
            ("data a library depends on", [d for d in depends_of(runtime) if d.endswith("-data")][0],
             "upgraded", False),
            ("the test set-up's sound font", "fluid-soundfont-gm", "upgraded", False),
            ("the C library's headers, held", "libc6-dev", "held", False),
            ("a -dev package of the build set-up", "libpulse-dev", "upgraded", True),
        ]
        self.assertIn("pulseaudio", group("build"))
        self.assertIn("fluid-soundfont-gm", group("test"))
        self.assertIn("libpulse-dev", group("build"))
        sentinel = os.path.join(self.tree, "kept-by-a-rebuild")
        for what, package, change, rebuilds in rows:
            row = f"{what} ({package} {change})"
            with self.subTest(row):
                open(sentinel, "w").close()
                status, architecture = changed_status(self.real_status, package, change)
                done = self.build_with(status)
                self.assertIn("Configuring done", done.stdout, f"{row}: the tree did not configure again")
                if rebuilds:
                    self.assert_rebuilt(done, package, architecture, row)
                    self.assertTrue(os.path.exists(sentinel), f"{row}: the tree was emptied")
                    self.restore()
                else:
                    self.assertEqual(done.stderr, "", f"{row}: the build said something")
                    self.assertNotIn("Building", done.stdout, f"{row}: the tree was built again")

    def test_a_tree_built_before_an_upgrade_builds_what_a_clean_build_gives(self):
        upgraded = "libc6-dev"
        owned = set(run(["dpkg-query", "-L", upgraded]).stdout.split())
        candidates = sorted(h for h in headers_read(self.tree) if h in owned and h.endswith("/bits/types.h"))
        self.assertTrue(candidates, f"the core's objects read no bits/types.h of {upgraded}")
        header = candidates[0]
        moved = "/* moved one line down by an upgrade */\n" + read_text(header)
        status, architecture = changed_status(self.real_status, upgraded, "upgraded")

        done = self.build_with(status, (header, moved))
        self.assert_rebuilt(done, upgraded, architecture, upgraded)
        tested = digest(os.path.join(self.tree, LIBRARY))

        shutil.rmtree(self.tree)
        copy = os.path.join(self.work, "status-clean")
        with open(copy, "w") as f:
            f.write(status)
        changed = os.path.join(self.work, "header-clean")
        with open(changed, "w") as f:
            f.write(moved)
        shutil.copystat(header, changed)
        self.mount(copy, DPKG_STATUS)
        self.mount(changed, header)
        configure_and_build(self.tree)
        clean = digest(os.path.join(self.tree, LIBRARY))

        self.assertNotEqual(self.before, clean,
                            f"the changed {header} changes nothing in {LIBRARY}: the check could not fail")
        self.assertEqual(tested, clean,
                         f"{LIBRARY} built again after the upgrade differs from a clean build's; "
                         f"the build said:\n{done.stdout}{done.stderr}")


# The generated database: (package, architecture, Status-Abbrev, Multi-Arch,
# Provides, Depends, its files). The root is libroot-dev:amd64, and the
# foreign-architecture root libcross-dev:i386.
DATABASE = [
    ("libroot-dev", "amd64", "ii ", "same", "", "libroot1 (= 1), libheld-dev, tool, libalt1 | libalt-other1, "
     "virtual-font, libgone-dev, libplugins1, libpc-dev, libhalf-dev",
     ["/usr/include/root.h", "/usr/lib/x86_64-linux-gnu/libroot.so"]),
    ("libroot1", "amd64", "ii ", "same", "", "libdeep1", ["/usr/lib/x86_64-linux-gnu/libroot.so.1"]),
    ("libdeep1", "amd64", "ii ", "same", "", "", ["/usr/lib/x86_64-linux-gnu/libdeep.so.1.2.3"]),
    ("libheld-dev", "amd64", "hi ", "same", "", "", ["/usr/include/held/held.h"]),
    ("tool", "amd64", "ii ", "foreign", "", "libtoolonly1", ["/usr/bin/tool"]),
    ("libtoolonly1", "amd64", "ii ", "same", "", "", ["/usr/lib/x86_64-linux-gnu/libtoolonly.so.1"]),
    ("libalt1", "amd64", "ii ", "same", "", "", ["/usr/lib/x86_64-linux-gnu/libalt.so.1"]),
    ("libalt-other1", "amd64", "ii ", "same", "", "", ["/usr/lib/x86_64-linux-gnu/libalt-other.so.1"]),
    ("font", "all", "ii ", "foreign", "virtual-font", "", ["/usr/share/sounds/font.sf2"]),
    ("libgone-dev", "amd64", "rc ", "same", "", "", ["/usr/include/gone.h"]),
    ("libplugins1", "amd64", "ii ", "same", "", "libplugindeps1",
     ["/usr/lib/x86_64-linux-gnu/plugins", "/usr/lib/x86_64-linux-gnu/plugins/libplugin.so"]),
    ("libplugindeps1", "amd64", "ii ", "same", "", "", ["/usr/lib/x86_64-linux-gnu/libplugindeps.so.1"]),
    ("libpc-dev", "all", "ii ", "foreign", "", "", ["/usr/share/pkgconfig/pc.pc"]),
    ("libhalf-dev", "amd64", "iF ", "same", "", "", ["/usr/include/half.h"]),
    ("libcross-dev", "i386", "ii ", "same", "", "cross-headers, libother-arch-dev",
     ["/usr/include/i386-linux-gnu/cross.h"]),
    ("cross-headers", "amd64", "ii ", "foreign", "", "", ["/usr/include/cross/common.h"]),
    ("libother-arch-dev", "amd64", "ii ", "same", "", "", ["/usr/include/x86_64-linux-gnu/other.h"]),
]
# (why, package:architecture, recorded)
EXPECTED = [
    ("a root", "libroot-dev:amd64", True),
    ("a root's library", "libroot1:amd64", True),
    ("a library's library", "libdeep1:amd64", True),
    ("held, yet installed", "libheld-dev:amd64", True),
    ("a tool", "tool:amd64", False),
    ("what only a tool depends on", "libtoolonly1:amd64", False),
    ("an alternative with a library", "libalt1:amd64", True),
    ("the other alternative with a library", "libalt-other1:amd64", True),
    ("a sound font providing a virtual package", "font:all", False),
    ("removed, its configuration left", "libgone-dev:amd64", False),
    ("a library of plug-ins only", "libplugins1:amd64", False),
    ("what only plug-ins depend on", "libplugindeps1:amd64", False),
    ("pkg-config files only", "libpc-dev:all", True),
    ("half configured, its files there", "libhalf-dev:amd64", True),
    ("a foreign root", "libcross-dev:i386", True),
    ("a Multi-Arch: foreign package a foreign root depends on", "cross-headers:amd64", True),
    ("another architecture's package, not Multi-Arch: foreign", "libother-arch-dev:amd64", False),
]


class ClosureTest(unittest.TestCase):
    def test_what_counts(self):
        work = tempfile.mkdtemp(prefix="palvero-closure-")
        self.addCleanup(shutil.rmtree, work)
        lines = []
        for package, arch, state, multi_arch, provides, depends, files in DATABASE:
            lines.append("\t".join([package, arch, "1", state, multi_arch, provides, ", " + depends]))
            name = f"{package}:{arch}" if multi_arch == "same" else package
            with open(os.path.join(work, name + ".list"), "w") as f:
                f.write("".join(path + "\n" for path in files))
        done = run(["awk", "-f", CLOSURE, "-v", "native=amd64", "-v", f"info={work}",
                    "-v", "roots=libroot-dev libcross-dev:i386",
                    "-v", "headers=/usr/include/x86_64-linux-gnu /usr/include",
                    "-v", "libraries=/usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu",
                    "-v", "pkgconfig=/usr/lib/x86_64-linux-gnu/pkgconfig /usr/share/pkgconfig"],
                   input="\n".join(lines) + "\n")
        recorded = {line.split(" ")[0] for line in done.stdout.splitlines()}
        for why, key, expected in EXPECTED:
            with self.subTest(why):
                self.assertEqual(key in recorded, expected,
                                 f"{why}: {key} {'missing from' if expected else 'in'} {sorted(recorded)}")


if __name__ == "__main__":
    unittest.main()
