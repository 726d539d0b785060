#!/usr/bin/env python3
"""zora6.exe under Wine in an 80 x 50 tmux pane, as a person would run it.

    console_test.py WINE_RUN CONSOLE_PROBE_EXE ZORA6_EXE NATIVE_ZORA6_FRAMES

console_probe.exe starts zora6.exe in its console and, a while after the show is on the
screen, holds it still and reads the console's cells back (ReadConsoleOutputW). Then:
  - the cells read back are, attribute for attribute, the cells of one of the show's first
    ticks as the native zora6-frames writes them;
  - the pane shows every one of those cells' characters in the cell's foreground colour
    (not its background: Wine's terminal output drops the background after a cell whose
    foreground is colour 7, so only the read-back cells tell backgrounds);
  - the title is the show's, in the console and in the pane, and the cursor is hidden;
  - a key typed into the pane ends zora6.exe with status 0, and the console's own screen
    and title are back, with its size, window, output mode and cursor as they were, and the
    pane's shell prompt under them.
Status 77 when tmux is missing.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

COLUMNS, ROWS = 80, 50
SEARCHED_TICKS = 750  # 30 s of show: far more than the probe's wait
SHOW_TITLE = "ZORA6 invitation - press Alt-Enter for fullscreen - any key quits"
PROMPT = "zora6> "


def wait_for(done, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if done():
            return True
        time.sleep(0.1)
    return done()


class Pane:
    """A private tmux server with one pane running a plain shell."""

    def __init__(self):
        self.socket = f"zora6-win-{os.getpid()}"
        self.tmux("new-session", "-d", "-x", str(COLUMNS), "-y", str(ROWS), "-s", "t",
                  f"env PS1='{PROMPT}' ENV= sh")

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", *args],
                              capture_output=True, text=True, timeout=30).stdout

    def type(self, line):
        self.tmux("send-keys", "-t", "t", "-l", line)
        self.tmux("send-keys", "-t", "t", "Enter")

    def capture(self, colours):
        return self.tmux("capture-pane", "-p", "-N", "-t", "t", *(["-e"] if colours else []))

    def title(self):
        return self.tmux("display", "-p", "-t", "t", "#{pane_title}").rstrip("\n")

    def close(self):
        self.tmux("kill-server")


# SGR foreground codes as tmux writes them: 30-37 and 90-97, 38;5;N, 39 default, 0 reset.
SGR = re.compile(r"\x1b\[([0-9;]*)m")


def parse_pane(text):
    """[(character, foreground or None)] per row, foreground as an ANSI colour 0-15."""
    rows, foreground = [], None  # the colour set on one line holds on the next
    for line in text.split("\n")[:ROWS]:
        row, at = [], 0
        while at < len(line):
            match = SGR.match(line, at)
            if match:
                codes = [int(c) if c else 0 for c in match.group(1).split(";")]
                k = 0
                while k < len(codes):
                    code = codes[k]
                    if code in (0, 39):
                        foreground = None
                    elif 30 <= code <= 37:
                        foreground = code - 30
                    elif 90 <= code <= 97:
                        foreground = code - 90 + 8
                    elif code == 38 and k + 2 < len(codes) and codes[k + 1] == 5:
                        foreground = codes[k + 2]
                        k += 2
                    elif code in (48, 58) and k + 2 < len(codes) and codes[k + 1] == 5:
                        k += 2
                    k += 1
                at = match.end()
                continue
            row.append((line[at], foreground))
            at += 1
        rows.append(row)
    return rows


def ansi_colour(console_colour):
    """A console colour index (bit 0 blue, bit 1 green, bit 2 red, bit 3 intensity) as the
    terminal's colour number (bit 0 red, bit 1 green, bit 2 blue, + 8 for bright)."""
    return ((console_colour & 1) << 2) | (console_colour & 2) | ((console_colour & 4) >> 2) | (console_colour & 8)


def glyph(character):
    return " " if character == 0 else bytes([character]).decode("cp437")


def read_fields(path):
    with open(path) as f:
        return dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)


def check_pane_against_cells(pane_rows, cells):
    """Lines describing each cell the pane shows otherwise than the read-back cells say."""
    problems = []
    for r in range(ROWS):
        row = pane_rows[r] if r < len(pane_rows) else []
        for c in range(COLUMNS):
            character, attribute = cells[2 * (r * COLUMNS + c)], cells[2 * (r * COLUMNS + c) + 1]
            want = glyph(character)
            shown, foreground = row[c] if c < len(row) else (" ", None)
            if shown != want:
                problems.append(f"row {r} column {c}: shows {shown!r}, the cell holds {want!r}")
            elif want != " " and foreground != ansi_colour(attribute & 0x0F):
                problems.append(f"row {r} column {c}: {want!r} in colour {foreground},"
                                f" the cell's foreground is {attribute & 0x0F}"
                                f" (terminal colour {ansi_colour(attribute & 0x0F)})")
    return problems


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    if shutil.which("tmux") is None:
        print("tmux is not installed")
        return 77
    wine_run, probe, zora6, native_frames = sys.argv[1:]
    work = tempfile.mkdtemp(prefix="zora6-console-win-", dir=os.getcwd())
    pane = Pane()
    failures = []

    def expect(condition, what):
        if not condition:
            failures.append(what)
        return condition

    try:
        native = os.path.join(work, "native")
        subprocess.run([native_frames, "--ticks", f"1..{SEARCHED_TICKS}", "--cells", "--out", native],
                       check=True, stdout=subprocess.DEVNULL, timeout=120)
        probe_out = os.path.join(work, "probe")
        os.mkdir(probe_out)
        pane.type(f"{wine_run} {probe} {probe_out} 1500 {zora6}; echo \"probe status $?\"")

        if not wait_for(lambda: os.path.exists(os.path.join(probe_out, "during.txt")), 120):
            print("the show never came on the screen; the pane shows:\n" + pane.capture(False))
            return 1
        with open(os.path.join(probe_out, "cells.bin"), "rb") as f:
            cells = f.read()
        # The frame the probe read is the last one drawn, but Wine's console may still be
        # sending it and tmux taking it in (seconds on a loaded machine): wait until the pane
        # shows it, or give up and report what differs.
        wait_for(lambda: not check_pane_against_cells(parse_pane(pane.capture(True)), cells), 20)
        pane_text, pane_title = pane.capture(True), pane.title()
        during = read_fields(os.path.join(probe_out, "during.txt"))
        before = read_fields(os.path.join(probe_out, "before.txt"))

        ticks = [t for t in range(1, SEARCHED_TICKS + 1)
                 if open(os.path.join(native, f"cells-{t:04d}.bin"), "rb").read() == cells]
        expect(ticks, f"the cells read back are no tick 1-{SEARCHED_TICKS} of the show")
        shades = sum(1 for k in range(0, len(cells), 2) if cells[k] in (176, 177, 178, 219))
        expect(shades > 0, "no shade character in the cells read back")
        problems = check_pane_against_cells(parse_pane(pane_text), cells)
        expect(not problems, f"{len(problems)} cells shown wrong in the pane, first: {problems[:5]}")
        expect(during.get("title") == SHOW_TITLE, f"console title {during.get('title')!r}")
        expect(pane_title == SHOW_TITLE, f"pane title {pane_title!r}")
        expect(during.get("size") == f"{COLUMNS}x{ROWS}", f"screen buffer {during.get('size')}")
        expect(during.get("cursor-visible") == "0", "the cursor is visible during the show")

        pane.tmux("send-keys", "-t", "t", "x")
        open(os.path.join(probe_out, "resume"), "w").close()
        ended = wait_for(lambda: "probe status" in pane.capture(False), 60)
        expect(ended, "the key did not end the show; the pane shows:\n" + pane.capture(False))
        if ended:
            after = read_fields(os.path.join(probe_out, "after.txt"))
            expect(after.get("status") == "0", f"zora6.exe ended with status {after.get('status')}")
            expect(after.get("title") == before.get("title"),
                   f"title after the show {after.get('title')!r}, before it {before.get('title')!r}")
            expect(after.get("marked-screen-shown") == "1", "the console's own screen is not shown again")
            for field in ("size", "window", "mode", "cursor"):
                expect(after.get(field) == before.get(field),
                       f"the console's {field} after the show {after.get(field)!r}, before it {before.get(field)!r}")
            lines = [line for line in pane.capture(False).split("\n") if line.strip()]
            expect("probe status 0" in pane.capture(False), "the probe failed: " + "\n".join(lines))
            expect(lines and lines[-1].startswith(PROMPT.strip()), f"no shell prompt at the end: {lines[-3:]}")
            expect(not any(ch in line for line in lines for ch in "░▒▓█"),
                   "the show's picture is still in the pane after it ended")

        for line in failures:
            print(line)
        if ticks:
            print(f"the screen read back is the show at tick {ticks[0]}"
                  + (f"-{ticks[-1]}" if len(ticks) > 1 else ""))
        return 1 if failures else 0
    finally:
        pane.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
