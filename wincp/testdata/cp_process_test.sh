#!/usr/bin/env bash
# Runs cp.exe under wine on real trees and checks contents, modes, times, messages and exit status
# from Linux. Usage: cp_process_test.sh <wine-run.sh> <cp.exe> <work root> <case>
set -uo pipefail
wine_run=$1 cp_exe=$2 root=$3 case_name=$4
work=$root/cp/$case_name
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1

failures=0
fail() { echo "FAIL [$case_name]: $*" >&2; failures=$((failures + 1)); }

# Runs cp with the given arguments; stdin from $CP_INPUT (default empty). Leaves $rc, $out, $err
# (CR LF turned into LF, wine's own diagnostics left out).
run_cp() {
  local input=${CP_INPUT:-}
  local attempt
  for attempt in 1 2; do
    printf '%s' "$input" | timeout 60 "$wine_run" "$cp_exe" "$@" >out.raw 2>err.raw
    rc=$?
    out=$(tr -d '\r' <out.raw)
    err=$(tr -d '\r' <err.raw | perl -0pe 's/wine: [^\n]*\n//g')
    # cp never fails without a message of its own; a failure that printed nothing else is wine
    # failing to run the program (seen once under heavy parallel load), so it is tried once more.
    if (( rc != 0 )) && [[ -z $out && -z $err ]]; then
      echo "wine did not run cp (attempt $attempt, status $rc): $(head -c 300 err.raw)" >&2
      continue
    fi
    break
  done
  rm -f out.raw err.raw
}
expect_rc() { [[ $rc == "$1" ]] || fail "status $rc, expected $1 (cp $2; stderr: $err)"; }
expect_err() { [[ $err == "$1" ]] || fail "stderr was [$err], expected [$1]"; }
expect_err_has() { [[ $err == *"$1"* ]] || fail "stderr [$err] lacks [$1]"; }
expect_file() { [[ -f $1 && $(cat "$1") == "$2" ]] || fail "$1 holds [$(cat "$1" 2>/dev/null)], expected [$2]"; }
usage='Usage: cp [-cfimprRv] file1 [file2 ...] target'

# Runs as an unprivileged user with a wine prefix of its own, made once under a lock.
user=nobody
user_home=$root/cp_user
as_user() { setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups \
              env HOME="$user_home" WINEPREFIX="$user_home/wineprefix" WINEDEBUG=-all "$@"; }
prepare_user() {
  id "$user" >/dev/null 2>&1 || { echo "FAIL [$case_name]: no user $user" >&2; exit 1; }
  mkdir -p "$user_home"; chown "$user" "$user_home"
  (
    flock 9
    if [[ ! -f $user_home/wineprefix/system.reg ]]; then
      as_user wine wineboot --init </dev/null >/dev/null 2>&1 9>&-
      as_user wineserver -w 9>&-
    fi
    # A server with none of this script's pipes, as wine-run.sh starts one.
    if as_user wineserver -p5 </dev/null >/dev/null 2>&1 9>&-; then
      as_user wine wineboot </dev/null >/dev/null 2>&1 9>&- || true
    fi
  ) 9>"$user_home/prefix.lock"
  # A work area of the user's own: the build tree's case folder is root's.
  area=$user_home/${case_name}_$$
  rm -rf "$area"; mkdir -p "$area"; chown "$user" "$area"
}
# cp.exe as the user, in the user's area; leaves $rc and $err like run_cp.
run_cp_as_user() {
  (cd "$area" && as_user timeout 60 wine "$cp_exe" "$@" </dev/null >"$work/out.raw" 2>"$work/err.raw")
  rc=$?
  err=$(tr -d '\r' <"$work/err.raw" | perl -0pe 's/wine: [^\n]*\n//g')
}
# Files made in the user's area belong to the user.
user_file() { printf '%s' "$2" >"$area/$1"; chown "$user" "$area/$1"; }

case $case_name in
plain)
  printf 'hello\n' >a
  touch -d '2001-02-03 04:05:06' a
  run_cp a b
  expect_rc 0 "a b"; expect_err ""
  expect_file b hello
  now=$(date +%s); m=$(stat -c %Y b)
  (( m > now - 120 )) || fail "copy without -m has the old time $m"
  # A binary file of 3 MB comes through byte for byte.
  head -c 3000000 /dev/urandom >big
  run_cp big big2
  expect_rc 0 "big big2"
  cmp -s big big2 || fail "binary copy differs"
  ;;
keep_times)
  printf 'x\n' >a
  touch -d '2001-02-03 04:05:06' a
  run_cp -m a m
  expect_rc 0 "-m a m"
  src=$(stat -c %Y a); m=$(stat -c %Y m)
  (( m == src || m == src - 1 )) || fail "-m time $m, source $src"
  run_cp -p a p
  expect_rc 0 "-p a p"
  m=$(stat -c %Y p)
  (( m == src || m == src - 1 )) || fail "-p time $m, source $src"
  # A read-only source: the plain copy is writable, the -m copy read-only.
  chmod 444 a
  run_cp a plain_copy
  (( 8#$(stat -c %a plain_copy) & 8#200 )) || fail "plain copy of a read-only file is read-only"
  run_cp -m a kept_copy
  (( (8#$(stat -c %a kept_copy) & 8#222) == 0 )) || fail "-m copy of a read-only file is writable"
  # The hidden attribute (kept by wine in an extended attribute) goes with -m only.
  printf 'h' >hidden
  /usr/bin/python3 -c 'import os, sys; os.setxattr(sys.argv[1], "user.DOSATTRIB", b"0x22")' hidden
  run_cp -m hidden hidden_kept
  run_cp hidden hidden_plain
  dosattrib() {
    /usr/bin/python3 -c 'import os, sys
try: print(int(os.getxattr(sys.argv[1], "user.DOSATTRIB").decode().strip("\0"), 16))
except OSError: print(0)' "$1"
  }
  (( $(dosattrib hidden_kept) & 2 )) || fail "-m copy lost the hidden attribute ($(dosattrib hidden_kept))"
  (( ($(dosattrib hidden_plain) & 2) == 0 )) || fail "plain copy is hidden ($(dosattrib hidden_plain))"
  ;;
usage)
  printf 'x' >a
  run_cp a
  expect_rc 2 "a"; expect_err "$usage"
  run_cp -x a b
  expect_rc 2 "-x a b"; expect_err "cp: Unknown option \"-x\""$'\n'"$usage"
  [[ ! -e b ]] || fail "b made despite the bad option"
  run_cp
  expect_rc 2 "(nothing)"
  ;;
targets)
  printf 'x' >a; printf 'y' >b; printf 'z' >c
  run_cp a b/
  expect_rc 1 "a b/"; expect_err 'cp: target "b" must be a directory'
  run_cp a nodir/
  expect_rc 1 "a nodir/"; expect_err 'cp: target "nodir" must be a directory'
  run_cp a b missing
  expect_rc 2 "a b missing"; expect_err 'cp: target "missing" must exist'$'\n'"$usage"
  run_cp a b c
  expect_rc 2 "a b c"; expect_err 'cp: target "c" must be a directory'$'\n'"$usage"
  expect_file c z
  mkdir d
  run_cp a b d/
  expect_rc 0 "a b d/"; expect_file d/a x; expect_file d/b y
  # A joined target name beyond 259 characters is refused before anything is copied.
  long_dir=$(printf 'L%.0s' $(seq 150)); long_name=$(printf 'n%.0s' $(seq 120))
  mkdir "$long_dir"; printf 'x' >"$long_name"
  run_cp "$long_name" "$long_dir"
  expect_rc 1 "long name into long dir"; expect_err 'cp: could not create target filename: name too long'
  # A drive root with its '/' names the directory: c: is the wine prefix's drive_c.
  drive_c=$(dirname "$wine_run")/wineprefix/drive_c
  name=cp_root_test_$$
  printf 'root' >"$name"
  run_cp "$name" c:/
  expect_rc 0 "$name c:/"; expect_file "$drive_c/$name" root
  rm -f "$drive_c/$name"
  ;;
same_file)
  printf 'precious\n' >f
  run_cp f f
  expect_rc 1 "f f"; expect_err 'cp: source "f" and target "f" are identical'
  expect_file f precious
  run_cp f F
  expect_rc 1 "f F"; expect_err 'cp: source "f" and target "F" are identical'
  expect_file f precious
  run_cp f ./sub/../f
  expect_rc 1 "f ./sub/../f"; expect_file f precious
  # Other names of the same file: a hard link and a symbolic link.
  ln f hard; ln -s f soft
  run_cp f hard
  expect_rc 1 "f hard"; expect_err 'cp: source "f" and target "hard" are identical'
  run_cp soft f
  expect_rc 1 "soft f"; expect_file f precious; expect_file hard precious
  mkdir d; cp f d/f
  run_cp d/f d
  expect_rc 1 "d/f d"; expect_file d/f precious
  ;;
missing_source)
  printf 'x' >a; mkdir d
  run_cp nosuch b
  expect_rc 1 "nosuch b"
  expect_err_has 'cp: nosuch: '
  [[ ! -e b ]] || fail "b made from a missing source"
  run_cp nosuch a d
  expect_rc 1 "nosuch a d"; expect_file d/a x
  # A source name is never taken as a format.
  run_cp '%s%s%n' d
  expect_rc 1 "%s%s%n d"; expect_err_has 'cp: %s%s%n: '
  ;;
directory_without_r)
  mkdir dir
  run_cp dir x
  expect_rc 1 "dir x"; expect_err 'cp: "dir" is a directory (not copied)'
  run_cp -v dir x
  expect_rc 1 "-v dir x"; [[ $out == 'dir -> x' ]] || fail "-v line [$out]"
  [[ ! -e x ]] || fail "x made"
  ;;
recursive)
  mkdir -p d/m/deep; printf 'a' >d/a; printf 'z' >d/z; printf 'x' >d/m/x; printf 'q' >d/m/deep/q
  run_cp -r d e
  expect_rc 0 "-r d e"; expect_err ""
  diff -r d e >/dev/null || fail "e is not a copy of d"
  run_cp -r d e
  expect_rc 0 "-r d e (e exists)"
  diff -r d e/d >/dev/null || fail "e/d is not a copy of d"
  run_cp -R d f
  expect_rc 0 "-R d f"; diff -r d f >/dev/null || fail "-R copy differs"
  # A source written with a trailing '/' still lands under its own name.
  mkdir h
  run_cp -r d/ h
  expect_rc 0 "-r d/ h"; diff -r d h/d >/dev/null || fail "h/d is not a copy of d/"
  [[ ! -e h/d/d && ! -e h/a ]] || fail "-r d/ h put the tree in the wrong place"
  run_cp -rv d g
  [[ $out == *'d/m/deep/q -> g/m/deep/q'* ]] || fail "-v lines of the tree: [$out]"
  # Files of a directory are copied before its subdirectories are entered.
  first_sub=$(grep -n 'd/m/' <<<"$out" | head -1 | cut -d: -f1)
  last_file=$(grep -n -E 'd/[az] ' <<<"$out" | tail -1 | cut -d: -f1)
  (( last_file < first_sub )) || fail "order of the walk: $out"
  ;;
recursive_into_itself)
  mkdir -p d; printf 'a' >d/a
  run_cp -r d d/sub
  expect_rc 1 "-r d d/sub"; expect_err 'cp: recursive copy to directory "d/sub"'
  expect_file d/sub/a a
  [[ ! -e d/sub/sub ]] || fail "the copy went into itself"
  ;;
recursive_clash)
  mkdir -p d/m e/d; printf 'x' >d/m/x; printf 'a' >d/a; printf 'file' >e/d/m
  run_cp -r d e
  expect_rc 1 "-r d e with e/d/m a file"; expect_err 'cp: target "e/d/m" is not a directory'
  expect_file e/d/m file; expect_file e/d/a a
  # Target paths of the tree beyond 259 characters: reported, the rest still copied.
  long_root=$(printf 'R%.0s' $(seq 150)); long_name=$(printf 'n%.0s' $(seq 120))
  mkdir s; printf 'short' >s/a; printf 'long' >"s/$long_name"
  run_cp -r s "$long_root"
  expect_rc 1 "-r s long root"; expect_err "cp: building pathname \"$long_root/$long_name\": name too long"
  expect_file "$long_root/a" short
  ;;
preserve_tree)
  mkdir -p d/s; printf 'a' >d/s/a
  touch -d '2002-03-04 05:06:08' d/s/a d/s d
  run_cp -rp d e
  expect_rc 0 "-rp d e"
  for p in s/a s ''; do
    src=$(stat -c %Y "d/$p"); dst=$(stat -c %Y "e/$p")
    (( dst == src || dst == src - 1 )) || fail "-p time of e/$p is $dst, source $src"
  done
  # -m keeps the modification times of the directories as well.
  run_cp -rm d m
  expect_rc 0 "-rm d m"
  for p in s/a s ''; do
    src=$(stat -c %Y "d/$p"); dst=$(stat -c %Y "m/$p")
    (( dst == src || dst == src - 1 )) || fail "-m time of m/$p is $dst, source $src"
  done
  # Without -m or -p a directory's copy is new.
  run_cp -r d n
  (( $(stat -c %Y n/s) > $(stat -c %Y d/s) + 1000 )) || fail "plain -r kept the time of d/s"
  ;;
interactive)
  printf 'new\n' >a; printf 'old\n' >b
  CP_INPUT=$'n\n' run_cp -i a b
  expect_rc 0 "-i a b (n)"; expect_file b old; expect_err 'b? '
  CP_INPUT=$'\n' run_cp -i a b
  expect_rc 0 "-i a b (empty)"; expect_file b old
  CP_INPUT='' run_cp -i a b
  expect_rc 0 "-i a b (end of input)"; expect_file b old
  CP_INPUT=$' y\n' run_cp -i a b
  expect_rc 0 "-i a b (blank y)"; expect_file b old
  CP_INPUT=$'Yes\n' run_cp -i a b
  expect_rc 0 "-i a b (Yes)"; expect_file b new
  # A new target is not asked about.
  CP_INPUT='' run_cp -i a c
  expect_rc 0 "-i a c"; expect_file c new; expect_err ''
  # One long answer is one answer: its tail does not answer the next question.
  mkdir d; printf 'old\n' >d/a; printf 'old\n' >d/b; printf 'new\n' >b
  long=$(printf 'n%.0s' $(seq 400))
  CP_INPUT="$long"$'\ny\n' run_cp -i a b d
  expect_rc 0 "-i a b d"; expect_file d/a old; expect_file d/b new
  ;;
force)
  # The read-only target refuses the first copy; -f deletes it and copies again.
  printf 'new\n' >a; printf 'old\n' >b; chmod 444 b
  run_cp -f a b
  expect_rc 0 "-f a b"; expect_err ''; expect_file b new
  # A copy that fails again after the delete stays a failure.
  mkdir dir
  run_cp -f a dir/
  expect_rc 0 "-f a dir/"; expect_file dir/a new
  run_cp -f a nodir/x
  expect_rc 1 "-f a nodir/x"; expect_err_has 'cp: Error copying file a to nodir/x: '
  ;;
check_option)
  printf 'payload\n' >a
  run_cp -c a new/deeper/x
  expect_rc 0 "-c a new/deeper/x"; expect_file new/deeper/x payload
  printf 'block' >file
  run_cp -c a file/x
  expect_rc 2 "-c a file/x"; expect_err_has 'cp: cannot create parent directory for target "file/x": '
  ;;
check_space)
  # A sparse source far larger than any free space: -c asks, "y" asks again, anything else stops
  # the whole run at once (status 2, later sources not copied).
  truncate -s 15T huge || { echo "no sparse file here"; exit 0; }
  printf 'a' >a; mkdir d
  CP_INPUT=$'y\nq\n' run_cp -c huge a d
  expect_rc 2 "-c huge a d"
  q='huge too big for device, type "y" when disk changed'$'\n''anything else to quit:'
  expect_err "$q$q"
  [[ ! -e d/a ]] || fail "a copied after the run was stopped"
  [[ ! -e d/huge ]] || fail "huge copied"
  ;;
several_fail)
  printf 'a' >a; printf 'b' >b; mkdir d; mkdir d/b
  run_cp a b d
  expect_rc 1 "a b d with d/b a directory"; expect_file d/a a
  expect_err_has 'cp: Error copying file b to d/b: '
  ;;
wildcards)
  mkdir src d e; printf '1' >src/one.txt; printf '2' >src/two.txt; printf '3' >src/three.dat
  run_cp 'src/*.txt' d
  expect_rc 0 "src/*.txt d"; expect_file d/one.txt 1; expect_file d/two.txt 2
  [[ ! -e d/three.dat ]] || fail "the pattern took three.dat"
  run_cp -v "src/t*" e
  [[ $out == $'src/three.dat -> e/three.dat\nsrc/two.txt -> e/two.txt' ]] || fail "sorted expansion [$out]"
  run_cp "'src/*.txt'" d
  expect_rc 1 "quoted pattern"; expect_err_has 'cp: src/*.txt: '
  # Names match without case unless DUALCASE is set in the environment.
  mkdir f g
  run_cp 'src/*.TXT' f
  expect_rc 0 "src/*.TXT f"; expect_file f/one.txt 1
  DUALCASE=1 run_cp 'src/*.TXT' g
  expect_rc 1 "DUALCASE=1 src/*.TXT g"; [[ ! -e g/one.txt ]] || fail "DUALCASE ignored"
  run_cp 'src/*.zz' d
  expect_rc 1 "pattern without match"; expect_err_has 'cp: src/*.zz: '
  ;;
catalogue)
  printf 'x' >a; printf 'y' >b
  /usr/bin/python3 - <<'PY'
import struct
texts = {242: b'Ziel "%s" muss ein Verzeichnis sein', 262: b'Aufruf: %s [-%s] quelle ziel\n',
         2979: b'%s %s %s'}
body = bytearray(b'<gencat>\0')
offsets = {}
for n, t in sorted(texts.items()):
    offsets[n] = len(body); body += t + b'\0'
index = len(body)
for n in sorted(texts): body += struct.pack('<II', n, offsets[n])
table = len(body)
body += struct.pack('<II', 1, index)
body += struct.pack('<II', 0, table)
open('de.cat', 'wb').write(body)
PY
  NLSPATH="$work/%l.cat" LANG=de_DE run_cp a b/
  expect_rc 1 "translated a b/"; expect_err 'cp: Ziel "b" muss ein Verzeichnis sein'
  NLSPATH="$work/%l.cat" LANG=de_DE run_cp a
  expect_err 'Aufruf: cp [-cfimprRv] quelle ziel'
  # A catalogue text that asks for other arguments than the default is not used.
  NLSPATH="$work/%l.cat" LANG=de_DE run_cp a b missing
  expect_err 'cp: target "missing" must exist'$'\n''Aufruf: cp [-cfimprRv] quelle ziel'
  NLSPATH="$work/%l.cat" LANG=fr_FR run_cp a b/
  expect_err 'cp: target "b" must be a directory'
  ;;
non_ascii)
  # Names typed as the listing shows them are found; é is held by both code pages of the C.UTF-8
  # locale (ANSI 1252, OEM 437), ø only by the ANSI one.
  printf 'cafe' >'Café.txt'; mkdir d
  run_cp 'Café.txt' d
  expect_rc 0 "Café.txt d"; expect_err ""; expect_file 'd/Café.txt' cafe
  mkdir -p tree/sub; printf 'e' >'tree/é.txt'; printf 'p' >'tree/plain.txt'; printf 's' >'tree/sub/ésub.txt'
  mkdir w
  run_cp 'tree/*.txt' w
  expect_rc 0 "tree/*.txt w"; expect_file 'w/é.txt' e; expect_file w/plain.txt p
  run_cp -r tree r
  expect_rc 0 "-r tree r"; diff -r tree r >/dev/null || fail "r is not a copy of tree"
  # A name the file calls cannot spell is reported and counted, and never lands on another name:
  # with the best-fit conversion "nø.txt" became "no.txt" and was copied over it.
  mkdir t; printf 'oslash' >'t/nø.txt'; printf 'plain' >t/no.txt; printf 'euro' >'t/€.txt'
  mkdir 't/dø'; printf 'deep' >'t/dø/f'
  run_cp -r t tc
  expect_rc 1 "-r t tc"
  expect_err_has 'stat error for "t/n?.txt"'; expect_err_has 'stat error for "t/?.txt"'
  expect_err_has 'stat error for "t/d?"'
  expect_file tc/no.txt plain
  [[ $(ls tc | wc -l) == 1 ]] || fail "tc holds [$(ls tc | tr '\n' ' ')], expected no.txt alone"
  mkdir tw
  run_cp 't/*.txt' tw
  expect_rc 1 "t/*.txt tw"; expect_err_has 't/n?.txt'; expect_err_has 't/?.txt'
  expect_file tw/no.txt plain
  [[ $(ls tw | wc -l) == 1 ]] || fail "tw holds [$(ls tw | tr '\n' ' ')], expected no.txt alone"
  # Typed on the command line, such a name fails the same way and copies nothing.
  mkdir te
  run_cp 't/€.txt' te
  expect_rc 1 "t/€.txt te"; [[ -z $(ls te) ]] || fail "te holds [$(ls te)]"
  run_cp 't/nø.txt' te
  expect_rc 1 "t/nø.txt te"; [[ -z $(ls te) ]] || fail "te holds [$(ls te)]"
  ;;
non_ascii_850)
  # Under a locale whose OEM code page is 850, ø is held too and copied every way. glibc must know
  # the locale for wine to take it, so it is compiled once into the test root.
  locales=$root/locales
  (
    flock 9
    mkdir -p "$locales"
    [[ -d $locales/en_GB.UTF-8 ]] || localedef -i en_GB -f UTF-8 "$locales/en_GB.UTF-8" 9>&- >/dev/null 2>&1
  ) 9>"$root/locales.lock"
  [[ -d $locales/en_GB.UTF-8 ]] || { echo "FAIL [$case_name]: localedef could not make en_GB.UTF-8" >&2; exit 1; }
  export LOCPATH=$locales LANG=en_GB.UTF-8 LC_ALL=en_GB.UTF-8
  mkdir -p t d w; printf 'oslash' >'t/nø.txt'; printf 'plain' >t/no.txt; mkdir 't/dø'; printf 'deep' >'t/dø/f'
  run_cp 't/nø.txt' d
  expect_rc 0 "t/nø.txt d"; expect_file 'd/nø.txt' oslash
  run_cp 't/n*.txt' w
  expect_rc 0 "t/n*.txt w"; expect_file 'w/nø.txt' oslash; expect_file w/no.txt plain
  run_cp -r t r
  expect_rc 0 "-r t r"; diff -r t r >/dev/null || fail "r is not a copy of t"
  ;;
dot_wildcard)
  # ".*" takes dot-names but never "." or "..": nothing is written outside the target.
  mkdir -p a/src b/o; printf 'NEW' >a/atop; printf 'PRECIOUS' >b/atop; printf 'h' >a/src/.hidden
  printf 'v' >a/src/visible
  run_cp -r 'a/src/.*' b/o
  expect_rc 0 "-r a/src/.* b/o"
  expect_file b/atop PRECIOUS; expect_file b/o/.hidden h
  [[ ! -e b/o/visible && ! -e b/o/src && ! -e b/o/atop ]] || fail "b/o holds [$(ls -A b/o | tr '\n' ' ')]"
  # A ".." typed as it is still names the parent.
  mkdir -p c/d; printf 'up' >c/f
  run_cp c/d/../f c/d
  expect_rc 0 "c/d/../f c/d"; expect_file c/d/f up
  ;;
old_target_kept)
  # -c answered "no" leaves the existing target as it was (it used to be deleted first).
  printf 'old target\n' >tgt
  if truncate -s 15T huge 2>/dev/null; then
    CP_INPUT=$'n\n' run_cp -c huge tgt
    expect_rc 2 "-c huge tgt (n)"; expect_file tgt 'old target'
  fi
  # A copy that fails part-way (a file size limit; the signal ignored so the write fails) leaves
  # the old target byte for byte and no temporary file beside it.
  head -c 3000000 /dev/urandom >big
  cp tgt tgt.before
  (trap '' XFSZ; ulimit -f 1000; run_cp big tgt; echo "$rc" >rc.txt; printf '%s' "$err" >err.txt)
  rc=$(cat rc.txt); err=$(cat err.txt); rm -f rc.txt err.txt
  expect_rc 1 "big tgt under a size limit"; expect_err_has 'cp: Error copying file big to tgt: '
  cmp -s tgt tgt.before || fail "the old target changed"
  leftovers=$(ls | grep -ivE '^(tgt|tgt.before|big|huge)$')
  [[ -z $leftovers ]] || fail "left behind: $leftovers"
  # A read-only target (the attribute as wine keeps it) is replaced under -f.
  printf 'new\n' >src; printf 'locked\n' >ro; chmod 444 ro
  /usr/bin/python3 -c 'import os, sys; os.setxattr(sys.argv[1], "user.DOSATTRIB", b"0x21")' ro
  run_cp -f src ro
  expect_rc 0 "-f src ro"; expect_file ro new
  ;;
no_wine_noise)
  # Copying onto existing files asks no drive root for its label, so wine has nothing to warn about.
  printf 'a' >a; printf 'b' >b; mkdir -p d/s; printf 'x' >d/s/x
  printf '' | timeout 60 "$wine_run" "$cp_exe" a b >/dev/null 2>raw_err.txt
  [[ ! -s raw_err.txt ]] || fail "standard error of cp a b: $(cat raw_err.txt)"
  printf '' | timeout 60 "$wine_run" "$cp_exe" -r d e >/dev/null 2>raw_err.txt
  printf '' | timeout 60 "$wine_run" "$cp_exe" -r d e >/dev/null 2>>raw_err.txt
  [[ ! -s raw_err.txt ]] || fail "standard error of cp -r d e: $(cat raw_err.txt)"
  printf '' | timeout 60 "$wine_run" "$cp_exe" -c a b >/dev/null 2>raw_err.txt
  [[ ! -s raw_err.txt ]] || fail "standard error of cp -c a b: $(cat raw_err.txt)"
  expect_file b a; expect_file e/d/s/x x
  ;;
unreadable_directory)
  # A directory that cannot be listed gives message 248 and status 1, never an empty copy.
  prepare_user
  mkdir -p "$area/tl/locked" "$area/tl/open"
  printf 'secret' >"$area/tl/locked/f"; printf 'ok' >"$area/tl/open/g"
  chown -R "$user" "$area"; chmod 000 "$area/tl/locked"
  run_cp_as_user -r tl tlc
  expect_rc 1 "-r tl tlc as $user"
  expect_err_has 'cp: unreadable directory "tl/locked"'
  [[ $(cat "$area/tlc/open/g" 2>/dev/null) == ok ]] || fail "the readable part was not copied"
  chmod 700 "$area/tl/locked"; rm -rf "$area"
  ;;
read_only_target)
  # As root, whom the file system lets write anything, the read-only attribute still refuses.
  printf 'new\n' >src; printf 'locked\n' >ro; chmod 444 ro
  before=$(stat -c '%i %a %Y %s' ro)
  run_cp src ro
  expect_rc 1 "src ro (read-only, as root)"; expect_err 'cp: Error copying file src to ro: Access denied.'
  expect_file ro locked; [[ $(stat -c '%i %a %Y %s' ro) == "$before" ]] || fail "ro was touched"
  run_cp -f src ro
  expect_rc 0 "-f src ro (as root)"; expect_err ''; expect_file ro new
  # As an ordinary user, next to GNU cp and wine's own copy, which refuse as well.
  prepare_user
  user_file src 'new'; user_file ro 'locked'; chmod 444 "$area/ro"
  user_file gnu 'locked'; chmod 444 "$area/gnu"; user_file wine_copy 'locked'; chmod 444 "$area/wine_copy"
  (cd "$area" && as_user cp src gnu 2>/dev/null) && fail "GNU cp replaced a read-only file"
  (cd "$area" && as_user timeout 60 wine cmd /c copy src wine_copy </dev/null >/dev/null 2>&1)
  [[ $(cat "$area/gnu") == locked && $(cat "$area/wine_copy") == locked ]] || fail "a peer replaced its read-only target"
  before=$(stat -c '%i %a %Y %s' "$area/ro")
  run_cp_as_user src ro
  expect_rc 1 "src ro as $user"; expect_err 'cp: Error copying file src to ro: Access denied.'
  expect_file "$area/ro" locked; [[ $(stat -c '%i %a %Y %s' "$area/ro") == "$before" ]] || fail "ro was touched"
  # A file the user may not write, without the read-only attribute (root's, mode 644), in a folder
  # the user may write: neither a new name beside it nor a rename replaces it.
  printf 'roots\n' >"$area/theirs"; chmod 644 "$area/theirs"
  run_cp_as_user src theirs
  expect_rc 1 "src theirs as $user"; expect_err 'cp: Error copying file src to theirs: Access denied.'
  expect_file "$area/theirs" roots
  [[ -z $(ls "$area" | grep -i '\.tmp$') ]] || fail "left behind: $(ls "$area")"
  # -f deletes and copies again, as GNU cp -f does.
  run_cp_as_user -f src ro
  expect_rc 0 "-f src ro as $user"; expect_err ''
  (cd "$area" && as_user cp -f src gnu) || fail "GNU cp -f failed"
  cmp -s "$area/ro" "$area/gnu" || fail "-f result differs from GNU cp's"
  rm -rf "$area"
  ;;
read_only_folder)
  # A writable file in a folder the user may not write: updated in place, as GNU cp and wine's copy
  # do; a new name in that folder is refused.
  prepare_user
  mkdir -p "$area/closed"; user_file src 'new contents'
  for name in t gnu wine_copy; do user_file "closed/$name" 'old'; done
  chown "$user" "$area/closed"; chmod 555 "$area/closed"
  inode=$(stat -c %i "$area/closed/t")
  run_cp_as_user src closed/t
  expect_rc 0 "src closed/t as $user"; expect_err ''
  expect_file "$area/closed/t" 'new contents'
  [[ $(stat -c %i "$area/closed/t") == "$inode" ]] || fail "closed/t was replaced, not updated"
  (cd "$area" && as_user cp src closed/gnu) || fail "GNU cp failed"
  (cd "$area" && as_user timeout 60 wine cmd /c copy src 'closed\wine_copy' </dev/null >/dev/null 2>&1)
  cmp -s "$area/closed/t" "$area/closed/gnu" || fail "differs from GNU cp's copy"
  cmp -s "$area/closed/t" "$area/closed/wine_copy" || fail "differs from wine copy's"
  # -m keeps the source's time on a copy updated in place too.
  touch -d '2003-04-05 06:07:08' "$area/src"
  run_cp_as_user -m src closed/t
  expect_rc 0 "-m src closed/t as $user"
  src_time=$(stat -c %Y "$area/src"); t_time=$(stat -c %Y "$area/closed/t")
  (( t_time == src_time || t_time == src_time - 1 )) || fail "-m time $t_time, source $src_time"
  run_cp_as_user src closed/new
  expect_rc 1 "src closed/new as $user"; expect_err 'cp: Error copying file src to closed/new: Access denied.'
  [[ $(ls "$area/closed" | tr '\n' ' ') == 'gnu t wine_copy ' ]] || fail "closed holds [$(ls "$area/closed")]"
  chmod 755 "$area/closed"; rm -rf "$area"
  ;;
link_targets)
  # A symbolic link as target: the link stays and the file it names is updated; a hard-linked target
  # keeps its link count. GNU cp does the same on a twin set of files.
  printf 'new contents\n' >src
  for side in w g; do
    mkdir "$side"; printf 'old\n' >"$side/f"; ln -s f "$side/sl"; printf 'old\n' >"$side/h"; ln "$side/h" "$side/h2"
  done
  inode=$(stat -c %i w/h)
  run_cp src w/sl
  expect_rc 0 "src w/sl"; expect_err ''
  run_cp src w/h2
  expect_rc 0 "src w/h2"; expect_err ''
  cp src g/sl; cp src g/h2
  [[ -L w/sl && $(readlink w/sl) == f ]] || fail "w/sl is no longer the link to f"
  expect_file w/f 'new contents'; expect_file w/h 'new contents'
  [[ $(stat -c %h w/h) == 2 && $(stat -c %i w/h) == "$inode" ]] || fail "w/h lost its sharing ($(stat -c '%h %i' w/h))"
  diff -r w g >/dev/null || fail "differs from GNU cp: $(diff -r w g)"
  # A link into another folder is written through as well.
  mkdir other; printf 'far\n' >other/far; ln -s ../other/far w/far
  run_cp src w/far
  expect_rc 0 "src w/far"; [[ -L w/far ]] || fail "w/far replaced"; expect_file other/far 'new contents'
  # A plain target is still replaced whole (a new file), and no temporary name stays behind.
  printf 'old\n' >plain; inode=$(stat -c %i plain)
  run_cp src plain
  expect_rc 0 "src plain"; expect_file plain 'new contents'
  [[ $(stat -c %i plain) != "$inode" ]] || fail "plain was rewritten in place"
  [[ -z $(find . -iname 'cp*.tmp') ]] || fail "left behind: $(find . -iname 'cp*.tmp')"
  ;;
interrupted)
  # SIGINT (Ctrl-C to a program under wine) in the middle of a large copy: the half copy goes, the
  # old target stays whole, and the status says the run was stopped (258, seen as 2).
  truncate -s 8G huge
  printf 'old target\n' >tgt; cp tgt tgt.before
  interrupt_when() {  # <file name pattern> cp arguments...
    local pattern=$1; shift
    timeout 120 "$wine_run" "$cp_exe" "$@" </dev/null >out.raw 2>err.raw &
    local pid=$! waited=0
    until [[ -n $(find . -maxdepth 1 -iname "$pattern" -size +1M) ]] || (( waited > 1200 )); do
      sleep 0.05; waited=$((waited + 1))
    done
    (( waited <= 1200 )) || fail "no copy under way ($pattern)"
    kill -INT "$pid"
    wait "$pid"; rc=$?
    err=$(tr -d '\r' <err.raw)
  }
  interrupt_when 'cp*.tmp' huge tgt
  expect_rc 2 "huge tgt, interrupted"
  cmp -s tgt tgt.before || fail "the old target changed"
  [[ -z $(find . -iname 'cp*.tmp') ]] || fail "left behind: $(find . -iname 'cp*.tmp')"
  interrupt_when fresh huge fresh
  expect_rc 2 "huge fresh, interrupted"
  [[ ! -e fresh ]] || fail "a half copy of $(stat -c %s fresh) bytes stayed as fresh"
  # Killed outright, no handler runs at all; the half copy still goes with its last handle.
  # (wine-run.sh ends in exec, so the job's process is cp's own; timeout would not pass KILL on.)
  "$wine_run" "$cp_exe" huge tgt </dev/null >/dev/null 2>&1 &
  pid=$! waited=0
  until [[ -n $(find . -maxdepth 1 -iname 'cp*.tmp' -size +1M) ]] || (( waited > 1200 )); do sleep 0.05; waited=$((waited + 1)); done
  kill -KILL "$pid"; wait "$pid" 2>/dev/null
  # The server removes the file once it sees the process gone.
  for waited in $(seq 100); do [[ -z $(find . -iname 'cp*.tmp') ]] && break; sleep 0.1; done
  cmp -s tgt tgt.before || fail "the old target changed (killed)"
  [[ -z $(find . -iname 'cp*.tmp') ]] || fail "left behind when killed: $(find . -iname 'cp*.tmp')"
  rm -f huge
  ;;
cycles)
  # Links to ".", ".." and further up: the walk ends, names each cycle, copies the rest, status 1.
  # rsync (which leaves links out) copies the same real contents.
  mkdir -p t/d/sub t/e; printf 'f' >t/d/f; printf 'g' >t/d/sub/g; printf 'h' >t/e/h
  ln -s . t/d/self; ln -s .. t/d/up; ln -s ../.. t/d/sub/upup
  run_cp -r t u
  expect_rc 1 "-r t u (cycles)"
  expect_err_has 'cp: directory "t/d/self" leads back to "t/d" (a cycle, not copied again)'
  expect_err_has 'cp: directory "t/d/up" leads back to "t" (a cycle, not copied again)'
  expect_err_has 'cp: directory "t/d/sub/upup" leads back to "t" (a cycle, not copied again)'
  [[ $(grep -c . <<<"$err") == 3 ]] || fail "messages: [$err]"
  rsync -r t/ r/ >/dev/null 2>&1
  diff -r u r >/dev/null || fail "differs from rsync's copy: $(diff -r u r)"
  # A link to a folder elsewhere is no cycle: its contents are copied.
  mkdir -p s/in elsewhere; printf 'x' >elsewhere/x; ln -s ../../elsewhere s/in/out
  run_cp -r s v
  expect_rc 0 "-r s v"; expect_file v/in/out/x x
  ;;
folded_names)
  # Names the file system folds into one never overwrite what this run wrote: message, status 1,
  # the first copy kept.
  printf 'upper' >Case; printf 'lower' >case; mkdir d
  run_cp Case case d
  expect_rc 1 "Case case d"; expect_err 'cp: Error copying file case to d/case: File already exists.'
  [[ $(ls d) == Case ]] || fail "d holds [$(ls d)]"; expect_file d/Case upper
  # Two sources with one base name; GNU cp keeps the first as well.
  mkdir a b g w; printf 'A' >a/n; printf 'B' >b/n
  run_cp a/n b/n w
  expect_rc 1 "a/n b/n w"; expect_err 'cp: Error copying file b/n to w/n: File already exists.'
  cp a/n b/n g 2>/dev/null && fail "GNU cp overwrote its own copy"
  diff -r w g >/dev/null || fail "differs from GNU cp: $(diff -r w g)"
  # In a tree: x, "x." and "x " are one name to the file calls, Case and case another.
  mkdir t; printf 'x' >t/x; printf 'dot' >'t/x.'; printf 'blank' >'t/x '; printf 'upper' >t/Case; printf 'lower' >t/case
  run_cp -r t u
  expect_rc 1 "-r t u (folded names)"
  [[ $(grep -c 'File already exists.' <<<"$err") == 3 ]] || fail "messages: [$err]"
  [[ $(ls u | wc -l) == 2 ]] || fail "u holds [$(ls u | tr '\n' ' ')]"
  kept=$(ls u | grep -i '^case$')
  cmp -s "u/$kept" "t/$kept" || fail "u/$kept is not the copy of t/$kept"
  # Copying again onto an earlier run's files is no fold: a new run may replace them.
  printf 'again' >a/n
  run_cp a/n w
  expect_rc 0 "a/n w (second run)"; expect_file w/n again
  ;;
dangling)
  # A link whose file is gone, named as a source or as the target: reported by name with the cause.
  ln -s nowhere dl; printf 'ok' >good; mkdir d
  run_cp dl good d
  expect_rc 1 "dl good d"; expect_err 'cp: dl: link to a file that does not exist'
  expect_file d/good ok; [[ ! -e d/dl ]] || fail "d/dl made"
  run_cp good dl
  expect_rc 1 "good dl"; expect_err 'cp: Error copying file good to dl: link to a file that does not exist'
  [[ -L dl && ! -e nowhere ]] || fail "the dangling target changed"
  # GNU cp refuses both as well.
  cp dl d/ 2>/dev/null && fail "GNU cp copied a dangling link's file"
  cp good dl 2>/dev/null && fail "GNU cp wrote through a dangling link"
  ;;
read_only_link)
  # A link whose file refuses the copy: without -f the copy is refused and both stay; -f replaces
  # the link itself by a whole copy and keeps the file it named, as GNU cp -f does for a user who
  # may not write that file. The file refuses by its mode or by the read-only attribute, set with
  # wine's attrib.
  printf 'NEW\n' >src
  for how in mode attribute; do
    mkdir "$how"; printf 'PRECIOUS\n' >"$how/file"; ln -s file "$how/lnk"
    if [[ $how == mode ]]; then
      chmod 444 "$how/file"
    else
      "$wine_run" cmd /c attrib +r "$how\\file" </dev/null >/dev/null 2>&1
    fi
    before=$(stat -c '%i %a %Y %s' "$how/file")
    run_cp src "$how/lnk"
    expect_rc 1 "src $how/lnk"; expect_err "cp: Error copying file src to $how/lnk: Access denied."
    [[ -L $how/lnk && $(readlink "$how/lnk") == file ]] || fail "$how/lnk changed without -f"
    run_cp -f src "$how/lnk"
    expect_rc 0 "-f src $how/lnk"; expect_err ''
    [[ -f $how/lnk && ! -L $how/lnk ]] || fail "$how/lnk is still a link ($(stat -c %F "$how/lnk" 2>&1))"
    cmp -s src "$how/lnk" || fail "$how/lnk is not a copy of src"
    expect_file "$how/file" PRECIOUS
    [[ $(stat -c '%i %a %Y %s' "$how/file") == "$before" ]] || fail "$how/file was touched"
    [[ -z $(find "$how" -iname 'cp*.tmp') ]] || fail "left behind: $(find "$how" -iname 'cp*.tmp')"
  done
  # As an ordinary user, beside GNU cp -f on twins: a file of the user's own, read-only by mode and
  # by attribute, and root's file that the user may not write.
  prepare_user
  user_file src 'NEW'
  for side in w g; do
    user_file "own_mode_$side" PRECIOUS; chmod 444 "$area/own_mode_$side"
    user_file "own_attr_$side" PRECIOUS
    (cd "$area" && as_user timeout 60 wine cmd /c attrib +r "own_attr_$side" </dev/null >/dev/null 2>&1)
    printf 'PRECIOUS' >"$area/theirs_$side"; chmod 644 "$area/theirs_$side"
    for file in own_mode own_attr theirs; do
      (cd "$area" && as_user ln -s "${file}_$side" "lnk_${file}_$side")
    done
  done
  for file in own_mode own_attr theirs; do
    run_cp_as_user src "lnk_${file}_w"
    expect_rc 1 "src lnk_${file}_w as $user"; expect_err "cp: Error copying file src to lnk_${file}_w: Access denied."
    run_cp_as_user -f src "lnk_${file}_w"
    expect_rc 0 "-f src lnk_${file}_w as $user"; expect_err ''
    (cd "$area" && as_user cp -f src "lnk_${file}_g") || fail "GNU cp -f src lnk_${file}_g failed"
    for side in w g; do
      [[ -f $area/lnk_${file}_$side && ! -L $area/lnk_${file}_$side ]] || fail "lnk_${file}_$side is still a link"
      cmp -s "$area/src" "$area/lnk_${file}_$side" || fail "lnk_${file}_$side is not a copy of src"
      [[ $(cat "$area/${file}_$side") == PRECIOUS ]] || fail "${file}_$side lost its contents"
    done
  done
  [[ -z $(ls "$area" | grep -i '\.tmp$') ]] || fail "left behind: $(ls "$area")"
  # A link in a folder that takes no new file: -f cannot replace it and says so; the link and its
  # file stay, as GNU cp -f leaves its twin.
  mkdir "$area/closed"; chown "$user" "$area/closed"; user_file closed_file PRECIOUS; chmod 444 "$area/closed_file"
  (cd "$area" && as_user ln -s ../closed_file closed/lnk && as_user ln -s ../closed_file closed/gnu)
  chmod 555 "$area/closed"
  run_cp_as_user -f src closed/lnk
  expect_rc 1 "-f src closed/lnk as $user"; expect_err 'cp: Error copying file src to closed/lnk: Access denied.'
  (cd "$area" && as_user cp -f src closed/gnu 2>/dev/null) && fail "GNU cp -f replaced closed/gnu"
  [[ -L $area/closed/lnk && -L $area/closed/gnu ]] || fail "a link in closed went"
  [[ $(cat "$area/closed_file") == PRECIOUS ]] || fail "closed_file lost its contents"
  chmod 755 "$area/closed"; rm -rf "$area"
  ;;
device_names)
  # Names that the file calls would take for devices are only names inside a tree: NUL, nul,
  # NUL.txt, CON ... are copied as the files and folders they are, as GNU cp copies them. NUL and nul, which
  # the calls fold into one name, keep the first copy and report the second, as other folded names do.
  names=(NUL NUL.txt 'NUL ' nul.c CON con.txt AUX aux.c PRN COM1 LPT9 plain NUL.d/x NUL.d/CON/NUL com2/z)
  mkdir -p src/NUL.d/CON src/com2 e
  for name in "${names[@]}"; do printf 'first %s\n' "$name" >"src/$name"; done
  touch -d '2001-02-03 04:05:06' src/NUL.d
  run_cp -rp src dst
  expect_rc 0 "-rp src dst"; expect_err ''
  cp -r src gnu
  diff -r dst gnu >/dev/null || fail "differs from GNU cp: $(diff -r dst gnu 2>&1)"
  src_time=$(stat -c %Y src/NUL.d); dst_time=$(stat -c %Y dst/NUL.d)
  (( dst_time == src_time || dst_time == src_time - 1 )) || fail "-p time of dst/NUL.d $dst_time, source $src_time"
  # Onto the copies of an earlier run: each replaced, as a file (the device would swallow it); a
  # read-only one is refused, and replaced under -f.
  run_cp -r src e
  for name in "${names[@]}"; do printf 'second %s\n' "$name" >"src/$name"; done
  chmod 444 e/src/NUL.txt 'e/src/NUL '
  run_cp -rv src e
  expect_rc 1 "-rv src e (again)"
  expect_err_has 'cp: Error copying file src/NUL.txt to e/src/NUL.txt: Access denied.'
  expect_err_has 'cp: Error copying file src/NUL  to e/src/NUL : Access denied.'
  [[ $(grep -c . <<<"$err") == 2 ]] || fail "messages: [$err]"
  [[ $out == *'src/NUL.txt -> e/src/NUL.txt'* ]] || fail "-v line of NUL.txt: [$out]"
  [[ $(cat e/src/NUL.txt) == 'first NUL.txt' && $(cat 'e/src/NUL ') == 'first NUL ' ]] || fail "a read-only target changed"
  run_cp -rf src e
  expect_rc 0 "-rf src e"; expect_err ''
  diff -r src e/src >/dev/null || fail "e/src is not a copy of src: $(diff -r src e/src 2>&1)"
  # NUL and nul side by side.
  mkdir fold; printf 'upper' >fold/NUL; printf 'lower' >fold/nul
  run_cp -r fold folded
  expect_rc 1 "-r fold folded"; expect_err_has 'File already exists.'
  [[ $(ls folded | wc -l) == 1 ]] || fail "folded holds [$(ls folded | tr '\n' ' ')]"
  kept=$(ls folded)
  cmp -s "folded/$kept" "fold/$kept" || fail "folded/$kept is not the copy of fold/$kept"
  ;;
killed)
  # SIGTERM, SIGHUP and SIGKILL in the middle of a large copy (no Win32 code sees any of them under
  # wine): no file is left under a new target's name, an old target stays whole, and the status is
  # the signal's. The server removes what the process still had marked for deletion once it sees the
  # process gone, a few milliseconds later, so the names are looked at until then.
  truncate -s 8G huge
  printf 'old target\n' >tgt; cp tgt tgt.before
  mkdir tree; ln huge tree/huge
  gone_soon() { local waited; for waited in $(seq 100); do [[ ! -e $1 ]] && return 0; sleep 0.05; done; return 1; }
  kill_when() {  # <signal> <file name pattern> cp arguments...
    local signal=$1 pattern=$2; shift 2
    "$wine_run" "$cp_exe" "$@" </dev/null >/dev/null 2>&1 &
    local pid=$! waited=0
    until [[ -n $(find . -iwholename "$pattern" -size +1M) ]] || (( waited > 1200 )); do
      sleep 0.05; waited=$((waited + 1))
    done
    (( waited <= 1200 )) || fail "no copy under way ($pattern)"
    kill "-$signal" "$pid"
    wait "$pid" 2>/dev/null; rc=$? err=''
  }
  declare -A expected_status=([TERM]=143 [HUP]=129 [KILL]=137)
  for signal in TERM HUP KILL; do
    kill_when "$signal" ./fresh huge fresh
    expect_rc "${expected_status[$signal]}" "huge fresh, SIG$signal"
    gone_soon fresh || fail "a half copy of $(stat -c %s fresh) bytes stayed as fresh after SIG$signal"
    kill_when "$signal" './cp*.tmp' huge tgt
    expect_rc "${expected_status[$signal]}" "huge tgt, SIG$signal"
    cmp -s tgt tgt.before || fail "the old target changed (SIG$signal)"
    for waited in $(seq 100); do [[ -z $(find . -iname 'cp*.tmp') ]] && break; sleep 0.05; done
    [[ -z $(find . -iname 'cp*.tmp') ]] || fail "left behind after SIG$signal: $(find . -iname 'cp*.tmp')"
    # A file of a tree copied into a new folder.
    rm -rf copy
    kill_when "$signal" ./copy/huge -r tree copy
    expect_rc "${expected_status[$signal]}" "-r tree copy, SIG$signal"
    gone_soon copy/huge || fail "a half copy of $(stat -c %s copy/huge) bytes stayed as copy/huge after SIG$signal"
  done
  rm -f huge tree/huge
  ;;
*)
  fail "unknown case"
  ;;
esac
(( failures == 0 )) && echo "cp $case_name ok"
exit $(( failures > 0 ))
