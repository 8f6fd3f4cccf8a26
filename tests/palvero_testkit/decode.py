"""Sound files decoded by libsndfile (through ctypes) the way the player
reads them: the reference for what a play must sound like."""

import array
import ctypes
import ctypes.util
import os


class _SfInfo(ctypes.Structure):
    _fields_ = [("frames", ctypes.c_int64), ("samplerate", ctypes.c_int),
                ("channels", ctypes.c_int), ("format", ctypes.c_int),
                ("sections", ctypes.c_int), ("seekable", ctypes.c_int)]


class Decoded:
    def __init__(self, samples, rate, channels):
        self.samples, self.rate, self.channels = samples, rate, channels

    @property
    def frames(self):
        return len(self.samples) // self.channels

    def frame_slice(self, first, end):
        return self.samples[first * self.channels:end * self.channels]


def decode(path, first=0, end=None):
    """The file's frames [first, end) as float32 through libsndfile, read as
    the player reads them: one seek on the fresh handle, then reads."""
    lib = ctypes.CDLL(ctypes.util.find_library("sndfile"))
    lib.sf_open.restype = ctypes.c_void_p
    lib.sf_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(_SfInfo)]
    lib.sf_seek.restype = ctypes.c_int64
    lib.sf_seek.argtypes = [ctypes.c_void_p, ctypes.c_int64, ctypes.c_int]
    lib.sf_readf_float.restype = ctypes.c_int64
    lib.sf_readf_float.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64]
    lib.sf_close.argtypes = [ctypes.c_void_p]
    info = _SfInfo()
    handle = lib.sf_open(path.encode(), 0x10, ctypes.byref(info))  # SFM_READ
    if not handle:
        raise RuntimeError(f"libsndfile cannot open {path}")
    samples = array.array("f")
    chunk = 4096
    buffer = (ctypes.c_float * (chunk * info.channels))()
    remaining = (info.frames if end is None else min(end, info.frames)) - first
    try:
        if first > 0 and remaining > 0 and lib.sf_seek(handle, first, os.SEEK_SET) != first:
            raise RuntimeError(f"libsndfile cannot seek to frame {first} of {path}")
        while remaining > 0:
            count = lib.sf_readf_float(handle, buffer, min(chunk, remaining))
            if count <= 0:
                break
            samples.frombytes(bytes(buffer)[:count * info.channels * 4])
            remaining -= count
    finally:
        lib.sf_close(handle)
    return Decoded(samples, info.samplerate, info.channels)


def sndfile_refusal(path):
    """libsndfile's own words for why it will not open `path` (as this
    system's libsndfile words it), or None when it opens it."""
    lib = ctypes.CDLL(ctypes.util.find_library("sndfile"))
    lib.sf_open.restype = ctypes.c_void_p
    lib.sf_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(_SfInfo)]
    lib.sf_strerror.restype = ctypes.c_char_p
    lib.sf_strerror.argtypes = [ctypes.c_void_p]
    lib.sf_close.argtypes = [ctypes.c_void_p]
    handle = lib.sf_open(path.encode(), 0x10, ctypes.byref(_SfInfo()))  # SFM_READ
    if handle:
        lib.sf_close(handle)
        return None
    return lib.sf_strerror(None).decode()
