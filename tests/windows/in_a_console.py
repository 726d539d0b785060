#!/usr/bin/env python3
"""Runs a Windows program under Wine with a console, for tests that need one:

    in_a_console.py WINE_RUN program.exe [arguments...]

Wine gives a program a console only when it is started from a terminal, so the program's
standard input is a new pseudo-terminal (its console draws there, and that is thrown away),
while its standard output and error stay this script's own, as CTest wants them. The status
is the program's.
"""
import os
import pty
import select
import sys


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    pid, terminal = pty.fork()
    if pid == 0:
        # The child's output goes back to the caller's, not to the terminal.
        os.dup2(saved_stdout, 1)
        os.dup2(saved_stderr, 2)
        os.execvp(sys.argv[1], sys.argv[1:])
    # The terminal's output is drained (and dropped) until the program ends; Wine's console
    # host may hold the terminal open a while longer, so its end is not waited for.
    while True:
        ended, status = os.waitpid(pid, os.WNOHANG)
        if ended:
            break
        try:
            ready, _, _ = select.select([terminal], [], [], 0.05)
            if ready:
                os.read(terminal, 65536)
        except OSError:  # the terminal is gone: only the program's end is left to wait for
            _, status = os.waitpid(pid, 0)
            break
    return os.waitstatus_to_exitcode(status)


saved_stdout, saved_stderr = os.dup(1), os.dup(2)
if __name__ == "__main__":
    sys.exit(main())
