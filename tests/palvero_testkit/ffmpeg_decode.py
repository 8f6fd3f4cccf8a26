"""Files decoded by FFmpeg's own command-line tool: the reference for what
the player's FFmpeg fallback must play."""

import array
import subprocess

from palvero_testkit.decode import Decoded
from palvero_testkit.processes import HANG_TIMEOUT


def stream_info(path):
    """The first audio stream's fields as ffprobe gives them."""
    out = subprocess.run(
        ["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
         "stream=sample_rate,channels,time_base,duration_ts", "-of", "default=nw=1", path],
        check=True, capture_output=True, text=True, timeout=HANG_TIMEOUT).stdout
    return dict(line.split("=", 1) for line in out.split())


def ffmpeg_decode(path):
    """The whole first audio stream as float32, priming cut as the container
    says."""
    info = stream_info(path)
    out = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-map", "0:a:0",
                          "-f", "f32le", "-"], check=True, capture_output=True,
                         timeout=HANG_TIMEOUT).stdout
    samples = array.array("f", out)
    rate, channels = int(info["sample_rate"]), int(info["channels"])
    # MP4 states the exact length in its edit list; FFmpeg 5.1's tool plays
    # the encoder's padding after it, the player stops where MP4 says.
    if info.get("time_base") == f"1/{rate}" and info.get("duration_ts", "N/A") != "N/A":
        del samples[int(info["duration_ts"]) * channels:]
    return Decoded(samples, rate, channels)
