#!/usr/bin/env bash
# Release day: INSTALLATIONS runs of the transfer engine start at once against
# vsftpd on 127.0.0.1 that takes at most MAX_CLIENTS sessions, each limited to
# RATE bytes a second; the product is 17 files of SIZE bytes in all. Prints how
# many runs finished, the longest run, and the attempts that vsftpd refused
# ("too many sessions") per installation and second of waiting.
#   bench/crowd.sh [INSTALLATIONS] [MAX_CLIENTS] [RATE] [SIZE]   (default 24 8 1000000 7000000; needs root)
set -euo pipefail
. "$(dirname "$0")/../scripts/lib/common.sh"
. "$(dirname "$0")/vsftpd.sh"

installations=${1:-24}
max_clients=${2:-8}
rate=${3:-1000000}
size=${4:-7000000}
[ "$(id -u)" -eq 0 ] || { echo "vsftpd's anonymous server needs root" >&2; exit 1; }
ensure_packages "${build_packages[@]}" vsftpd
build_tree "$root/build-bench" -DVYKINST_BENCH=ON -DVYKINST_TESTS=OFF
bench="$root/build-bench/bench/transfer_bench"

work=$(mktemp -d /tmp/vykcrowd-XXXXXX)
export XDG_STATE_HOME="$work/state"
vsftpd_pid=""
cleanup() {
  [ -n "$vsftpd_pid" ] && kill "$vsftpd_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"

/usr/bin/python3 "$root/scripts/lib/make_product.py" "$work/served" --size "$size" > /dev/null
chmod 755 "$work/served"; chmod 644 "$work/served"/*
start_vsftpd "$work/served" "max_clients=$max_clients" max_per_ip=0 "anon_max_rate=$rate"

echo "A crowd: $installations installations at once (4 connections each), vsftpd max_clients=$max_clients," \
  "anon_max_rate=$rate B/s, 17 files of $(du -sb "$work/served" | cut -f1) bytes"
pids=()
for i in $(seq "$installations"); do
  mkdir "$work/t$i"
  "$bench" "127.0.0.1:$port" anonymous guest@example.invalid "$work/t$i" > "$work/out$i" 2> "$work/err$i" &
  pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=$((failed + 1)); done

refused=$(grep -c 'too many sessions' "$work/vsftpd.log" || true)
cat "$work"/out* | awk -v n="$installations" -v refused="$refused" -v failed="$failed" '
  {
    for (i = 1; i <= NF; i++) { split($i, kv, "="); v[kv[1]] = kv[2] }
    if (v["ok"] == 1) ok++
    if (v["seconds"] > longest) longest = v["seconds"]
    total += v["seconds"]; waited += v["waited_ms"] / 1000; waits += v["busy_waits"]
    if (v["waited_ms"] / 1000 > longestWait) longestWait = v["waited_ms"] / 1000
  }
  END {
    printf "finished: %d of %d (%d failed)\n", ok, n, failed
    printf "longest run: %.1f s, mean run: %.1f s, longest wait for the server: %.1f s\n", longest, total / n, longestWait
    printf "refused attempts: %d in all, %.2f per installation\n", refused, refused / n
    printf "refused attempts per installation per second: %.2f while waiting, %.2f over the whole run\n",
      (waited > 0 ? refused / waited : 0), refused / total
  }'
