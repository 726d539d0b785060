#!/usr/bin/env python3
"""zora6-frames.exe under Wine writes the same cells as the native zora6-frames.

    frames_test.py WINE_RUN ZORA6_FRAMES_EXE NATIVE_ZORA6_FRAMES

Both play the whole show once (ticks 1 to its last, as a machine that never drops a frame)
and write every tick's cell buffer; the cells are compared at the first, middle and last tick
of each section, the sections as the native zora6-frames --describe gives them.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile



def describe(native_frames):
    """The show's facts as the native zora6-frames --describe gives them."""
    result = subprocess.run([native_frames, "--describe"], stdout=subprocess.PIPE, check=True,
                            timeout=60)
    return json.loads(result.stdout)


def cases(facts):
    """(section, tick) for the first, middle and last tick of every section: section s holds
    the ticks above threshold s-1 up to threshold s, the last up to the show's last tick."""
    bounds = [0] + facts["sectionThresholds"] + [facts["lastTick"]]
    table = []
    for section in range(len(bounds) - 1):
        first, last = bounds[section] + 1, bounds[section + 1]
        for tick in sorted({first, (first + last) // 2, last}):
            table.append((section, tick))
    return table


def play(command, out_dir, last_tick):
    result = subprocess.run(command + ["--ticks", f"1..{last_tick}", "--cells", "--out", out_dir],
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
        facts = describe(native_frames)
        play([wine_run, frames_exe], windows_dir, facts["lastTick"])
        play([native_frames], native_dir, facts["lastTick"])
        failures = []
        for section, tick in cases(facts):
            windows, native = cells(windows_dir, tick), cells(native_dir, tick)
            if len(windows) != 8000 or windows != native:
                differing = sum(1 for k in range(0, min(len(windows), len(native)), 2)
                                if windows[k:k + 2] != native[k:k + 2])
                failures.append(f"section {section} tick {tick}: {differing} of 4000 cells differ"
                                f" ({len(windows)} bytes from the Windows build)")
        for line in failures:
            print(line)
        print(f"{len(cases(facts)) - len(failures)} passed, {len(failures)} failed")
        return 1 if failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
