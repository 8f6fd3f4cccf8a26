"""A build tree built before a package it compiles against was upgraded
gives, when built again, what a clean build gives: the upgrade is an input
of the build although dpkg keeps the upgraded header's old file time.

The upgrade is played in a mount namespace of this test's own (CTest runs
it under unshare --mount): one libc6-dev header gains a line at its top,
with its old time, and dpkg's database records a newer libc6-dev, as an
upgrade that moved a declaration would leave them. The release's own check
then compares: the tree built before the upgrade and built again must give
the same library as a clean build of the same sources in the same folder
(the folder's path is in the debug information), and that library must
differ from the one built before the upgrade, or the upgrade changed
nothing and the test could not fail.

Needs root (the mounts) and the build set-up (scripts/install-deps build).
"""

import hashlib
import os
import re
import shutil
import subprocess
import tempfile
import unittest

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
DPKG_STATUS = "/var/lib/dpkg/status"
UPGRADED = "libc6-dev"
# The headers of UPGRADED that the core's sources read.
TARGET = "palvero_core"
LIBRARY = os.path.join("src", "core", "libpalvero_core.a")


def run(args, **kwargs):
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, **kwargs)
    if done.returncode != 0:
        raise AssertionError(f"{' '.join(args)} failed ({done.returncode}):\n{done.stdout}")
    return done.stdout


def native_architecture():
    return run(["dpkg", "--print-architecture"]).strip()


def configure_and_build(tree):
    run(["cmake", "-S", SOURCE, "-B", tree, "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
         "-DPALVERO_TESTS=OFF"])
    return build(tree)


def build(tree):
    return run(["cmake", "--build", tree, "--target", TARGET, "-j", "1"])


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def read_text(path):
    with open(path) as f:
        return f.read()


def headers_read(tree):
    """The system headers the target's objects were compiled from, as the
    compiler's dependency files name them."""
    headers = set()
    for folder, _, files in os.walk(os.path.join(tree, "src", "core")):
        for name in files:
            if name.endswith(".o.d"):
                headers.update(re.findall(r"(/usr/include/\S+\.h)\b", read_text(os.path.join(folder, name))))
    return headers


def upgraded_status(text, package, architecture):
    """dpkg's database with `package` one version newer."""
    stanzas = text.split("\n\n")
    for i, stanza in enumerate(stanzas):
        fields = dict(re.findall(r"^([\w-]+): (.*)$", stanza, re.M))
        if fields.get("Package") == package and fields.get("Architecture") == architecture:
            stanzas[i] = re.sub(r"^Version: (.*)$", r"Version: \1+rebuilt1", stanza, flags=re.M)
            return "\n\n".join(stanzas)
    raise AssertionError(f"{package}:{architecture} is not in {DPKG_STATUS}")


class UpgradedBuildInputTest(unittest.TestCase):
    def test_a_tree_built_before_an_upgrade_builds_what_a_clean_build_gives(self):
        work = tempfile.mkdtemp(prefix="palvero-build-inputs-")
        self.addCleanup(shutil.rmtree, work)
        tree = os.path.join(work, "tree")

        configure_and_build(tree)
        before = digest(os.path.join(tree, LIBRARY))

        # The upgrade: a header of the package, changed with its old time kept.
        owned = set(run(["dpkg-query", "-L", UPGRADED]).split())
        candidates = sorted(h for h in headers_read(tree) if h in owned and h.endswith("/bits/types.h"))
        self.assertTrue(candidates, f"the core's objects read no bits/types.h of {UPGRADED}")
        header = candidates[0]
        changed_header = os.path.join(work, "upgraded.h")
        with open(changed_header, "w") as f:
            f.write("/* moved one line down by an upgrade */\n" + read_text(header))
        shutil.copystat(header, changed_header)
        changed_status = os.path.join(work, "status")
        with open(changed_status, "w") as f:
            f.write(upgraded_status(read_text(DPKG_STATUS), UPGRADED, native_architecture()))
        for source, target in ((changed_header, header), (changed_status, DPKG_STATUS)):
            run(["mount", "--bind", source, target])
            self.addCleanup(subprocess.run, ["umount", target])

        rebuilt_output = build(tree)
        tested = digest(os.path.join(tree, LIBRARY))

        shutil.rmtree(tree)
        configure_and_build(tree)
        clean = digest(os.path.join(tree, LIBRARY))

        self.assertNotEqual(before, clean,
                            f"the changed {header} changes nothing in {LIBRARY}: the check below could not fail")
        self.assertEqual(tested, clean,
                         f"{LIBRARY} built again after the upgrade differs from a clean build's; "
                         f"the build said:\n{rebuilt_output}")
        said = [line for line in rebuilt_output.splitlines() if "build inputs changed" in line]
        self.assertEqual(len(said), 1, f"not one line about the change:\n{rebuilt_output}")
        self.assertIn(f"{UPGRADED}:{native_architecture()}", said[0])


if __name__ == "__main__":
    unittest.main()
