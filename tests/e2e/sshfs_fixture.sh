# Sourced by end-to-end tests: a local folder served by an sshd of the test's own on a loopback
# port and mounted through sshfs (root only), as the core tests' Sshfs_MOUNT does.
#   sshfs_mount REMOTE_DIR FOLDER   0, or 1 with the reason to skip in $sshfs_why
#   sshfs_unmount                   unmounts and stops both daemons (safe to call twice)
# $sshfs_pid is the sshfs process: killing it leaves a mount that answers ENOTCONN.
sshfs_pid='' sshfs_sshd_pid='' sshfs_dir='' sshfs_folder='' sshfs_why=''

sshfs_accepts() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

sshfs_is_mount() { awk -v m="$1" '$5 == m { found = 1 } END { exit !found }' /proc/self/mountinfo; }

sshfs_mount() {
  local remote=$1 folder=$2 port='' i
  if [ "$(id -u)" != 0 ]; then sshfs_why="an sshd of the test's own and a FUSE mount need root"; return 1; fi
  if [ ! -w /dev/fuse ]; then sshfs_why="no /dev/fuse"; return 1; fi
  if ! command -v sshfs >/dev/null || [ ! -x /usr/sbin/sshd ] || ! command -v ssh-keygen >/dev/null; then
    sshfs_why="sshfs or openssh-server is not installed"; return 1
  fi
  sshfs_dir=$(mktemp -d /tmp/qlmr-sshd-XXXXXX)
  ssh-keygen -q -t ed25519 -N '' -f "$sshfs_dir/host_key" >/dev/null &&
    ssh-keygen -q -t ed25519 -N '' -f "$sshfs_dir/client_key" >/dev/null &&
    cp "$sshfs_dir/client_key.pub" "$sshfs_dir/authorized_keys" || { sshfs_why="ssh-keygen failed"; return 1; }
  mkdir -p /run/sshd
  for i in $(seq 50); do
    port=$((20000 + RANDOM % 40000))
    sshfs_accepts "$port" || break
    port=''
  done
  [ -n "$port" ] || { sshfs_why="no free loopback port"; return 1; }
  cat > "$sshfs_dir/sshd_config" <<CONF
Port $port
ListenAddress 127.0.0.1
HostKey $sshfs_dir/host_key
AuthorizedKeysFile $sshfs_dir/authorized_keys
StrictModes no
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
PermitRootLogin prohibit-password
PidFile $sshfs_dir/sshd.pid
Subsystem sftp internal-sftp
CONF
  /usr/sbin/sshd -D -e -f "$sshfs_dir/sshd_config" </dev/null >/dev/null 2>"$sshfs_dir/sshd.log" &
  sshfs_sshd_pid=$!
  for i in $(seq 250); do sshfs_accepts "$port" && break; sleep 0.02; done
  sshfs_accepts "$port" || { sshfs_why="sshd did not start (see $sshfs_dir/sshd.log)"; return 1; }
  sshfs -f -p "$port" -o "IdentityFile=$sshfs_dir/client_key,StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,BatchMode=yes,LogLevel=ERROR" \
    "$(id -un)@127.0.0.1:$remote" "$folder" </dev/null >/dev/null 2>"$sshfs_dir/sshfs.log" &
  sshfs_pid=$!
  sshfs_folder=$folder
  for i in $(seq 500); do sshfs_is_mount "$folder" && break; kill -0 "$sshfs_pid" 2>/dev/null || break; sleep 0.02; done
  sshfs_is_mount "$folder" || { sshfs_why="sshfs could not mount (see $sshfs_dir/sshfs.log)"; return 1; }
  return 0
}

sshfs_unmount() {
  if [ -n "$sshfs_folder" ] && sshfs_is_mount "$sshfs_folder"; then fusermount -u -z "$sshfs_folder" 2>/dev/null; fi
  sshfs_folder=''
  local p
  for p in "$sshfs_pid" "$sshfs_sshd_pid"; do
    [ -n "$p" ] || continue
    kill -9 "$p" 2>/dev/null
    wait "$p" 2>/dev/null
  done
  sshfs_pid='' sshfs_sshd_pid=''
  [ -n "$sshfs_dir" ] && rm -rf "$sshfs_dir"
  sshfs_dir=''
}
