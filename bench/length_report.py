"""The report's section on cost against the file's length: our player's
peak memory and first sound for the first second of a 10 s, a 10 min and a
1 h file, and a 1 s segment 55 min into the hour against one 5 s in."""
import os
import statistics
import subprocess
import tempfile

OURS = "PalveroAudioPlayer"
FORMATS = ("MP3 CBR", "MP3 VBR", "FLAC")
LENGTHS = ("10 s", "10 min", "1 h")
# Within 2x: seeking deep into the hour must not cost a walk through it.
GROWTH_BAR = 2.0


def _median(res, case, key, scale=1.0):
    v = res.values(case, OURS, key)
    return statistics.median(v) * scale if v else None


def _fmt(x, digits=1):
    return "–" if x is None else f"{x:.{digits}f}"


def growth_ratio(res, name):
    a = _median(res, f"growth/{name}/5 s", "first_sound_ms")
    b = _median(res, f"growth/{name}/55 min", "first_sound_ms")
    return a, b, (b / a if a and b is not None else None)


def length_table(res):
    header = (["Format"] + [f"peak RSS, {n} (MiB)" for n in LENGTHS]
              + [f"first sound, {n} (ms)" for n in LENGTHS]
              + ["first sound 5 s in / 55 min in (ms)", "55 min ÷ 5 s (bar 2x)"])
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    for name in FORMATS:
        rss = [_fmt(_median(res, f"length/{name}/{n}", "maxrss_kib", 1 / 1024), 2) for n in LENGTHS]
        first = [_fmt(_median(res, f"length/{name}/{n}", "first_sound_ms")) for n in LENGTHS]
        a, b, r = growth_ratio(res, name)
        met = "" if r is None else (" met" if r <= GROWTH_BAR else " not met")
        lines.append("| " + " | ".join([name] + rss + first
                                       + [f"{_fmt(a)} / {_fmt(b)}", _fmt(r, 2) + met]) + " |")
    return "\n".join(lines) + "\n"


def length_plot(res, path):
    """Peak memory and first sound against the length, one line per format;
    none when the run had no length cases (gnuplot refuses an empty plot)."""
    if not any(r["case"].startswith("length/") for r in res.rows):
        return
    with tempfile.TemporaryDirectory() as tmp:
        data = os.path.join(tmp, "length.dat")
        with open(data, "w") as f:
            for i, n in enumerate(LENGTHS):
                cells = []
                for name in FORMATS:
                    case = f"length/{name}/{n}"
                    cells += [_fmt(_median(res, case, "maxrss_kib", 1 / 1024), 3),
                              _fmt(_median(res, case, "first_sound_ms"), 2)]
                f.write(f"{i} \"{n}\" " + " ".join(c if c != "–" else "NaN" for c in cells) + "\n")
        script = ["set terminal pngcairo size 1200,450 font ',9'", f"set output '{path}'",
                  "set multiplot layout 1,2 title 'PalveroAudioPlayer: cost against the file length (medians, first second played)'",
                  "set key bottom right", "set grid ytics", "set yrange [0:*]", "set xrange [-0.3:2.3]"]
        for panel, (offset, title) in enumerate(((3, "peak RSS (MiB)"), (4, "first sound (ms)"))):
            plots = [f"'{data}' using 1:{offset + 2 * k}:xtic(2) with linespoints lw 2 title '{name}'"
                     for k, name in enumerate(FORMATS)]
            script += [f"set title '{title}'", "plot " + ", ".join(plots)]
        script.append("unset multiplot")
        subprocess.run(["gnuplot"], input="\n".join(script), text=True, check=True)
