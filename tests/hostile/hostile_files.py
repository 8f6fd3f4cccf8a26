"""Makers of hostile input files, written at test time into a scratch
folder. Each maker returns the path it wrote. Files that carry sound take it
from a well-formed source file (fixtures.make_tone / fixtures.encode) and
damage or disguise it."""

import os
import random
import shutil
import struct
import wave


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return path


def pcm_bytes(source_wav):
    """The sample bytes of a 16-bit WAV, without its header."""
    with wave.open(source_wav, "rb") as w:
        return w.readframes(w.getnframes())


def wav_header(data_size, channels, rate, bits=16):
    """A canonical 44-byte RIFF/WAVE header whose every field may lie."""
    block_align = channels * bits // 8
    return (b"RIFF" + struct.pack("<I", (36 + data_size) & 0xFFFFFFFF) + b"WAVE"
            + b"fmt " + struct.pack("<IHHIIHH", 16, 1, channels, rate,
                                    (rate * block_align) & 0xFFFFFFFF,
                                    block_align & 0xFFFF, bits)
            + b"data" + struct.pack("<I", data_size & 0xFFFFFFFF))


def lying_wav(path, source_wav, channels=2, rate=44100, data_size=None):
    """The source's 16-bit samples under a header that claims `channels`,
    `rate` and `data_size` (default: the true size)."""
    samples = pcm_bytes(source_wav)
    size = len(samples) if data_size is None else data_size
    return write(path, wav_header(size, channels, rate) + samples)


def zero_bytes(path):
    return write(path, b"")


def random_bytes(path, size=64 * 1024, seed=0):
    return write(path, random.Random(seed).randbytes(size))


def sparse(path, size, prefix=b""):
    """`prefix`, then a hole up to `size` bytes: a file of any size that
    costs no disk."""
    with open(path, "wb") as f:
        f.write(prefix[:size])
        f.truncate(size)
    return path


def behind_junk(path, source, junk):
    """The source file's bytes behind `junk`, as in a damaged download or a
    stream dump cut in the middle."""
    with open(source, "rb") as f:
        return write(path, junk + f.read())


def inside_zeros(path, source, zero_bytes):
    """The source file's bytes in the middle of `zero_bytes` zeros, as a
    disk image or a recovered file holds them."""
    with open(source, "rb") as f:
        audio = f.read()
    half = zero_bytes // 2
    return write(path, bytes(half) + audio + bytes(zero_bytes - half))


def text_file(path):
    line = "Dies ist keine Musik, nur ein Text mit der Endung einer Tondatei.\n"
    return write(path, (line * 200).encode("utf-8"))


def mp3_cut_mid_frame(path, source_mp3):
    """The source MP3 up to the middle of a frame about half-way through."""
    with open(source_mp3, "rb") as f:
        data = f.read()
    sync = data.find(b"\xff\xfb", len(data) // 2)  # an MPEG-1 layer III header
    assert sync > 0, "no frame header in the second half"
    return write(path, data[:sync + 200])  # a 128 kbit/s frame is 417 bytes


def id3v2_tag(body_size):
    """An ID3v2.3 tag of padding alone; its size is in 7-bit bytes."""
    size = bytes((body_size >> shift) & 0x7F for shift in (21, 14, 7, 0))
    return b"ID3\x03\x00\x00" + size + b"\x00" * body_size


def behind_big_id3_tag(path, source_mp3, tag_bytes=20 * 1024 * 1024):
    with open(source_mp3, "rb") as f:
        audio = f.read()
    return write(path, id3v2_tag(tag_bytes) + audio)


def unreadable_copy(path, source):
    """A copy without any permission bits (root reads it all the same: run
    the player as another user for it to be refused)."""
    shutil.copyfile(source, path)
    os.chmod(path, 0)
    return path


def dangling_symlink(path):
    os.symlink(path + ".nowhere", path)
    return path


def symlink_to(path, target):
    os.symlink(target, path)
    return path


def fifo(path):
    os.mkfifo(path)
    return path


def directory(path):
    os.mkdir(path)
    return path
