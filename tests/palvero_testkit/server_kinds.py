"""Every kind of sound server the tests can play into, by name, and the one
a test run asks for."""

import os

from palvero_testkit.pipewire_server import PipeWireServer
from palvero_testkit.sound_server import PulseServer

SERVER_KINDS = {server.kind: server for server in (PulseServer, PipeWireServer)}


def chosen_server_kind():
    """The SoundServer subclass that PALVERO_SOUND_SERVER names (CTest runs
    each end-to-end module once per kind), PulseAudio when it is unset."""
    name = os.environ.get("PALVERO_SOUND_SERVER", PulseServer.kind)
    if name not in SERVER_KINDS:
        raise ValueError(f"PALVERO_SOUND_SERVER={name}: no such kind "
                         f"(known: {', '.join(SERVER_KINDS)})")
    return SERVER_KINDS[name]
