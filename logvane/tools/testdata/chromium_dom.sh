#!/bin/sh
# Prints the DOM that headless Chromium builds from an HTML file, with a private profile and no
# network use. Argument: the file. Chromium itself now and then dies of a signal on a loaded
# machine before printing anything; such a run says nothing of the page, so it is tried again
# (three runs at most), while any other failure ends the script with Chromium's status.
for attempt in 1 2 3; do
  profile=$(mktemp -d)
  timeout 60 chromium --headless --no-sandbox --disable-gpu --disable-background-networking \
    --disable-component-update --disable-sync --no-first-run --user-data-dir="$profile" \
    --dump-dom "file://$1" 2>/dev/null
  status=$?
  rm -rf "$profile"
  [ "$status" -gt 128 ] && [ "$attempt" -lt 3 ] || exit "$status"
done
