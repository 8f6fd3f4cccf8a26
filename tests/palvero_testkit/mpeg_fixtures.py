"""MPEG audio files made at test time, each with the decode it must sound
like, for the player's MPEG decoder.

The reference is mpg123's own command-line program (`mpg123 -e f32 -s`): it
opens the file itself, cuts the LAME tag's encoder delay and padding
(gapless is its default) and writes float samples at the stream's own rate
and channels, a path that shares no code with the player but libmpg123's
synthesis. Where mpg123 itself does not play a file as a listener expects,
the reference is the decode of the file it was made from: a one-frame
stream sounds like the first frame of the stream it was cut from, and a
file whose Xing header lies sounds like the same file with a truthful one.
"""

import array
import math
import os
import random
import struct
import subprocess

from palvero_testkit.decode import Decoded
from palvero_testkit.ffmpeg_decode import ffmpeg_decode
from palvero_testkit.fixtures import make_tone
from palvero_testkit.processes import HANG_TIMEOUT


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class Fixture:
    """A file to play, what it must sound like, and its format."""

    def __init__(self, path, reference):
        self.path, self.reference = path, reference

    @property
    def rate(self):
        return self.reference.rate

    @property
    def channels(self):
        return self.reference.channels


def mpg123_decode(path, rate, channels, *options):
    """The whole file through mpg123's command-line program, float32, with
    `options` (such as "--stereo", which sends mono frames to both channels)."""
    result = subprocess.run(["mpg123", "--quiet", *options, "-e", "f32", "-s", path],
                            capture_output=True, check=True, timeout=HANG_TIMEOUT)
    samples = array.array("f")
    samples.frombytes(result.stdout)
    return Decoded(samples, rate, channels)


def lame(source, target, *options):
    subprocess.run(["lame", "--quiet", *options, source, target], check=True,
                   timeout=HANG_TIMEOUT)
    return target


def tone(directory, seconds, rate, channels):
    path = os.path.join(directory, f"tone-{rate}-{channels}-{seconds}.wav")
    if not os.path.exists(path):
        make_tone(path, seconds, rate, channels)
    return path


def encoded(directory, name, seconds, rate, channels, *lame_options):
    """A lame encoding of the standard tone, with mpg123's decode of it."""
    path = lame(tone(directory, seconds, rate, channels), os.path.join(directory, name),
                *lame_options)
    return Fixture(path, mpg123_decode(path, rate, channels))


def stitched(directory):
    """Two streams glued together, the second at another rate, as stream
    dumps are: the first plays, and the play ends where the other begins
    (the output cannot change its rate in the middle)."""
    first = encoded(directory, "first-part.mp3", 1.0, 44100, 2, "-t", "-b", "128")
    second = lame(tone(directory, 0.5, 48000, 2), os.path.join(directory, "second-part.mp3"),
                  "-t", "-b", "128")
    path = os.path.join(directory, "stitched.mp3")
    with open(path, "wb") as out:
        out.write(read_bytes(first.path) + read_bytes(second))
    return Fixture(path, first.reference)


# --- Xing headers ---------------------------------------------------------

def xing_frame_count_offset(data):
    """Where the Xing/Info header of the first frame keeps its frame count."""
    for magic in (b"Xing", b"Info"):
        at = data.find(magic, 0, 200)
        if at >= 0:
            flags = struct.unpack(">I", data[at + 4:at + 8])[0]
            assert flags & 1, "the Xing header holds no frame count"
            return at + 8
    raise AssertionError("no Xing header in the first frame")


def with_lying_xing(fixture, name, factor):
    """The fixture's file with its Xing frame count multiplied by `factor`;
    it must still sound as the truthful file does."""
    data = bytearray(read_bytes(fixture.path))
    at = xing_frame_count_offset(data)
    frames = struct.unpack(">I", data[at:at + 4])[0]
    data[at:at + 4] = struct.pack(">I", max(1, int(frames * factor)))
    path = os.path.join(os.path.dirname(fixture.path), name)
    with open(path, "wb") as out:
        out.write(data)
    return Fixture(path, fixture.reference)


# --- Frames -----------------------------------------------------------------

LAYER_II_KBPS = [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384]
LAYER_III_KBPS = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320]
MPEG1_RATES = [44100, 48000, 32000]


def first_layer2_frame_bytes(data):
    """The size of an MPEG-1 Layer II stream's first frame."""
    assert data[0] == 0xFF and data[1] & 0xFE == 0xFC, "not MPEG-1 Layer II"
    return mpeg1_frame_bytes(data)


def mpeg1_frame_bytes(header):
    """The size of the MPEG-1 Layer II or III frame whose header starts
    `header`."""
    layer = 4 - ((header[1] >> 1) & 3)
    assert header[0] == 0xFF and header[1] & 0xF8 == 0xF8 and layer in (2, 3), \
        "not MPEG-1 Layer II/III"
    table = LAYER_III_KBPS if layer == 3 else LAYER_II_KBPS
    kbps = table[header[2] >> 4]
    rate = MPEG1_RATES[(header[2] >> 2) & 3]
    return 144 * kbps * 1000 // rate + ((header[2] >> 1) & 1)


def twolame(directory, name, seconds, rate, channels, kbps):
    """A Layer II encoding of the standard tone, with mpg123's decode of it."""
    path = os.path.join(directory, name)
    subprocess.run(["twolame", "--quiet", "-b", str(kbps), tone(directory, seconds, rate, channels),
                    path], check=True, timeout=HANG_TIMEOUT)
    return Fixture(path, mpg123_decode(path, rate, channels))


def one_frame_layer2(directory, rate=44100, channels=2):
    """One MPEG-1 Layer II frame (1152 samples) and nothing else, cut from a
    longer stream: it sounds like that stream's first frame (Layer II frames
    borrow nothing from each other)."""
    longer = twolame(directory, "longer.mp2", 0.2, rate, channels, 192)
    data = read_bytes(longer.path)
    path = os.path.join(directory, "one-frame.mp2")
    with open(path, "wb") as out:
        out.write(data[:first_layer2_frame_bytes(data)])
    return Fixture(path, Decoded(longer.reference.frame_slice(0, 1152), rate, channels))


# --- Stream endings ---------------------------------------------------------

def id3v1_tag(title):
    """An ID3v1 tag: 128 bytes at the very end of a file."""
    fields = [(title, 30), (b"Palvero", 30), (b"", 30), (b"2024", 4), (b"", 30)]
    return b"TAG" + b"".join(text.ljust(width, b"\0") for text, width in fields) + b"\xff"


def ape_tag(title):
    """An APEv2 tag with its header, one item and its footer."""
    item = struct.pack("<II", len(title), 0) + b"Title\0" + title
    has_header, is_header = 1 << 31, 1 << 29

    def bound(flags):
        return b"APETAGEX" + struct.pack("<IIII", 2000, len(item) + 32, 1, flags) + bytes(8)
    return bound(has_header | is_header) + item + bound(has_header)


# What a real stream may end in after its last whole frame, made from a
# frame of the stream (the one that would have come next, for a cut one).
STREAM_ENDINGS = {
    "a stray byte": lambda frame: b"\n",
    "a cut frame": lambda frame: frame[:len(frame) // 2],
    "a lone sync word": lambda frame: frame[:2],
    "an ID3v1 tag": lambda frame: id3v1_tag(b"Ending"),
    "an APE tag": lambda frame: ape_tag(b"Ending"),
}

def mpeg1_frame_ends(data):
    """Where each frame of an MPEG-1 Layer II or III stream ends."""
    ends, at = [], 0
    while at + 4 <= len(data):
        at += mpeg1_frame_bytes(data[at:at + 4])
        ends.append(at)
    assert ends and ends[-1] == len(data), "the stream ends inside a frame"
    return ends


def lame_gap(data):
    """(encoder delay, padding) from the LAME tag of the first frame."""
    at = xing_frame_count_offset(data) - 8
    flags = struct.unpack(">I", data[at + 4:at + 8])[0]
    lame_at = at + 8 + sum(size for bit, size in ((1, 4), (2, 4), (4, 100), (8, 4)) if flags & bit)
    assert data[lame_at:lame_at + 4] == b"LAME", "no LAME tag after the Xing header"
    gap = data[lame_at + 21:lame_at + 24]
    return gap[0] << 4 | gap[1] >> 4, (gap[1] & 0x0F) << 8 | gap[2]


def _write_ending(directory, data, ends, frames, ending, suffix):
    whole = data[:ends[frames - 1]]
    frame = data[ends[frames - 1]:ends[frames]] if frames < len(ends) else data[:ends[0]]
    path = os.path.join(directory, f"{frames}-frames-then-{ending.replace(' ', '-')}{suffix}")
    with open(path, "wb") as out:
        out.write(whole + STREAM_ENDINGS[ending](frame))
    return path


def layer2_ending(directory, stream, frames, ending):
    """The first `frames` whole frames of a Layer II `stream` (a Fixture
    with a frame to spare), then the STREAM_ENDINGS entry `ending`: it
    sounds like those frames of the stream (Layer II frames borrow nothing
    from each other)."""
    data = read_bytes(stream.path)
    ends = mpeg1_frame_ends(data)
    assert frames < len(ends), "no frame left to make the ending from"
    reference = stream.reference
    return Fixture(_write_ending(directory, data, ends, frames, ending, ".mp2"),
                   Decoded(reference.frame_slice(0, frames * 1152), reference.rate,
                           reference.channels))


def mp3_ending(directory, stream, ending):
    """A lame-encoded MPEG-1 Layer III `stream` with the STREAM_ENDINGS entry
    `ending`. A cut frame takes the place of the last one: the stream was
    cut short, its padding is gone with its end, and every sample decoded
    up to the cut is heard. Anything else follows the whole stream, which
    sounds as it does without it."""
    data = read_bytes(stream.path)
    ends = mpeg1_frame_ends(data)
    reference = stream.reference
    if ending != "a cut frame":
        return Fixture(_write_ending(directory, data, ends, len(ends), ending, ".mp3"), reference)
    delay, padding = lame_gap(data)
    audio_frames = len(ends) - 1  # the first holds the LAME tag
    assert audio_frames * 1152 - delay - padding == reference.frames, "misread LAME tag"
    # The decoder's own delay of 529 samples goes with the encoder's, in
    # mpg123 and in the player alike.
    heard = (audio_frames - 1) * 1152 - delay - 529
    return Fixture(_write_ending(directory, data, ends, len(ends) - 1, ending, ".mp3"),
                   Decoded(reference.frame_slice(0, heard), reference.rate, reference.channels))


class BitWriter:
    def __init__(self):
        self.bits = []

    def put(self, value, width):
        self.bits.extend((value >> (width - 1 - i)) & 1 for i in range(width))

    def to_bytes(self, size):
        assert len(self.bits) <= size * 8, "frame overflows"
        bits = self.bits + [0] * (size * 8 - len(self.bits))
        return bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))


def layer1_stream(path, frames=120, kbps=192, rate=48000, channels=2, subbands=10):
    """An MPEG-1 Layer I stream written here (no Debian encoder writes Layer
    I): the low subbands carry slow waves of their own, 4 bits a sample,
    channel by channel (mode stereo, or mono). 48 kHz keeps every frame the
    same size, so no padding is needed."""
    frame_bytes = 12 * kbps * 1000 // rate * 4
    bitrate_index = [0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448].index(kbps)
    mode = 0 if channels == 2 else 3
    header = bytes([0xFF, 0xFF, (bitrate_index << 4) | (MPEG1_RATES.index(rate) << 2),
                    mode << 6])
    allocation = 3  # (allocation + 1) bits a sample
    levels = (1 << (allocation + 1)) - 1  # the all-ones code is not allowed
    with open(path, "wb") as out:
        for f in range(frames):
            bits = BitWriter()
            for sb in range(32):
                for ch in range(channels):
                    bits.put(allocation if sb < subbands else 0, 4)
            for sb in range(subbands):
                for ch in range(channels):
                    bits.put(6 + sb + 2 * ch, 6)  # scalefactor index: lower is louder
            for s in range(12):
                for sb in range(subbands):
                    for ch in range(channels):
                        phase = (f * 12 + s) / (7.0 + 3 * sb + ch)
                        bits.put(int((math.sin(phase) + 1) / 2 * (levels - 1)), allocation + 1)
            out.write(header + bits.to_bytes(frame_bytes - 4))
    return path


def layer1(directory, rate=48000, channels=2):
    path = layer1_stream(os.path.join(directory, f"layer1-{channels}.mp1"), rate=rate,
                         channels=channels)
    return Fixture(path, mpg123_decode(path, rate, channels))


# --- ID3 tags ---------------------------------------------------------------

def _id3_frame(frame_id, body):
    return frame_id + struct.pack(">I", len(body)) + b"\0\0" + body


def _syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def with_odd_id3_tag(fixture, name):
    """The fixture's file behind an ID3v2.3 tag whose frames libmpg123
    complains about (a text in an unknown encoding, a comment too short to
    hold anything, an empty title); the sound is untouched."""
    frames = (_id3_frame(b"TXXX", b"\x07odd encoding\0x") + _id3_frame(b"COMM", b"\x00")
              + _id3_frame(b"TIT2", b""))
    tag = b"ID3\x03\x00\x00" + _syncsafe(len(frames)) + frames
    path = os.path.join(os.path.dirname(fixture.path), name)
    with open(path, "wb") as out:
        out.write(tag + read_bytes(fixture.path))
    return Fixture(path, fixture.reference)


# --- Bit reservoir -----------------------------------------------------------

def reservoir_reaches(data, first_frame_offset, side_info_start=4):
    """For each Layer III frame of an MPEG-2/2.5 mono stream without CRC:
    (frame index, how many bytes of earlier frames its main data begins
    in), read from the 8-bit main_data_begin of its side info."""
    reaches, offset, index = [], first_frame_offset, 0
    lsf_kbps = [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160]
    rates = {2: [22050, 24000, 16000], 0: [11025, 12000, 8000]}
    while offset + 5 <= len(data) and data[offset] == 0xFF and data[offset + 1] & 0xE0 == 0xE0:
        version = (data[offset + 1] >> 3) & 3
        kbps = lsf_kbps[data[offset + 2] >> 4]
        rate = rates[version][(data[offset + 2] >> 2) & 3]
        size = 72 * kbps * 1000 // rate + ((data[offset + 2] >> 1) & 1)
        reaches.append((index, data[offset + side_info_start]))
        offset += size
        index += 1
    return reaches


# --- Streams that change, and streams behind junk ----------------------------

def frames_of(data):
    """The frames of an MPEG-1 Layer II or III stream, each as bytes."""
    ends = mpeg1_frame_ends(data)
    return [data[start:end] for start, end in zip([0] + ends, ends)]


def channel_modes(directory, name, modes):
    """One 44.1 kHz 128 kbit/s stream whose parts are encoded in turn in
    `modes` ("stereo" or "mono", 0.5 s each, no LAME tag), as broadcasts and
    joined files switch. It goes out in the channels of its first frame:
    mpg123 decodes the same file with mono frames sent to both channels
    (--stereo), or with stereo frames mixed down (--mono)."""
    parts = []
    for index, mode in enumerate(modes):
        channels = 2 if mode == "stereo" else 1
        part = lame(tone(directory, 0.5, 44100, channels),
                    os.path.join(directory, f"{name}-{index}.mp3"), "-t", "-b", "128")
        parts.append(read_bytes(part))
    path = os.path.join(directory, name)
    with open(path, "wb") as out:
        out.write(b"".join(parts))
    first = modes[0]
    return Fixture(path, mpg123_decode(path, 44100, 2 if first == "stereo" else 1, f"--{first}"))


def with_mono_header_midway(fixture, name):
    """The stereo fixture's file with the header of a frame in its middle
    damaged to read as mono: as decoded by mpg123 with mono frames sent to
    both channels, and never a reason to end the play there."""
    frames = frames_of(read_bytes(fixture.path))
    middle = bytearray(frames[len(frames) // 2])
    middle[3] |= 0xC0
    frames[len(frames) // 2] = bytes(middle)
    path = os.path.join(os.path.dirname(fixture.path), name)
    with open(path, "wb") as out:
        out.write(b"".join(frames))
    return Fixture(path, mpg123_decode(path, fixture.rate, 2, "--stereo"))


def behind(fixture, name, junk):
    """The fixture's file behind `junk`: it sounds as the file alone does."""
    path = os.path.join(os.path.dirname(fixture.path), name)
    with open(path, "wb") as out:
        out.write(junk + read_bytes(fixture.path))
    return Fixture(path, fixture.reference)


def zeros_and_a_partial_frame(fixture):
    """Zeros, then the second half of a frame, then the fixture's stream: a
    stream dump cut in the middle of a frame, on a disk that left zeros."""
    frames = frames_of(read_bytes(fixture.path))
    return behind(fixture, "zeros-and-a-partial-frame.mp3",
                  bytes(3000) + frames[5][len(frames[5]) // 2:])


# Four bytes that FFmpeg's raw AMR demuxer counts as frames wherever it
# looks, at a score above its AVPROBE_SCORE_RETRY: each reads as a TOC byte
# of a valid mode (bits 3-6 below 9, bit 2 set). No 0xFF in them: no MPEG
# frame header either.
AMR_LOOKALIKE = bytes([0x3C, 0x24, 0x2C, 0x34])


def behind_a_regular_pattern(fixture, pattern_bytes=100 * 1024):
    return behind(fixture, "behind-a-pattern.mp3",
                  AMR_LOOKALIKE * (pattern_bytes // len(AMR_LOOKALIKE)))


def short_adts_behind_junk(directory, junk_bytes=300):
    """A tenth of a second of raw AAC in ADTS frames (a handful of them)
    behind random junk: FFmpeg's probe of the whole file only guesses at it
    (a score of 25), as it does at junk. It sounds as FFmpeg decodes the
    stream alone."""
    stream = os.path.join(directory, "short.aac")
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-i", tone(directory, 0.1, 44100, 2),
                    "-c:a", "aac", "-f", "adts", stream], check=True, timeout=HANG_TIMEOUT)
    clean = Fixture(stream, ffmpeg_decode(stream))
    return behind(clean, "short-aac-behind-junk.aac", random.Random(30).randbytes(junk_bytes))


def vbr_tag_frames(directory, name, damage, follower_bytes=0):
    """The VBR tag frame of a short lame stream alone, damaged by
    `damage(frame bytes, offset of its frame count)`, then the first
    `follower_bytes` of the frame after it: a stream too short for
    libmpg123 to open, which mpg123 decodes to nothing at all."""
    source = encoded(directory, "short-vbr.mp3", 0.1, 44100, 2, "-V", "4")
    frames = frames_of(read_bytes(source.path))
    tag = bytearray(frames[0])
    damage(tag, xing_frame_count_offset(tag))
    path = os.path.join(directory, name)
    with open(path, "wb") as out:
        out.write(bytes(tag) + frames[1][:follower_bytes])
    return Fixture(path, mpg123_decode(path, 44100, 2))
