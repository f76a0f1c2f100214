#!/usr/bin/env bash
# Checks from Linux what the Windows layer did to a real tree: names (ls), sizes and times (stat),
# the read-only mapping onto the write bits, and the manifest of the layer's own stat records.
set -euo pipefail
dir=$1
manifest=$dir.manifest
fail() { echo "FAIL: $*" >&2; exit 1; }

[[ -d $dir ]] || fail "tree $dir missing"
[[ -f $manifest ]] || fail "manifest missing"

expected="hidden.txt made old.txt plain.txt readonly.txt"
actual=$(ls -A "$dir" | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')
[[ $actual == "$expected" ]] || fail "ls shows '$actual', expected '$expected'"
[[ ! -e $dir/gone.txt ]] || fail "unlinked file still there"
[[ -d $dir/made ]] || fail "mkdir did not make a directory"

[[ $(stat -c %s "$dir/plain.txt") == 1234 ]] || fail "plain.txt size"
[[ $(stat -c %Y "$dir/old.txt") == 981173106 ]] || fail "old.txt mtime $(stat -c %Y "$dir/old.txt")"
[[ $(stat -c %Y "$dir/made") == 981173106 ]] || fail "made mtime $(stat -c %Y "$dir/made")"
mode=$(stat -c %a "$dir/readonly.txt")
(( (8#$mode & 8#222) == 0 )) || fail "readonly.txt keeps write bits ($mode)"
mode=$(stat -c %a "$dir/plain.txt")
(( (8#$mode & 8#200) != 0 )) || fail "plain.txt lost its owner write bit ($mode)"

# wine keeps the hidden attribute in an extended attribute of the file.
dosattrib=$(/usr/bin/python3 -c 'import os, sys; print(int(os.getxattr(sys.argv[1], "user.DOSATTRIB").decode().strip("\0"), 16))' "$dir/hidden.txt")
(( dosattrib & 2 )) || fail "hidden.txt carries DOS attributes $dosattrib, not hidden"
if /usr/bin/python3 -c 'import os, sys; os.getxattr(sys.argv[1], "user.DOSATTRIB")' "$dir/plain.txt" 2>/dev/null; then
  plain_attrib=$(/usr/bin/python3 -c 'import os, sys; print(int(os.getxattr(sys.argv[1], "user.DOSATTRIB").decode().strip("\0"), 16))' "$dir/plain.txt")
  (( (plain_attrib & 2) == 0 )) || fail "plain.txt is hidden"
fi

# Each stat record of the layer against Linux's view of the same file.
lines=0
while read -r name size mtime mode; do
  lines=$((lines + 1))
  path=$dir/$name
  [[ -e $path ]] || fail "manifest names $name, which is not there"
  if [[ -f $path ]]; then
    [[ $size == $(stat -c %s "$path") ]] || fail "$name: layer size $size, Linux $(stat -c %s "$path")"
    (( (8#$mode & 8#170000) == 8#100000 )) || fail "$name: mode $mode is not a regular file"
  else
    (( (8#$mode & 8#170000) == 8#040000 )) || fail "$name: mode $mode is not a directory"
  fi
  linux_mtime=$(stat -c %Y "$path")
  (( mtime == (linux_mtime & ~1) || mtime == linux_mtime - 1 || mtime == linux_mtime )) ||
    fail "$name: layer mtime $mtime, Linux $linux_mtime"
  if [[ $name == readonly.txt ]]; then (( (8#$mode & 8#222) == 0 )) || fail "layer mode of readonly.txt $mode"; fi
  if [[ $name == hidden.txt ]]; then (( (8#$mode & 8#4000) != 0 )) || fail "layer mode of hidden.txt $mode lacks hidden"; fi
done <"$manifest"
[[ $lines == 5 ]] || fail "manifest has $lines lines"
echo "linux view ok: $lines entries"
