# vsftpd for the benchmarks: the anonymous user reads a folder, on a free port
# of 127.0.0.1. Sourced by run.sh and crowd.sh, which set $work.
# shellcheck shell=bash

# Writes $work/vsftpd.conf serving folder $1 (each further argument one more
# line of the configuration), starts vsftpd on it and sets port and vsftpd_pid.
start_vsftpd() {
  local served=$1
  shift
  port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  mkdir -p /var/run/vsftpd/empty
  {
    cat <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$port
background=NO
anonymous_enable=YES
local_enable=NO
write_enable=NO
anon_root=$served
no_anon_password=NO
secure_chroot_dir=/var/run/vsftpd/empty
seccomp_sandbox=NO
log_ftp_protocol=YES
vsftpd_log_file=$work/vsftpd.log
xferlog_enable=YES
xferlog_std_format=NO
CONF
    printf '%s\n' "$@"
  } > "$work/vsftpd.conf"
  /usr/sbin/vsftpd "$work/vsftpd.conf" &
  vsftpd_pid=$!
  sleep 0.5
}
