#!/usr/bin/env bash
# scripts/demo as a new user meets it, with the programs of this build:
# without the window it serves, installs into the folder given and stops;
# with the window it starts the installer in a fresh folder of its own, so
# that the folder proposed is that one, not the checkout.
set -euo pipefail
root=$1
programs=$2
work=$(mktemp -d)
demo_pid=""
cleanup() {
  if [ -n "$demo_pid" ]; then
    kill "$demo_pid" 2>/dev/null || true
    wait "$demo_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

mkdir -p "$work/home"
export HOME="$work/home" XDG_STATE_HOME="$work/home/state" VYKINST_DEMO_PROGRAMS="$programs"
unset XDG_RUNTIME_DIR

# 1. Without the window: the 17 files in the folder, the sample setup's mark
# there too, and nothing of the demo left behind.
mkdir -p "$work/tmp"
export TMPDIR="$work/tmp"
"$root/scripts/demo" --folder "$work/target" --no-shortcut --editor > "$work/out.txt" 2>&1 ||
  fail "scripts/demo --folder ended with $?: $(cat "$work/out.txt")"
grep -q "^Installed\.$" "$work/out.txt" || fail "not installed: $(cat "$work/out.txt")"
count=$(find "$work/target" -maxdepth 1 -type f ! -name 'webedit-setup-ran.txt' | wc -l)
[ "$count" -eq 17 ] || fail "$count files in the folder, not 17: $(ls "$work/target")"
for _ in $(seq 100); do [ -e "$work/target/webedit-setup-ran.txt" ] && break; sleep 0.05; done
[ -e "$work/target/webedit-setup-ran.txt" ] || fail "the sample setup's mark is not in the folder"
[ ! -e "$HOME/webedit-setup-ran.txt" ] || fail "the sample setup wrote into the home folder"
[ -z "$(ls -A "$work/tmp")" ] || fail "the demo left its temporary folder behind: $(ls -A "$work/tmp")"

# 1b. A newcomer's first command on a machine without a desktop folder ends
# well, says that the shortcut was left out, and --help answers on stdout.
rm -rf "$work/target"
"$root/scripts/demo" --folder "$work/target" > "$work/out.txt" 2>&1 ||
  fail "scripts/demo --folder without a desktop folder ended with $?: $(cat "$work/out.txt")"
grep -q "the demo leaves the shortcut out" "$work/out.txt" || fail "the missing shortcut is not said: $(cat "$work/out.txt")"
help=$("$root/scripts/demo" --help 2>/dev/null) || fail "scripts/demo --help ended with $?"
case "$help" in usage:*) ;; *) fail "scripts/demo --help says no usage on stdout: $help" ;; esac

# 2. The window: the installer runs in the fresh demo folder (whose earlier
# content is gone), and the server's password is on no command line.
mkdir -p "$work/demo-target"
touch "$work/demo-target/left-from-last-time"
QT_QPA_PLATFORM=offscreen VYKINST_DEMO_TARGET="$work/demo-target" "$root/scripts/demo" > "$work/window.txt" 2>&1 &
demo_pid=$!
window=""
for _ in $(seq 200); do
  for pid in $(pgrep -f "^$programs/vykInst\$" || true); do
    [ "$(readlink "/proc/$pid/cwd")" = "$work/demo-target" ] && window=$pid
  done
  [ -n "$window" ] && break
  sleep 0.05
done
[ -n "$window" ] || fail "no installer window started in $work/demo-target: $(cat "$work/window.txt")"
[ ! -e "$work/demo-target/left-from-last-time" ] || fail "the demo folder was not made anew"
# (Only the demo's own server: other tests run theirs meanwhile.)
server=$(pgrep -P "$demo_pid" -f ftpd.py || true)
[ -n "$server" ] || fail "the demo's server is not running beside its window"
for pid in $server; do
  if tr '\0' ' ' < "/proc/$pid/cmdline" | grep -q -- "--password"; then
    fail "the demo server's password is on its command line"
  fi
done
kill "$window"
wait "$demo_pid" || true
demo_pid=""
[ -z "$(ls -A "$work/tmp")" ] || fail "the window's demo left its temporary folder behind: $(ls -A "$work/tmp")"
echo "scripts/demo installs into its own folders"
