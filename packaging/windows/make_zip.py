"""Makes the Windows release zip: the executable, the text for a host's maker
(README.txt), the licence and SHA256SUMS over those three, in one folder
named like the zip.

The zip carries nothing of the machine or the moment it was made on: members
in a fixed order, each with the given time (SOURCE_DATE_EPOCH, as UTC) and
fixed permissions, and text with Windows line ends whatever the checkout
has. So the same executable always gives the same zip.

Usage: make_zip.py EXE VERSION EPOCH OUTPUT.zip"""

import hashlib
import os
import sys
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
COPYRIGHT = os.path.join(HERE, "..", "copyright")
README = os.path.join(HERE, "README.txt")


def licence_text(copyright_file):
    """The licence from Debian's machine-readable copyright file as plain
    text: the holders of `Files: *`, then the stand-alone License paragraph
    with its continuation lines unfolded (' .' is an empty line)."""
    with open(copyright_file, encoding="utf-8") as source:
        stanzas = [stanza.splitlines() for stanza in source.read().split("\n\n")]
    holders = next(line.split(":", 1)[1].strip() for stanza in stanzas
                   if stanza[0] == "Files: *"
                   for line in stanza if line.startswith("Copyright:"))
    licence = next(stanza for stanza in stanzas if stanza[0].startswith("License:"))
    name = licence[0].split(":", 1)[1].strip()
    body = "\n".join("" if line == " ." else line[1:] for line in licence[1:])
    return f"Copyright {holders}\n\nLicence: {name}\n\n{body}\n"


def windows_text(text):
    return text.replace("\r\n", "\n").replace("\n", "\r\n").encode("utf-8")


# A zip stores DOS times, which begin in 1980.
DOS_EPOCH = 315532800


def member_info(name, epoch, mode):
    info = zipfile.ZipInfo(name, date_time=time.gmtime(max(epoch, DOS_EPOCH))[:6])
    info.create_system = 3  # Unix, so that the mode below is what unzip sets
    info.external_attr = (0o100000 | mode) << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    return info


def main(exe, version, epoch, output):
    folder = os.path.basename(output)[:-len(".zip")]
    with open(exe, "rb") as binary:
        files = {"PalveroAudioPlayer.exe": binary.read()}
    with open(README, encoding="utf-8") as source:
        files["README.txt"] = windows_text(source.read().replace("@VERSION@", version))
    files["LICENSE.txt"] = windows_text(licence_text(COPYRIGHT))
    files["SHA256SUMS"] = "".join(
        f"{hashlib.sha256(data).hexdigest()}  {name}\n"
        for name, data in sorted(files.items())).encode()

    partial = output + ".part"
    with zipfile.ZipFile(partial, "w") as archive:
        for name in sorted(files):
            mode = 0o755 if name.endswith(".exe") else 0o644
            archive.writestr(member_info(f"{folder}/{name}", epoch, mode), files[name],
                             compresslevel=9)
    os.replace(partial, output)


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4])
