#!/bin/sh
# Installs the puppeteer-core that package.json pins into DIR/node_modules (build tree only),
# once: a second run with the same package.json and the module in place does nothing.
# Usage: install_puppeteer.sh PACKAGE_JSON DIR
set -eu
package=$1
dir=$2
if [ -z "${CHROMIUM:-}${FIREFOX:-}" ] && ! command -v chromium >/dev/null && ! command -v chromium-browser >/dev/null &&
   ! command -v google-chrome >/dev/null && ! command -v firefox-esr >/dev/null && ! command -v firefox >/dev/null; then
  echo "no chromium or firefox on PATH: the page tests will be skipped, nothing to install"
  exit 0
fi
mkdir -p "$dir"
if cmp -s "$package" "$dir/package.json" && [ -f "$dir/node_modules/puppeteer-core/package.json" ]; then
  exit 0
fi
cp "$package" "$dir/package.json"
cd "$dir"
npm install --no-audit --no-fund --ignore-scripts --no-package-lock
