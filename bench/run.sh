#!/usr/bin/env bash
# Measures the run's transfer engine against the curl command line and lftp,
# all fetching the same 17 files from vsftpd on 127.0.0.1.
#   bench/run.sh [TOTAL_BYTES] [REPETITIONS]      (default 300000000, 5; needs root for vsftpd)
set -euo pipefail
. "$(dirname "$0")/../scripts/lib/common.sh"

total=${1:-300000000}
reps=${2:-5}
[ "$(id -u)" -eq 0 ] || { echo "vsftpd's anonymous server needs root" >&2; exit 1; }
ensure_packages "${build_packages[@]}" vsftpd lftp curl time
build_tree "$root/build-bench" -DVYKINST_BENCH=ON -DVYKINST_TESTS=OFF
bench="$root/build-bench/bench/transfer_bench"

work=$(mktemp -d /tmp/vykbench-XXXXXX)
vsftpd_pid=""
cleanup() {
  [ -n "$vsftpd_pid" ] && kill "$vsftpd_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"

/usr/bin/python3 "$root/scripts/lib/make_product.py" "$work/served" --size "$total" > /dev/null
chmod 755 "$work/served"; chmod 644 "$work/served"/*
/usr/bin/python3 "$root/scripts/lib/make_product.py" "$work/small" --size $((total / 10)) > /dev/null
chmod 755 "$work/small"; chmod 644 "$work/small"/*
mapfile -t files < <(cd "$work/served" && /usr/bin/python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import make_product; print("\n".join(make_product.FILES))' "$root/scripts/lib")

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p /var/run/vsftpd/empty
cat > "$work/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$port
background=NO
anonymous_enable=YES
local_enable=NO
write_enable=NO
anon_root=$work/served
no_anon_password=NO
secure_chroot_dir=/var/run/vsftpd/empty
seccomp_sandbox=NO
log_ftp_protocol=YES
vsftpd_log_file=$work/vsftpd.log
xferlog_enable=YES
xferlog_std_format=NO
max_per_ip=0
CONF
/usr/sbin/vsftpd "$work/vsftpd.conf" &
vsftpd_pid=$!
sleep 0.5

user=anonymous; password=guest@example.invalid
fresh() { rm -rf "$work/t"; mkdir "$work/t"; sync; }
timed() { /usr/bin/time -f "%e %M" -o "$work/time" "$@" > /dev/null 2>&1; cat "$work/time"; }

ours() { timed "$bench" "127.0.0.1:$port" "$user" "$password" "$work/t"; }
curl_cli() {
  local args=()
  for f in "${files[@]}"; do args+=(-o "$work/t/$f" "ftp://127.0.0.1:$port/$f"); done
  timed curl -s --noproxy '*' --user "$user:$password" "${args[@]}"
}
lftp_mget() {
  timed lftp -p "$port" -u "$user,$password" \
    -e "set ftp:passive-mode on; set net:max-retries 1; mget -O $work/t ${files[*]}; quit" 127.0.0.1
}

declare -A seconds peaks
for tool in ours curl_cli lftp_mget; do
  for _ in $(seq "$reps"); do
    fresh
    read -r s m < <($tool)
    seconds[$tool]+="$s "
    peaks[$tool]+="$m "
  done
done

median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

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
echo "vykInst peak RSS with a tenth of the bytes: $small_peak KiB"
