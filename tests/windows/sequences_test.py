#!/usr/bin/env python3
"""The Windows console layer, drawing in sequences, sends what the POSIX build sends.

    sequences_test.py WINE_RUN IN_A_CONSOLE CONSOLE_SEQUENCES_EXE NATIVE_ZORA6_FRAMES

Wine's console prints sequences instead of interpreting them, so the bytes are taken where
they would be written (console_sequences.exe) and compared by what they show: for each
console size of the table, a few ticks presented one after the other (the first whole, the
rest as changes) must leave the screen that the native zora6-frames --ansi --size shows for
that tick in a fresh terminal, in true colour, every cell of the picture on the screen.
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vt_screen import Screen  # noqa: E402

# The written size, a default conhost window, Windows Terminal's default tab, and the cells
# the whole picture takes there: 1:1, else every cell two picture rows in half blocks.
SIZES = [(80, 50, 4000), (80, 25, 2000), (120, 30, 2000)]
TICKS = (1200, 1201, 1202, 2100)  # the landscape moving, then a 3-D scene: changes, then a new picture


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    wine_run, in_a_console, sequences_exe, native_frames = sys.argv[1:]
    work = tempfile.mkdtemp(prefix="zora6-sequences-win-", dir=os.getcwd())
    failures = []
    try:
        first, last = min(TICKS), max(TICKS)
        cells_dir = os.path.join(work, "cells")
        subprocess.run([native_frames, "--ticks", f"{first}..{last}", "--cells", "--out", cells_dir],
                       check=True, stdout=subprocess.DEVNULL, timeout=120)
        dumps = [os.path.join(cells_dir, f"cells-{t:04d}.bin") for t in TICKS]
        for columns, rows, picture in SIZES:
            size = f"{columns}x{rows}"
            native_dir, windows_dir = os.path.join(work, "native-" + size), os.path.join(work, "windows-" + size)
            os.mkdir(windows_dir)
            for tick in TICKS:
                subprocess.run([native_frames, "--ticks", f"{tick}..{tick}", "--ansi", "--size", size,
                                "--colour", "true", "--out", native_dir],
                               check=True, stdout=subprocess.DEVNULL, timeout=120)
            result = subprocess.run([sys.executable, in_a_console, wine_run, sequences_exe, windows_dir, size, "true", *dumps],
                                    capture_output=True, text=True, timeout=120)
            if result.returncode != 0:
                failures.append(f"{size}: console_sequences.exe status {result.returncode}: {result.stderr.strip()}")
                continue
            shown = Screen(columns, rows)
            for k, tick in enumerate(TICKS, start=1):
                with open(os.path.join(windows_dir, f"frame-{k}.ansi"), "rb") as f:
                    shown.feed(f.read())
                fresh = Screen(columns, rows)
                with open(os.path.join(native_dir, f"cells-{tick:04d}.ansi"), "rb") as f:
                    fresh.feed(f.read())
                differing = [(r, c) for r in range(rows) for c in range(columns)
                             if shown.cells[r][c] != fresh.cells[r][c]]
                if differing:
                    r, c = differing[0]
                    failures.append(f"{size} tick {tick}: {len(differing)} cells differ, first at row {r}"
                                    f" column {c}: {shown.cells[r][c]} against {fresh.cells[r][c]}")
                drawn = sum(1 for row in shown.cells for cell in row if cell[2] is not None)
                if drawn != picture:
                    failures.append(f"{size} tick {tick}: {drawn} cells drawn, the whole picture takes {picture}")
            print(f"{size}: {len(TICKS)} ticks compared")
        for line in failures:
            print(line)
        return 1 if failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
