#!/bin/sh
# Prints the DOM that headless Chromium builds from an HTML file, with a private profile and no
# network use. Argument: the file.
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
timeout 60 chromium --headless --no-sandbox --disable-gpu --disable-background-networking \
  --disable-component-update --disable-sync --no-first-run --user-data-dir="$profile" \
  --dump-dom "file://$1" 2>/dev/null
