#!/usr/bin/env python3
"""What a Windows user reads: zora6.exe --help and the zip's README.txt.

    words_test.py WINE_RUN ZORA6_EXE ZIP

--help fits a console window of 80 columns (79 at most: the 80th wraps) and speaks of
nothing a Windows console lacks; README.txt has Windows line ends (CR LF), so that any
Notepad shows its lines.
"""
import subprocess
import sys
import zipfile

POSIX_ONLY = ("COLORTERM", "terminfo", "locale", "../share", "TERM")


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    wine_run, zora6, zip_path = sys.argv[1:]
    failures = []
    help_text = subprocess.run([wine_run, zora6, "--help"], capture_output=True, timeout=120,
                               env={"TERM": "xterm", "PATH": "/usr/bin:/bin"}).stdout.decode()
    lines = help_text.replace("\r\n", "\n").rstrip("\n").split("\n")
    if len(lines) < 5:
        failures.append(f"--help says too little: {help_text!r}")
    for line in lines:
        if len(line) > 79:
            failures.append(f"--help line of {len(line)} columns: {line!r}")
        for word in POSIX_ONLY:
            if word in line:
                failures.append(f"--help speaks of {word}: {line!r}")
    with zipfile.ZipFile(zip_path) as archive:
        readme = archive.read("zora6/README.txt")
    crlf, lf = readme.count(b"\r\n"), readme.count(b"\n")
    if lf == 0 or crlf != lf:
        failures.append(f"README.txt: {crlf} of {lf} line ends are CR LF")
    for line in failures:
        print(line)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
