#!/usr/bin/env python3
"""zora6.exe's last lines stay readable where its console would close with it.

    messages_test.py WINE_RUN ZORA6_EXE

zora6.exe alone in a folder (no data beside it) says what it misses. Run as from a Unix
shell (TERM set), it ends at once. Run in a console of its own with nothing else on it (as a
double-click opens one; under Wine a program started from a terminal is alone on its
console, and TERM unset makes it look like one), the lines stay with a line saying that a key
closes the window, and only a key ends it. Status 77 when tmux is missing.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

HOLD_LINE = "Press any key to close this window."
MISSING = "zora6.cfl: not found"


def wait_for(done, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if done():
            return True
        time.sleep(0.1)
    return done()


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    if shutil.which("tmux") is None:
        print("tmux is not installed")
        return 77
    wine_run, zora6 = sys.argv[1:]
    work = tempfile.mkdtemp(prefix="zora6-messages-win-", dir=os.getcwd())
    socket = f"zora6-win-messages-{os.getpid()}"

    def tmux(*args):
        return subprocess.run(["tmux", "-L", socket, "-f", "/dev/null", *args],
                              capture_output=True, text=True, timeout=30).stdout

    def pane():
        return tmux("capture-pane", "-p", "-J", "-t", "t")

    def ended(status=""):
        """The shell's line after zora6.exe: "status N"."""
        return any(line.startswith("status " + status) for line in pane().split("\n"))

    failures = []
    try:
        shutil.copy(zora6, os.path.join(work, "zora6.exe"))
        tmux("new-session", "-d", "-x", "80", "-y", "25", "-s", "t", "-c", work, "env PS1='$ ' ENV= sh")
        for term, held in (("TERM=xterm", False), ("-u TERM", True)):
            tmux("send-keys", "-t", "t", "clear", "Enter")
            tmux("send-keys", "-t", "t", "-l", f"env {term} {wine_run} ./zora6.exe; echo \"status $?\"")
            tmux("send-keys", "-t", "t", "Enter")
            if not wait_for(lambda: MISSING in pane(), 60):
                failures.append(f"{term}: no line about the missing data; the pane shows:\n{pane()}")
                continue
            if not held:
                if not wait_for(lambda: ended("1"), 20):
                    failures.append(f"{term}: zora6.exe did not end by itself:\n{pane()}")
                if HOLD_LINE in pane():
                    failures.append(f"{term}: a console shared with a shell was held")
                continue
            if not wait_for(lambda: HOLD_LINE in pane(), 10):
                failures.append(f"{term}: no line saying a key closes the window:\n{pane()}")
            time.sleep(2)
            if ended():
                failures.append(f"{term}: zora6.exe ended without a key:\n{pane()}")
            tmux("send-keys", "-t", "t", "x")
            # Wine's console on a terminal passes a key on after a second or more.
            if not wait_for(lambda: ended("1"), 30):
                failures.append(f"{term}: the key did not end zora6.exe:\n{pane()}")
        for line in failures:
            print(line)
        return 1 if failures else 0
    finally:
        tmux("kill-server")
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
