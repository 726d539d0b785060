#!/usr/bin/env python3
"""zora6-frames.exe under Wine writes the same cells as the native zora6-frames.

    frames_test.py WINE_RUN ZORA6_FRAMES_EXE NATIVE_ZORA6_FRAMES

Both play the whole show once (ticks 1 to 4290, as a machine that never drops a frame) and
write every tick's cell buffer; the cells are compared at the first, middle and last tick of
each of the 22 sections, one case per line of the table below.
"""
import os
import shutil
import subprocess
import sys
import tempfile

# The tick counts at which the section goes up by one (kSectionThresholds in
# src/demo/main_loop.h): section s holds the ticks above threshold s-1 up to threshold s.
THRESHOLDS = [100, 200, 240, 250, 300, 305, 320, 325, 350, 355, 380,
              410, 500, 590, 1950, 2000, 2050, 2500, 2620, 3300, 4240]
LAST_TICK = 4290  # the show starts again after it


def cases():
    """(section, tick) for the first, middle and last tick of every section."""
    bounds = [0] + THRESHOLDS + [LAST_TICK]
    table = []
    for section in range(len(bounds) - 1):
        first, last = bounds[section] + 1, bounds[section + 1]
        for tick in sorted({first, (first + last) // 2, last}):
            table.append((section, tick))
    return table


def play(command, out_dir):
    result = subprocess.run(command + ["--ticks", f"1..{LAST_TICK}", "--cells", "--out", out_dir],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=240)
    if result.returncode != 0:
        sys.exit(f"{' '.join(command)}: status {result.returncode}: {result.stderr.decode(errors='replace')}")


def cells(out_dir, tick):
    with open(os.path.join(out_dir, f"cells-{tick:04d}.bin"), "rb") as f:
        return f.read()


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    wine_run, frames_exe, native_frames = sys.argv[1:]
    work = tempfile.mkdtemp(prefix="zora6-frames-win-", dir=os.getcwd())
    try:
        windows_dir, native_dir = os.path.join(work, "windows"), os.path.join(work, "native")
        play([wine_run, frames_exe], windows_dir)
        play([native_frames], native_dir)
        failures = []
        for section, tick in cases():
            windows, native = cells(windows_dir, tick), cells(native_dir, tick)
            if len(windows) != 8000 or windows != native:
                differing = sum(1 for k in range(0, min(len(windows), len(native)), 2)
                                if windows[k:k + 2] != native[k:k + 2])
                failures.append(f"section {section} tick {tick}: {differing} of 4000 cells differ"
                                f" ({len(windows)} bytes from the Windows build)")
        for line in failures:
            print(line)
        print(f"{len(cases()) - len(failures)} passed, {len(failures)} failed")
        return 1 if failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
