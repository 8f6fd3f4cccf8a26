"""Small Standard MIDI Files written at test time: a short tune on two
instruments with a tempo change, as format 0 (one track) or format 1 (a
tempo track and one track per instrument)."""

import struct

TICKS_PER_QUARTER = 480


def _variable_length(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def _track(events):
    """events: (absolute tick, bytes) in any order; ends with End of Track."""
    data, now = b"", 0
    for tick, message in sorted(events, key=lambda e: e[0]):
        data += _variable_length(tick - now) + message
        now = tick
    data += _variable_length(0) + b"\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(data)) + data


def _tempo(tick, microseconds_per_quarter):
    return (tick, b"\xff\x51\x03" + microseconds_per_quarter.to_bytes(3, "big"))


def _notes(channel, program, notes):
    """notes: (start tick, length in ticks, key, velocity)."""
    events = [(0, bytes([0xC0 | channel, program]))]
    for start, length, key, velocity in notes:
        events.append((start, bytes([0x90 | channel, key, velocity])))
        events.append((start + length, bytes([0x80 | channel, key, 0])))
    return events


# A piano melody and a string chord under it; the tempo halves for the
# last bar, so that the length depends on reading the tempo map right.
TEMPO = [_tempo(0, 500000), _tempo(4 * TICKS_PER_QUARTER, 1000000)]
PIANO = _notes(0, 0, [(i * 240, 200, key, 100)
                      for i, key in enumerate([60, 64, 67, 72, 67, 64, 60, 62, 65, 69])])
STRINGS = _notes(1, 48, [(0, 1920, 48, 70), (1920, 960, 53, 70), (1920, 960, 57, 70)])
# Where the last note ends, in seconds: 4 quarters at 0.5 s, then the two
# quarters up to tick 2880 at 1 s each.
LAST_NOTE_OFF_SECONDS = 4 * 0.5 + 2 * 1.0


def write(path, midi_format):
    if midi_format == 0:
        tracks = [_track(TEMPO + PIANO + STRINGS)]
    else:
        tracks = [_track(TEMPO), _track(PIANO), _track(STRINGS)]
    header = b"MThd" + struct.pack(">IHHH", 6, midi_format, len(tracks), TICKS_PER_QUARTER)
    with open(path, "wb") as out:
        out.write(header + b"".join(tracks))


def write_rmid(path, midi_path):
    """The same MIDI data wrapped in a RIFF RMID file."""
    with open(midi_path, "rb") as source:
        smf = source.read()
    chunk = b"data" + struct.pack("<I", len(smf)) + smf + (b"\0" if len(smf) % 2 else b"")
    with open(path, "wb") as out:
        out.write(b"RIFF" + struct.pack("<I", 4 + len(chunk)) + b"RMID" + chunk)
