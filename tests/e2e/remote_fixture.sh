# Sourced by end-to-end tests: real servers on loopback for the test's own run, each on a free
# port chosen now and with its own HOME (rclone serve sftp keeps host keys under ~/.cache), and
# an rclone config in the test's folder naming them (exported as RCLONE_CONFIG).
# The rclone servers cache no listing (--dir-cache-time 0s): the tests change the served folder
# behind their back.
#   remote_init WORK                 the folder for keys, homes, logs and the config
#   remote_webdav NAME DIR           rclone serve webdav of DIR, remote NAME
#   remote_rclone_sftp NAME DIR      rclone serve sftp of DIR (key login), remote NAME
#   remote_sshd NAME DIR             an OpenSSH sshd (root only), remote NAME rooted at DIR;
#                                    1 with the reason in $remote_why otherwise
#   remote_kill NAME                 kills that server (the remote goes away mid-run)
#   remote_restart_rclone_sftp NAME DIR   the rclone sftp server again, on its old port
#   remote_stop_all                  stops every server (safe to call twice)
# Each returns 1 with the reason in $remote_why when its server cannot be started.
remote_work='' remote_why=''
declare -A remote_pid=() remote_port=()

remote_accepts() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

remote_free_port() {
  local port i
  for i in $(seq 50); do
    port=$((20000 + RANDOM % 40000))
    remote_accepts "$port" || { echo "$port"; return 0; }
  done
  return 1
}

remote_init() {
  remote_work=$1
  mkdir -p "$remote_work"
  export RCLONE_CONFIG=$remote_work/rclone.conf
  : > "$RCLONE_CONFIG"
  ssh-keygen -q -t ed25519 -N '' -f "$remote_work/client_key" >/dev/null </dev/null
}

# remote_wait NAME: until its port answers; 1 when the server died first.
remote_wait() {
  local i
  for i in $(seq 500); do
    remote_accepts "${remote_port[$1]}" && return 0
    kill -0 "${remote_pid[$1]}" 2>/dev/null || break
    sleep 0.02
  done
  remote_why="the $1 server did not start (see $remote_work/$1.log)"
  return 1
}

remote_webdav() {
  local name=$1 dir=$2 port
  port=$(remote_free_port) || { remote_why="no free loopback port"; return 1; }
  mkdir -p "$remote_work/home-$name"
  HOME=$remote_work/home-$name rclone serve webdav --dir-cache-time 0s --addr "127.0.0.1:$port" "$dir" \
    </dev/null >/dev/null 2>"$remote_work/$name.log" &
  remote_pid[$name]=$! remote_port[$name]=$port
  printf '[%s]\ntype = webdav\nurl = http://127.0.0.1:%s/\nvendor = other\n\n' "$name" "$port" >> "$RCLONE_CONFIG"
  remote_wait "$name"
}

remote_rclone_sftp() {
  local name=$1 dir=$2 port
  port=$(remote_free_port) || { remote_why="no free loopback port"; return 1; }
  mkdir -p "$remote_work/home-$name"
  HOME=$remote_work/home-$name rclone serve sftp --dir-cache-time 0s --addr "127.0.0.1:$port" \
    --authorized-keys "$remote_work/client_key.pub" "$dir" </dev/null >/dev/null 2>"$remote_work/$name.log" &
  remote_pid[$name]=$! remote_port[$name]=$port
  printf '[%s]\ntype = sftp\nhost = 127.0.0.1\nport = %s\nuser = qlmr\nkey_file = %s\nshell_type = none\n\n' \
    "$name" "$port" "$remote_work/client_key" >> "$RCLONE_CONFIG"
  remote_wait "$name"
}

remote_restart_rclone_sftp() {
  local name=$1 dir=$2 port=${remote_port[$1]}
  HOME=$remote_work/home-$name rclone serve sftp --dir-cache-time 0s --addr "127.0.0.1:$port" \
    --authorized-keys "$remote_work/client_key.pub" "$dir" </dev/null >/dev/null 2>>"$remote_work/$name.log" &
  remote_pid[$name]=$!
  remote_wait "$name"
}

remote_sshd() {
  local name=$1 dir=$2 port
  if [ "$(id -u)" != 0 ]; then remote_why="an sshd of the test's own needs root"; return 1; fi
  [ -x /usr/sbin/sshd ] || { remote_why="openssh-server is not installed"; return 1; }
  port=$(remote_free_port) || { remote_why="no free loopback port"; return 1; }
  mkdir -p "$remote_work/home-$name" /run/sshd
  ssh-keygen -q -t ed25519 -N '' -f "$remote_work/$name-host_key" >/dev/null </dev/null
  cp "$remote_work/client_key.pub" "$remote_work/$name-authorized_keys"
  cat > "$remote_work/$name-sshd_config" <<CONF
Port $port
ListenAddress 127.0.0.1
HostKey $remote_work/$name-host_key
AuthorizedKeysFile $remote_work/$name-authorized_keys
StrictModes no
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
PermitRootLogin prohibit-password
PidFile $remote_work/$name-sshd.pid
Subsystem sftp internal-sftp
CONF
  HOME=$remote_work/home-$name /usr/sbin/sshd -D -e -f "$remote_work/$name-sshd_config" \
    </dev/null >/dev/null 2>"$remote_work/$name.log" &
  remote_pid[$name]=$! remote_port[$name]=$port
  # The folder served is named in the root (rclone:NAME:DIR), as on a real server.
  printf '[%s]\ntype = sftp\nhost = 127.0.0.1\nport = %s\nuser = %s\nkey_file = %s\n\n' \
    "$name" "$port" "$(id -un)" "$remote_work/client_key" >> "$RCLONE_CONFIG"
  remote_wait "$name"
}

remote_kill() {
  local p=${remote_pid[$1]-}
  [ -n "$p" ] || return 0
  kill -9 "$p" 2>/dev/null
  wait "$p" 2>/dev/null
  remote_pid[$1]=''
}

remote_stop_all() {
  local name
  for name in "${!remote_pid[@]}"; do remote_kill "$name"; done
}
