#!/bin/sh
# Every program `make install` installs has its manual page installed beside it, each page
# names every option its program's --help names, and reads without a warning from groff.
#   pages_test.sh BUILD_DIR
set -eu
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null
status=0
count=0
for program in "$stage"/usr/bin/*; do
  name=$(basename "$program")
  page="$stage/usr/share/man/man6/$name.6"
  count=$((count + 1))
  if [ ! -f "$page" ]; then
    echo "$name: installed without a manual page (add it to ZORA6_PROGRAMS in cmake/manpages.cmake and write docs/man/$name.txt)"
    status=1
    continue
  fi
  for option in $("$program" --help | grep -o -- '--[a-z][a-z0-9-]*' | sort -u); do
    if ! grep -q -- "$(printf '%s' "$option" | sed 's/-/\\\\-/g')" "$page"; then
      echo "$name.6: does not name $option, which $name --help names"
      status=1
    fi
  done
  if command -v groff >/dev/null; then
    warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
    if [ -n "$warnings" ]; then
      echo "$name.6: $warnings"
      status=1
    fi
  fi
done
[ $count -gt 0 ] || { echo "no program installed in $stage/usr/bin"; exit 1; }
command -v groff >/dev/null || echo "groff is not installed: the pages were not read"
exit $status
