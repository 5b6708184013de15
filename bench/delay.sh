#!/usr/bin/env bash
# A real link with real delay: two network namespaces of our own joined
# through a vde_switch hub and wirefilter, which delays every frame in both
# directions (this kernel has no netem). vsftpd serves at one end (its TLS
# settings as Debian ships them: every data connection resumes the control
# connection's session); at the other end, in turns round by round:
#   vykInst   the run's transfer engine (transfer_bench), four connections
#   lftp      mirror --parallel=4
#   curl      curl --parallel --parallel-max 4 with the 17 URLs
# over plain FTP and FTPS, with round trips of 50 and 150 ms, for the 7.5 MB
# sample product and for one whose largest file is 40 MB; and a bare TCP
# stream of 40 MB for what the link carries. Prints the median seconds and
# the floor in round trips of each. Then HTTPS: nginx (HTTP/2, TLS) serves
# the same products, and the run's engine fetching them from it as from an
# HTTPS mirror is measured against curl --http2 --parallel with the 17 URLs
# and against its own FTPS run with four connections.
#   bench/delay.sh [REPETITIONS] [RTTS_MS...]   (default 5, 50 150; needs root)
#   VYKINST_BENCH_ONLY=https bench/delay.sh ...  the HTTPS table alone
set -euo pipefail
. "$(dirname "$0")/../scripts/lib/common.sh"

reps=${1:-5}
shift || true
rtts=("$@")
[ ${#rtts[@]} -gt 0 ] || rtts=(50 150)
[ "$(id -u)" -eq 0 ] || { echo "network namespaces and vsftpd need root" >&2; exit 1; }
ensure_packages "${build_packages[@]}" vsftpd nginx lftp curl vde2 iproute2 iputils-ping openssl
build_tree "$root/build-bench" -DVYKINST_BENCH=ON -DVYKINST_TESTS=OFF
bench="$root/build-bench/bench/transfer_bench"

# The two hosts: addresses of our own namespaces only.
srv_ns=vykdelay-srv
cli_ns=vykdelay-cli
srv_ip=10.251.77.1
cli_ip=10.251.77.2
work=$(mktemp -d /tmp/vykdelay-XXXXXX)
export XDG_STATE_HOME="$work/state"

cleanup() {
  pkill -f "wirefilter -v $work/" 2>/dev/null || true
  [ -f "$work/vde.pid" ] && kill "$(cat "$work/vde.pid")" 2>/dev/null || true
  [ -f "$work/vsftpd.pid" ] && kill "$(cat "$work/vsftpd.pid")" 2>/dev/null || true
  [ -f "$work/nginx/nginx.pid" ] && kill "$(cat "$work/nginx/nginx.pid")" 2>/dev/null || true
  sleep 0.2
  for link in vykd-br0 vykd-brs vykd-ta vykd-tb vykd-c1 vykd-s1; do ip link del "$link" 2>/dev/null || true; done
  ip netns del "$srv_ns" 2>/dev/null || true
  ip netns del "$cli_ns" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cleanup_early() { for link in vykd-br0 vykd-brs vykd-ta vykd-tb vykd-c1 vykd-s1; do ip link del "$link" 2>/dev/null || true; done
  ip netns del "$srv_ns" 2>/dev/null || true; ip netns del "$cli_ns" 2>/dev/null || true; }
cleanup_early

# client --veth-- br0 --tap B-- wirefilter --vde hub-- tap A-- brs --veth-- server
ip netns add "$srv_ns"
ip netns add "$cli_ns"
ip link add vykd-c0 type veth peer name vykd-c1
ip link add vykd-s0 type veth peer name vykd-s1
ip link set vykd-c0 netns "$cli_ns"
ip link set vykd-s0 netns "$srv_ns"
ip link add vykd-br0 type bridge
ip link add vykd-brs type bridge
ip tuntap add dev vykd-ta mode tap
ip tuntap add dev vykd-tb mode tap
ip link set vykd-c1 master vykd-br0
ip link set vykd-tb master vykd-br0
ip link set vykd-s1 master vykd-brs
ip link set vykd-ta master vykd-brs
for link in vykd-br0 vykd-brs vykd-ta vykd-tb vykd-c1 vykd-s1; do ip link set "$link" up; done
ip -n "$srv_ns" addr add "$srv_ip/24" dev vykd-s0
ip -n "$cli_ns" addr add "$cli_ip/24" dev vykd-c0
for ns in "$srv_ns" "$cli_ns"; do ip -n "$ns" link set lo up; done
ip -n "$srv_ns" link set vykd-s0 up
ip -n "$cli_ns" link set vykd-c0 up
# Static neighbours: no ARP round trip in the measurements.
ip -n "$srv_ns" neigh add "$cli_ip" lladdr "$(ip -n "$cli_ns" -br link show vykd-c0 | awk '{print $3}')" dev vykd-s0
ip -n "$cli_ns" neigh add "$srv_ip" lladdr "$(ip -n "$srv_ns" -br link show vykd-s0 | awk '{print $3}')" dev vykd-c0
vde_switch --daemon --hub --tap vykd-ta --sock "$work/vde" --pidfile "$work/vde.pid" </dev/null >"$work/vde.log" 2>&1

# The link's delay: wirefilter's -d delays each direction by that much.
set_delay() {
  pkill -f "wirefilter -v $work/" 2>/dev/null || true
  sleep 0.3
  setsid -f sh -c "sleep infinity | wirefilter -v $work/vde:tap://vykd-tb -d $1" </dev/null >"$work/wirefilter.log" 2>&1
  for _ in $(seq 50); do ip netns exec "$cli_ns" ping -c 1 -W 1 "$srv_ip" >/dev/null 2>&1 && return 0; sleep 0.2; done
  echo "the delayed link does not carry" >&2
  exit 1
}

# The products: the sample (7.5 MB), and one whose last file is 40 MB.
served="$work/served"
mkdir -p "$served/small" "$served/large"
/usr/bin/python3 "$root/scripts/lib/make_product.py" "$served/small" --size 7500000 > /dev/null
/usr/bin/python3 "$root/scripts/lib/make_product.py" "$served/large" --size 7500000 > /dev/null
head -c 40000000 /dev/urandom > "$served/large/webedit-1.0-win32-installer-de.exe"
chmod -R a+rX "$served"
files=(); while read -r name; do files+=("$name"); done < <(ls "$served/small")

# A private authority for FTPS, its server certificate for the server's address.
(cd "$work" && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=bench \
   >/dev/null 2>&1 && openssl req -newkey rsa:2048 -nodes -keyout srv.key -out srv.csr -subj /CN=srv >/dev/null 2>&1 &&
 printf 'subjectAltName=IP:%s\n' "$srv_ip" > ext.cnf &&
 openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 2 -extfile ext.cnf \
   >/dev/null 2>&1)
mkdir -p /var/run/vsftpd/empty

start_vsftpd() {  # root folder, tls yes/no
  [ -f "$work/vsftpd.pid" ] && kill "$(cat "$work/vsftpd.pid")" 2>/dev/null || true
  sleep 0.2
  {
    printf 'listen=YES\nlisten_ipv6=NO\nlisten_address=%s\nlisten_port=21\nbackground=NO\n' "$srv_ip"
    printf 'anonymous_enable=YES\nlocal_enable=NO\nwrite_enable=NO\nanon_root=%s\nno_anon_password=YES\n' "$1"
    printf 'secure_chroot_dir=/var/run/vsftpd/empty\nseccomp_sandbox=NO\nmax_per_ip=0\nmax_clients=0\n'
    if [ "$2" = yes ]; then
      printf 'ssl_enable=YES\nrsa_cert_file=%s\nrsa_private_key_file=%s\n' "$work/srv.pem" "$work/srv.key"
      printf 'allow_anon_ssl=YES\nforce_anon_logins_ssl=YES\nforce_anon_data_ssl=YES\n'
    fi
  } > "$work/vsftpd.conf"
  ip netns exec "$srv_ns" /usr/sbin/vsftpd "$work/vsftpd.conf" </dev/null >/dev/null 2>&1 &
  echo $! > "$work/vsftpd.pid"
  sleep 0.5
}

timed() {  # prints the command's wall seconds
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>"$work/last.err" || { echo "failed: $* ($(tail -1 "$work/last.err"))" >&2; echo NaN; return 0; }
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN {printf "%.2f\n", b - a}'
}
median() { tr ' ' '\n' | grep -v '^$' | sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }
fresh() { rm -rf "$work/t"; mkdir -p "$work/t"; }
in_cli() { ip netns exec "$cli_ns" "$@"; }

run_vykinst() {  # tls
  if [ "$1" = yes ]; then in_cli "$bench" --tls "$work/ca.pem" "$srv_ip" anonymous guest "$work/t"
  else in_cli "$bench" "$srv_ip" anonymous guest "$work/t"; fi
}
run_lftp() {
  local tls="set ftp:ssl-allow no;"
  [ "$1" = yes ] && tls="set ftp:ssl-force true; set ftp:ssl-protect-data true; set ssl:ca-file $work/ca.pem;"
  in_cli lftp -u anonymous,guest -e "$tls set net:max-retries 1; mirror --parallel=4 / $work/t; quit" "$srv_ip"
}
run_curl() {
  local args=()
  for f in "${files[@]}"; do args+=(-o "$work/t/$f" "ftp://$srv_ip/$f"); done
  local tls=()
  [ "$1" = yes ] && tls=(--ssl-reqd --cacert "$work/ca.pem")
  in_cli curl -s --noproxy '*' --user anonymous:guest --parallel --parallel-max 4 "${tls[@]}" "${args[@]}"
}
# 40 MB over one TCP stream from the server to the client.
run_stream() {
  ip netns exec "$srv_ns" /usr/bin/python3 -c '
import socket, sys
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((sys.argv[1], 5001)); s.listen(1); c, _ = s.accept()
block = b"x" * 65536
for _ in range(40000000 // 65536 + 1): c.sendall(block)
c.close()' "$srv_ip" &
  local sender=$!
  sleep 0.3
  in_cli /usr/bin/python3 -c '
import socket, sys, time
s = socket.create_connection((sys.argv[1], 5001)); start = time.monotonic(); n = 0
while True:
    b = s.recv(1 << 20)
    if not b: break
    n += len(b)
print("%.2f" % (time.monotonic() - start))' "$srv_ip"
  wait "$sender" 2>/dev/null || true
}

# The floor in round trips: the login (TCP, greeting, USER, PASS; with TLS
# also AUTH, the handshake, PBSZ, PROT) and, per file on each of the four
# connections, EPSV, RETR and its data connection, and vsftpd's 226 that
# comes only after the client has closed that connection: 4 round trips a
# file, 7 with TLS (the data connection's own handshake).
floor_rtts() {  # tls
  local login per
  if [ "$1" = yes ]; then login=6; per=7; else login=3; per=4; fi
  echo $(( login + (17 + 3) / 4 * per ))
}

start_nginx() {  # root folder
  [ -f "$work/nginx/nginx.pid" ] && kill "$(cat "$work/nginx/nginx.pid")" 2>/dev/null || true
  sleep 0.3
  mkdir -p "$work/nginx"
  cat > "$work/nginx/nginx.conf" <<EOF
user root;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events {}
http {
  access_log off;
  client_body_temp_path $work/nginx/body; proxy_temp_path $work/nginx/proxy; fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi; scgi_temp_path $work/nginx/scgi;
  default_type application/octet-stream;
  server {
    listen $srv_ip:443 ssl http2;
    ssl_certificate $work/srv.pem;
    ssl_certificate_key $work/srv.key;
    root $1;
  }
}
EOF
  ip netns exec "$srv_ns" /usr/sbin/nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" </dev/null >/dev/null 2>&1
  sleep 0.5
}
run_vykinst_https() { in_cli "$bench" --https / --cafile "$work/ca.pem" "$srv_ip" - - "$work/t"; }
run_curl_https() {
  local args=()
  for f in "${files[@]}"; do args+=(-o "$work/t/$f" "https://$srv_ip/$f"); done
  in_cli curl -s --noproxy '*' --http2 --parallel --parallel-max 50 --cacert "$work/ca.pem" "${args[@]}"
}

https_table() {
  echo "HTTPS from nginx (HTTP/2, TLS as nginx 1.22 defaults: up to 1.2) over the same link, $reps rounds, median seconds"
  printf '%-5s %-6s %12s %12s %12s %10s %10s\n' rtt product "vykInst h2" "curl h2" "vykInst ftps" "h2/curl" "h2/ftps"
  for rtt in "${rtts[@]}"; do
    set_delay "$(( rtt / 2 ))"
    for product in small large; do
      declare -A t=()
      start_nginx "$served/$product"
      for _ in $(seq "$reps"); do
        fresh; t[h2]+="$(timed run_vykinst_https) "
        fresh; t[curl]+="$(timed run_curl_https) "
      done
      start_vsftpd "$served/$product" yes
      for _ in $(seq "$reps"); do fresh; t[ftps]+="$(timed run_vykinst yes) "; done
      h=$(echo "${t[h2]}" | median); c=$(echo "${t[curl]}" | median); f=$(echo "${t[ftps]}" | median)
      printf '%-5s %-6s %12s %12s %12s %10s %10s\n' "$rtt" "$product" "$h" "$c" "$f" \
        "$(awk -v a="$h" -v b="$c" 'BEGIN {printf "%.2f", a / b}')" "$(awk -v a="$h" -v b="$f" 'BEGIN {printf "%.2f", a / b}')"
      unset t
    done
  done
}
if [ "${VYKINST_BENCH_ONLY:-}" = https ]; then
  https_table
  exit 0
fi

echo "A delayed link between two namespaces (vde_switch + wirefilter), vsftpd, $reps rounds, median seconds"
printf '%-5s %-5s %-6s %9s %9s %9s %11s %12s %13s\n' rtt tls product vykInst lftp curl "floor RTTs" "floor s" \
  "vykInst/floor"
for rtt in "${rtts[@]}"; do
  set_delay "$(( rtt / 2 ))"
  declare -A stream=()
  for _ in $(seq 3); do stream[s]+="$(run_stream) "; done
  stream_s=$(echo "${stream[s]}" | median)
  for tls in no yes; do
    for product in small large; do
      start_vsftpd "$served/$product" "$tls"
      declare -A t=()
      for _ in $(seq "$reps"); do
        fresh; t[vyk]+="$(timed run_vykinst "$tls") "
        fresh; t[lftp]+="$(timed run_lftp "$tls") "
        fresh; t[curl]+="$(timed run_curl "$tls") "
      done
      v=$(echo "${t[vyk]}" | median); l=$(echo "${t[lftp]}" | median); c=$(echo "${t[curl]}" | median)
      f=$(floor_rtts "$tls")
      floor_s=$(awk -v n="$f" -v r="$rtt" 'BEGIN {printf "%.2f", n * r / 1000}')
      # With the 40 MB file the bytes decide: the floor is what one stream
      # needs for all of them.
      bytes=$(du -sb "$served/$product" | cut -f1)
      [ "$product" = large ] && floor_s=$(awk -v s="$stream_s" -v b="$bytes" 'BEGIN {printf "%.2f", s * b / 40000000}')
      printf '%-5s %-5s %-6s %9s %9s %9s %11s %12s %13s\n' "$rtt" "$tls" "$product" "$v" "$l" "$c" "$f" "$floor_s" \
        "$(awk -v a="$v" -v b="$floor_s" 'BEGIN {printf "%.2f", a / b}')"
      unset t
    done
  done
  echo "  a bare TCP stream of 40 MB at $rtt ms: $stream_s s ($(awk -v s="$stream_s" 'BEGIN {printf "%.1f", 40 / s}') MB/s)"
  unset stream
done
https_table
