#!/usr/bin/env python3
"""The console window, maximised for the show, comes back as it was (Wine's console window
under Xvfb).

    window_test.py WINDOW_PROBE_EXE CONSOLE_CHILD_EXE PREFIX

console_child.exe takes the console as zora6.exe does and shows frames for 3 s in a Wine
console window (wineconsole) on an Xvfb display, in a Wine prefix of its own with a display
driver (PREFIX, made once), then leaves by each way of the table: as the show ends, and by a
crash. window_probe.exe reads the window and the screen before, during and after. During: the
window was maximised and the screen fills the largest window, with the whole picture (80
columns, 50 rows or 25 in half blocks) in its middle. After: the window's rectangle,
maximised state and visibility, and the screen's size and window, are as before.
Status 77 when Xvfb is missing.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

WINE_ENV = {
    "WINEDEBUG": "-all",
    "WINEDLLOVERRIDES": "mscoree,mshtml,winemenubuilder.exe,winedbg.exe=d",
    "LANG": "C.UTF-8",
}


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def read_fields(path):
    with open(path) as f:
        return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)


def box(text):
    left_top, right_bottom = text.split("-")
    left, top = map(int, left_top.split(","))
    right, bottom = map(int, right_bottom.split(","))
    return left, top, right, bottom


WAYS = [("show", "0"), ("crash", "0xC0000005")]  # how console_child.exe leaves, its status
FRAMES = "75"


def run_case(env, probe, child, way, status, out):
    """What differs from what the case should show, as lines."""
    failures = []
    subprocess.Popen(["wine", "wineconsole", windows_path(probe), windows_path(out), windows_path(child), way, FRAMES],
                     env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    after_path = os.path.join(out, "after.txt")
    deadline = time.monotonic() + 120
    while not os.path.exists(after_path) and time.monotonic() < deadline:
        time.sleep(0.2)
    if not os.path.exists(after_path):
        return ["the probe wrote no after.txt; it wrote: " + ", ".join(sorted(os.listdir(out)))]
    time.sleep(0.2)
    before, during, after = (read_fields(os.path.join(out, name + ".txt")) for name in ("before", "during", "after"))

    def expect(condition, what):
        if not condition:
            failures.append(what)

    expect(during.get("grown") == "1", f"the screen never filled the largest window: {during}")
    expect(during.get("maximised") == "1", "the window was not maximised")
    if "x" in during.get("size", "") and "x" in during.get("largest", ""):
        # The screen is its window (no scroll bars), the largest window or a scroll bar's
        # width short of it (Wine's host narrows the window while the buffer grows past it).
        columns, rows = map(int, during["size"].split("x"))
        largest_columns, largest_rows = map(int, during["largest"].split("x"))
        left, top, right, bottom = box(during["screen-window"])
        expect((right - left + 1, bottom - top + 1) == (columns, rows),
               f"screen {during['size']} in a window {during['screen-window']}")
        expect(0 <= largest_columns - columns <= 3 and 0 <= largest_rows - rows <= 3,
               f"screen {during['size']}, largest {during['largest']}")
    if during.get("picture", "none") != "none" and "x" in during.get("size", ""):
        columns, rows = map(int, during["size"].split("x"))
        left, top, right, bottom = box(during["picture"])
        width, height = right - left + 1, bottom - top + 1
        expect(width == 80 and height in (25, 50), f"the picture takes {width}x{height} cells")
        expect(abs(left - (columns - 1 - right)) <= 1 and abs(top - (rows - 1 - bottom)) <= 1,
               f"the picture at {during['picture']} is not in the middle of {columns}x{rows}")
    else:
        failures.append(f"no picture on the screen: {during}")
    for field in ("window-rect", "maximised", "shown", "size", "screen-window"):
        expect(after.get(field) == before.get(field),
               f"{field} after {after.get(field)!r}, before {before.get(field)!r}")
    expect(after.get("status") == str(int(status, 0)), f"console_child.exe ended with status {after.get('status')}")
    print(f"{way}: before {before}\n  during {during}\n  after {after}")
    return failures


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    if shutil.which("Xvfb") is None:
        print("Xvfb is not installed")
        return 77
    probe, child, prefix = sys.argv[1:]
    work = tempfile.mkdtemp(prefix="zora6-window-win-", dir=os.getcwd())
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    env = dict(os.environ, WINEPREFIX=os.path.abspath(prefix), **WINE_ENV)
    failures = []
    try:
        display = os.read(read_end, 64).decode().strip()
        if not display:
            print("Xvfb did not start")
            return 1
        env["DISPLAY"] = ":" + display
        ready = os.path.join(prefix, ".zora6-ready")
        if not os.path.exists(ready):
            os.makedirs(prefix, exist_ok=True)
            subprocess.run(["wineboot", "-i"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=240, check=True)
            open(ready, "w").close()
        for way, status in WAYS:
            out = os.path.join(work, way)
            os.mkdir(out)
            failures += [f"{way}: {line}" for line in run_case(env, probe, child, way, status, out)]
        for line in failures:
            print(line)
        return 1 if failures else 0
    finally:
        subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        xvfb.terminate()
        xvfb.wait(timeout=30)
        os.close(read_end)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
