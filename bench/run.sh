#!/usr/bin/env bash
# Measures the run's transfer engine against the curl command line and lftp,
# all fetching the same 17 files from vsftpd on 127.0.0.1; the run with every
# file's digest pinned against curl followed by sha256sum; a second run of an
# unchanged product; and the time until the window is painted (on Xvfb).
# The tools take turns round by round, so the machine's noise falls on all alike.
# Then a far server: the fixture server answering 0, 50 and 150 ms late, with
# one connection and four, and a whole run through the window (click to the
# editor question), against curl and lftp's mirror with four.
#   bench/run.sh [TOTAL_BYTES] [REPETITIONS]      (default 300000000, 5; needs root for vsftpd)
#   LATENCY_ONLY=1 bench/run.sh                   only the far server (no root needed)
set -euo pipefail
. "$(dirname "$0")/../scripts/lib/common.sh"
. "$(dirname "$0")/vsftpd.sh"

total=${1:-300000000}
reps=${2:-5}
[ -n "${LATENCY_ONLY:-}" ] || [ "$(id -u)" -eq 0 ] || { echo "vsftpd's anonymous server needs root" >&2; exit 1; }
ensure_packages "${build_packages[@]}" vsftpd lftp curl time xvfb xauth
build_tree "$root/build-bench" -DVYKINST_BENCH=ON -DVYKINST_TESTS=OFF
bench="$root/build-bench/bench/transfer_bench"

# A far server: every reply of the fixture server leaves LATENCY ms late.
# 17 files of about 7 MB in all, REPETITIONS rounds (at least 3), the tools
# taking turns: vykInst with one connection and with four (the default),
# one curl with 17 URLs, and lftp's mirror with four connections.
far_server() {
  local product="$work/far" rounds=$(( reps < 3 ? 3 : reps ))
  /usr/bin/python3 "$root/scripts/lib/make_product.py" "$product" --size 7000000 | grep = > "$work/far-digests"
  local password=far-Pa55word
  start_xvfb
  echo
  echo "A far server: tests/fixtures/ftpd.py answering late, 17 files of $(du -sb "$product" | cut -f1) bytes, $rounds rounds, median s"
  echo "(window: the real window, from the click on \"Installation\" until the editor question shows)"
  printf '%-8s %12s %12s %8s %8s %8s %14s %14s\n' latency "vykInst x1" "vykInst x4" window curl lftp "x4 / lftp" \
    "window / lftp"
  for latency in 0 50 150; do
    local log="$work/far-$latency.log" out="$work/far-$latency.out"
    /usr/bin/python3 "$root/tests/fixtures/ftpd.py" --root "$product" --password "$password" --latency "$latency" \
      > "$out" 2> "$log" &
    far_pid=$!
    for _ in $(seq 50); do grep -q '^PORT ' "$out" 2>/dev/null && break; sleep 0.1; done
    local far_port; far_port=$(sed -n 's/^PORT //p' "$out")
    printf '[server]\nhost=127.0.0.1:%s\npassword=%s\n[sha256]\n' "$far_port" "$password" > "$work/far.ini"
    cat "$work/far-digests" >> "$work/far.ini"
    declare -A far=()
    for _ in $(seq "$rounds"); do
      fresh; far[one]+="$(timed "$bench" --connections 1 "127.0.0.1:$far_port" files "$password" "$work/t" | cut -d' ' -f1) "
      fresh; far[four]+="$(timed "$bench" --connections 4 "127.0.0.1:$far_port" files "$password" "$work/t" | cut -d' ' -f1) "
      fresh; far[window]+="$(DISPLAY=":$display" QT_QPA_PLATFORM=xcb VYKINST_CONFIG="$work/far.ini" \
        timeout 120 "$window_bench" run "$work/t/" 2>/dev/null | sed -n 's/^ms=\([0-9.]*\).*/\1/p' |
        awk '{printf "%.2f", $1 / 1000}') "
      local args=()
      for f in "${files[@]}"; do args+=(-o "$work/t/$f" "ftp://127.0.0.1:$far_port/$f"); done
      fresh; far[curl]+="$(timed curl -s --noproxy '*' --user "files:$password" "${args[@]}" | cut -d' ' -f1) "
      fresh; far[lftp]+="$(timed lftp -p "$far_port" -u "files,$password" \
        -e "set ftp:passive-mode on; set net:max-retries 1; mirror --parallel=4 / $work/t; quit" 127.0.0.1 | cut -d' ' -f1) "
    done
    kill "$far_pid" 2>/dev/null; wait "$far_pid" 2>/dev/null || true
    far_pid=""
    local one four window_s curl_s lftp_s
    one=$(echo "${far[one]}" | median); four=$(echo "${far[four]}" | median)
    window_s=$(echo "${far[window]}" | median)
    curl_s=$(echo "${far[curl]}" | median); lftp_s=$(echo "${far[lftp]}" | median)
    printf '%-8s %12s %12s %8s %8s %8s %14s %14s\n' "$latency ms" "$one" "$four" "$window_s" "$curl_s" "$lftp_s" \
      "$(awk -v a="$four" -v b="$lftp_s" 'BEGIN {printf "%.2f", a / b}')" \
      "$(awk -v a="$window_s" -v b="$lftp_s" 'BEGIN {printf "%.2f", a / b}')"
  done
}

work=$(mktemp -d /tmp/vykbench-XXXXXX)
# The installer's runs log into the bench's folder, not among the user's logs.
export XDG_STATE_HOME="$work/state"
vsftpd_pid=""
far_pid=""
cleanup() {
  [ -n "$vsftpd_pid" ] && kill "$vsftpd_pid" 2>/dev/null
  [ -n "$far_pid" ] && kill "$far_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
fresh() { rm -rf "$work/t"; mkdir "$work/t"; sync; }
timed() { /usr/bin/time -f "%e %M" -o "$work/time" "$@" > /dev/null 2>&1; cat "$work/time"; }
mapfile -t files < <(/usr/bin/python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import make_product; print("\n".join(make_product.FILES))' "$root/scripts/lib")
window_bench="$root/build-bench/bench/window_bench"
xvfb_pid=""
start_xvfb() {
  [ -z "$xvfb_pid" ] || return 0
  display=95
  while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
  Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'cleanup; kill "$xvfb_pid" 2>/dev/null || true' EXIT
  sleep 1
}
if [ -n "${LATENCY_ONLY:-}" ]; then
  far_server
  exit 0
fi

/usr/bin/python3 "$root/scripts/lib/make_product.py" "$work/served" --size "$total" | grep = > "$work/digests"
awk -F= '{print $2 "  " $1}' "$work/digests" > "$work/sha256sums"
chmod 755 "$work/served"; chmod 644 "$work/served"/*
/usr/bin/python3 "$root/scripts/lib/make_product.py" "$work/small" --size $((total / 10)) > /dev/null
chmod 755 "$work/small"; chmod 644 "$work/small"/*

start_vsftpd "$work/served" max_per_ip=0

user=anonymous; password=guest@example.invalid

ours() { timed "$bench" "127.0.0.1:$port" "$user" "$password" "$work/t"; }
ours_pinned() { timed "$bench" "127.0.0.1:$port" "$user" "$password" "$work/t" "$work/digests"; }
curl_sha256sum() {
  local args=()
  for f in "${files[@]}"; do args+=(-o "$work/t/$f" "ftp://127.0.0.1:$port/$f"); done
  timed bash -c 'curl -s --noproxy "*" --user "$1" "${@:2}" && cd "$0" && sha256sum -c --quiet ../sha256sums' \
    "$work/t" "$user:$password" "${args[@]}"
}
curl_cli() {
  local args=()
  for f in "${files[@]}"; do args+=(-o "$work/t/$f" "ftp://127.0.0.1:$port/$f"); done
  timed curl -s --noproxy '*' --user "$user:$password" "${args[@]}"
}
lftp_mget() {
  timed lftp -p "$port" -u "$user,$password" \
    -e "set ftp:passive-mode on; set net:max-retries 1; mget -O $work/t ${files[*]}; quit" 127.0.0.1
}

tools=(ours curl_cli lftp_mget ours_pinned curl_sha256sum)
declare -A seconds peaks
for _ in $(seq "$reps"); do
  for tool in "${tools[@]}"; do
    fresh
    read -r s m < <($tool)
    seconds[$tool]+="$s "
    peaks[$tool]+="$m "
  done
done


# Commands per file of one more run of ours, from the server's log.
before=$(wc -l < "$work/vsftpd.log")
fresh
ours > /dev/null
per_file=$(tail -n +"$((before + 1))" "$work/vsftpd.log" | grep -ao 'FTP command: Client "[^"]*", "[A-Z]*' |
  awk -F'"' '{print $4}' | { grep -cvE '^(USER|PASS|PWD|CWD|TYPE|QUIT)$' || true; })

# Peak memory with a tenth of the bytes, to see whether it grows with file size.
sed -i "s|^anon_root=.*|anon_root=$work/small|" "$work/vsftpd.conf"
kill "$vsftpd_pid"; wait "$vsftpd_pid" 2>/dev/null || true
/usr/sbin/vsftpd "$work/vsftpd.conf" & vsftpd_pid=$!
sleep 0.5
fresh
read -r _ small_peak < <(ours)

# A second run of an unchanged, pinned product into the same folder: its
# time, the bytes it fetched, its RETR commands; and the longest gap of a
# 10 ms timer on the main thread during a pinned run.
sed -i "s|^anon_root=.*|anon_root=$work/served|" "$work/vsftpd.conf"
kill "$vsftpd_pid"; wait "$vsftpd_pid" 2>/dev/null || true
/usr/sbin/vsftpd "$work/vsftpd.conf" & vsftpd_pid=$!
sleep 0.5
fresh
"$bench" "127.0.0.1:$port" "$user" "$password" "$work/t" "$work/digests" > "$work/first.txt" 2>/dev/null
before=$(wc -l < "$work/vsftpd.log")
"$bench" "127.0.0.1:$port" "$user" "$password" "$work/t" "$work/digests" > "$work/second.txt" 2>/dev/null
second_retr=$(tail -n +"$((before + 1))" "$work/vsftpd.log" | grep -ac 'FTP command: Client "[^"]*", "RETR' || true)

# The window: first paint of the installer against a bare Qt window of its size.
start_xvfb
declare -A window
for _ in $(seq 10); do
  for kind in installer bare label; do
    window[$kind]+="$(DISPLAY=":$display" QT_QPA_PLATFORM=xcb VYKINST_CONFIG=/nonexistent "$window_bench" "$kind" 2>/dev/null | sed -n 's/^ms=\([0-9.]*\).*/\1/p') "
  done
done

m_ours=$(echo "${seconds[ours]}" | median)
m_curl=$(echo "${seconds[curl_cli]}" | median)
m_lftp=$(echo "${seconds[lftp_mget]}" | median)
echo "17 files, $total bytes in all, $reps runs each, vsftpd on 127.0.0.1"
printf '%-10s %10s %14s\n' tool "median s" "peak RSS KiB"
printf '%-10s %10s %14s\n' vykInst "$m_ours" "$(echo "${peaks[ours]}" | median)"
printf '%-10s %10s %14s\n' curl "$m_curl" "$(echo "${peaks[curl_cli]}" | median)"
printf '%-10s %10s %14s\n' lftp "$m_lftp" "$(echo "${peaks[lftp_mget]}" | median)"
awk -v a="$m_ours" -v b="$m_curl" 'BEGIN {printf "vykInst / curl time ratio: %.3f\n", a / b}'
awk -v n="$per_file" 'BEGIN {printf "FTP commands per file (vykInst): %.2f\n", n / 17}'
m_pinned=$(echo "${seconds[ours_pinned]}" | median)
m_curl_sha=$(echo "${seconds[curl_sha256sum]}" | median)
printf '%-16s %10s %14s\n' "vykInst pinned" "$m_pinned" "$(echo "${peaks[ours_pinned]}" | median)"
printf '%-16s %10s %14s\n' "curl+sha256sum" "$m_curl_sha" "$(echo "${peaks[curl_sha256sum]}" | median)"
awk -v a="$m_pinned" -v b="$m_ours" 'BEGIN {printf "pinned / unpinned vykInst: %.3f\n", a / b}'
awk -v a="$m_pinned" -v b="$m_curl_sha" 'BEGIN {printf "pinned vykInst / (curl + sha256sum): %.3f\n", a / b}'
echo "pinned run, longest gap of a 10 ms timer on the main thread: $(sed -n 's/.*max_tick_gap_ms=\([0-9]*\).*/\1/p' "$work/first.txt") ms"
echo "second run of an unchanged product: $(sed -n 's/^seconds=\([0-9.]*\).*fetched=\([0-9]*\).*/\1 s, \2 bytes fetched/p' "$work/second.txt"), $second_retr RETR"
m_inst=$(echo "${window[installer]}" | median)
m_bare=$(echo "${window[bare]}" | median)
m_label=$(echo "${window[label]}" | median)
echo "first paint: installer $m_inst ms, bare window $m_bare ms, bare window with one label $m_label ms (median of 10 each)"
awk -v a="$m_inst" -v b="$m_bare" -v c="$m_label" 'BEGIN {printf "installer / bare window: %.2f, installer / window with a label: %.2f\n", a / b, a / c}'
echo "vykInst peak RSS with a tenth of the bytes: $small_peak KiB"
far_server
