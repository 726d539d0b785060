#!/usr/bin/env python3
"""The Windows console layer, drawing in sequences, sends what the POSIX build sends.

    sequences_test.py WINE_RUN IN_A_CONSOLE CONSOLE_SEQUENCES_EXE NATIVE_ZORA6_FRAMES

Wine's console prints sequences instead of interpreting them, so the bytes are taken where
they would be written (console_sequences.exe) and compared by what they show: for each
console size of the table, a few ticks presented one after the other (the first whole, the
rest as changes, each twice, after a resize the whole screen again) must leave the screen that the native
zora6-frames --ansi --size shows for that tick in a fresh terminal, in true colour, every cell
of the picture on the screen.
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vt_screen import Screen  # noqa: E402

# Each case: the console's size at the start, then ticks presented one after the other and
# sizes the window is dragged to. The written size, a default conhost window, Windows
# Terminal's default tab, and a window made larger during the show.
CASES = [
    ((80, 50), [1200, 1201, 1202, 2100]),
    ((80, 25), [1200, 1201, 1202, 2100]),
    ((120, 30), [1200, 1201, 1202, 2100]),
    ((80, 25), [1200, 1201, (120, 30), 1202, (100, 60), 2100]),
]
# The cells the whole picture takes: 1:1 from 80 x 50 up, else every cell two picture rows
# in half blocks.
PICTURE_CELLS = {(80, 50): 4000, (100, 60): 4000, (80, 25): 2000, (120, 30): 2000}


def size_name(size):
    return f"{size[0]}x{size[1]}"


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    wine_run, in_a_console, sequences_exe, native_frames = sys.argv[1:]
    work = tempfile.mkdtemp(prefix="zora6-sequences-win-", dir=os.getcwd())
    failures = []
    try:
        ticks = sorted({step for _, steps in CASES for step in steps if isinstance(step, int)})
        cells_dir = os.path.join(work, "cells")
        subprocess.run([native_frames, "--ticks", f"{ticks[0]}..{ticks[-1]}", "--cells", "--raw", "--out",
                        cells_dir],
                       check=True, stdout=subprocess.DEVNULL, timeout=120)
        native = {}  # (size, tick) -> the native --ansi file
        for start, steps in CASES:
            size = start
            for step in steps:
                if isinstance(step, tuple):
                    size = step
                    continue
                if (size, step) not in native:
                    out = os.path.join(work, f"native-{size_name(size)}")
                    subprocess.run([native_frames, "--ticks", f"{step}..{step}", "--ansi", "--size", size_name(size),
                                    "--colour", "true", "--glyphs", "halves", "--out", out],
                                   check=True, stdout=subprocess.DEVNULL, timeout=120)
                    native[(size, step)] = os.path.join(out, f"cells-{step:04d}.ansi")
        for number, (start, steps) in enumerate(CASES, start=1):
            name = " ".join([size_name(start)] + [size_name(s) if isinstance(s, tuple) else str(s) for s in steps])
            windows_dir = os.path.join(work, f"windows-{number}")
            os.mkdir(windows_dir)
            # Each tick twice: below 80 x 50 changes may draw cells in near colours (cheaper
            # updates), and the second, a still frame, makes the picture exact.
            arguments = []
            for s in steps:
                if isinstance(s, tuple):
                    arguments.append(size_name(s))
                else:
                    arguments += [os.path.join(cells_dir, f"cells-{s:04d}.bin")] * 2
            result = subprocess.run([sys.executable, in_a_console, wine_run, sequences_exe, windows_dir,
                                     size_name(start), "true", *arguments],
                                    capture_output=True, text=True, timeout=120)
            if result.returncode != 0:
                failures.append(f"{name}: console_sequences.exe status {result.returncode}: {result.stderr.strip()}")
                continue
            size, shown, frame = start, Screen(*start), 0
            for step in steps:
                if isinstance(step, tuple):
                    size, shown = step, shown.resized(*step)
                    continue
                for _ in range(2):
                    frame += 1
                    with open(os.path.join(windows_dir, f"frame-{frame}.ansi"), "rb") as f:
                        shown.feed(f.read())
                fresh = Screen(*size)
                with open(native[(size, step)], "rb") as f:
                    fresh.feed(f.read())
                columns, rows = size
                differing = [(r, c) for r in range(rows) for c in range(columns)
                             if shown.cells[r][c] != fresh.cells[r][c]]
                if differing:
                    r, c = differing[0]
                    failures.append(f"{name}, tick {step} at {size_name(size)}: {len(differing)} cells differ,"
                                    f" first at row {r} column {c}: {shown.cells[r][c]} against {fresh.cells[r][c]}")
                drawn = sum(1 for row in shown.cells for cell in row if cell[2] is not None)
                if drawn != PICTURE_CELLS[size]:
                    failures.append(f"{name}, tick {step}: {drawn} cells drawn,"
                                    f" the whole picture takes {PICTURE_CELLS[size]}")
            print(f"{name}: {frame} frames compared")
        for line in failures:
            print(line)
        return 1 if failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
