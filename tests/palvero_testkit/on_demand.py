"""The libraries a player binary opens with dlopen() only when a play needs
them, read from the binary itself: their sonames follow the release it was
built on (each release its own libavcodec.so.<major>), so no
test writes one down."""

import functools
import os
import re
import subprocess


def needed_libraries(binary):
    """The sonames the binary links (its NEEDED entries)."""
    dynamic = subprocess.run(["readelf", "--dynamic", binary], capture_output=True,
                             text=True, check=True, timeout=60).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)


def packages_owning_library(soname):
    """The packages that install `soname` for this machine's architecture."""
    multiarch = subprocess.run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"],
                               capture_output=True, text=True, check=True,
                               timeout=60).stdout.strip()
    result = subprocess.run(["dpkg-query", "--search", f"*/{soname}"],
                            capture_output=True, text=True, timeout=60)
    owners = set()
    for line in result.stdout.splitlines():
        packages, path = line.split(": ", 1)
        if f"/{multiarch}/" in path and os.path.basename(path) == soname:
            owners.update(p.split(":")[0] for p in packages.split(", "))
    return owners


@functools.cache
def named_libraries(binary):
    """The sonames the binary names as strings beside those it links."""
    with open(binary, "rb") as program:
        named = {m.decode() for m in re.findall(rb"lib[\w+-]+\.so\.\d+(?=\0)", program.read())}
    return named - set(needed_libraries(binary))


def on_demand_library(binary, stem):
    """The soname of `stem` ("libavcodec") that the binary loads on demand."""
    found = [soname for soname in named_libraries(binary) if soname.startswith(stem + ".so.")]
    if len(found) != 1:
        raise LookupError(f"{binary} names {found or 'no'} {stem} to load")
    return found[0]
