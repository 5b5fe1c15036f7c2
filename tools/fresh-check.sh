#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Proves the README's two commands on a bare Debian 12: makes a root with debootstrap from
# this machine's Debian sources, clones this repository (its checked-out branch, committed
# state only) into it and runs there, as a new user would, `./build.sh test`, then
# `./build.sh run` under Xvfb until the window shows, and takes a screenshot of it; then
# `./build.sh package`, and installs and removes the package with apt.
# Takes many minutes; needs root and debootstrap. Not part of `make test`.
#   tools/fresh-check.sh [WORK_DIR]     (default /var/tmp/qlmr-fresh)
# WORK_DIR/base.tar keeps the untouched debootstrap root, so a second run starts from the
# same bare system without fetching it again (delete it to start from the archive).
# Results in WORK_DIR: test.log, run.log, package.log, screenshot.png (the screen) and
# window.png (the main window); a summary on stdout.
set -u
src=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-/var/tmp/qlmr-fresh}
root=$work/root
suite=bookworm
display=:57
jobs=${JOBS:-2}

die() { echo "fresh-check: $*" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || die "needs root (debootstrap, chroot, mounts)"
command -v debootstrap > /dev/null || die "needs debootstrap (apt-get install debootstrap)"
mkdir -p "$work" || die "cannot make $work"
work=$(cd "$work" && pwd); root=$work/root
# A fresh root, the build trees and the apt cache take several GB.
avail_kb=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
[ "${avail_kb:-0}" -ge $((8 * 1024 * 1024)) ] || die "less than 8 GB free under $work"

# The Debian archive this machine uses (its first deb.debian.org-like URI).
mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null |
  grep -oE 'https?://[^ ]*/debian/?( |$)' | grep -v security | head -n 1 | tr -d ' ')
[ -n "$mirror" ] || mirror=http://deb.debian.org/debian

mounted_under_root() { awk -v r="$root" '$2 == r || index($2, r "/") == 1 { print $2 }' /proc/mounts | sort -r; }

# Every exit path: stop what runs inside the root, then unmount everything below it.
cleanup() {
  local p pids=() m
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && pids+=("${p#/proc/}")
  done
  if [ ${#pids[@]} -gt 0 ]; then
    kill -TERM "${pids[@]}" 2>/dev/null; sleep 2; kill -KILL "${pids[@]}" 2>/dev/null
  fi
  for m in $(mounted_under_root); do
    umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || echo "fresh-check: could not unmount $m" >&2
  done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

[ -z "$(mounted_under_root)" ] || die "something is still mounted under $root"
rm -rf "$root"
mkdir -p "$root"
t0=$(date +%s)
if [ -f "$work/base.tar" ]; then
  echo "== the bare root from $work/base.tar"
  tar -C "$root" -xf "$work/base.tar" || die "cannot unpack $work/base.tar"
else
  echo "== debootstrap $suite from $mirror"
  debootstrap "$suite" "$root" "$mirror" > "$work/debootstrap.log" 2>&1 ||
    { tail -n 20 "$work/debootstrap.log"; die "debootstrap failed"; }
  tar -C "$root" -cf "$work/base.tar" . || die "cannot keep the bare root"
fi

# The machine's Debian sources (only Debian's archive is reachable from here) and resolver.
rm -f "$root/etc/apt/sources.list"
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  uris=$(grep -oE 'https?://[^ ]+' "$f")
  [ -n "$uris" ] && ! grep -qvE '://[^/]*debian\.org/' <<< "$uris" || continue
  mkdir -p "$root$(dirname "$f")" && cp "$f" "$root$f"
done
cp /etc/resolv.conf "$root/etc/resolv.conf"

mount -t proc proc "$root/proc" || die "cannot mount proc"
for d in sys dev; do
  mount --rbind "/$d" "$root/$d" && mount --make-rslave "$root/$d" || die "cannot bind /$d"
done

branch=$(git -C "$src" rev-parse --abbrev-ref HEAD)
commit=$(git -C "$src" rev-parse --short HEAD)
git clone --quiet --branch "$branch" "$src" "$root/root/quillmere" || die "cannot clone $src"
echo "== cloned $branch at $commit"

in_root() {
  chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb JOBS="$jobs" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
}

echo "== ./build.sh test (log: $work/test.log)"
t1=$(date +%s)
in_root bash -c 'cd /root/quillmere && ./build.sh test' > "$work/test.log" 2>&1; test_rc=$?
t2=$(date +%s)
echo "   exit $test_rc after $(( (t2 - t1) / 60 )) min"

echo "== ./build.sh run under Xvfb (log: $work/run.log)"
rm -f "$work/screenshot.png" "$work/window.png"
# chroot itself in the background (not a shell function, which would fork a subshell first),
# so $! becomes setsid's new process group: the window, make and Xvfb stop together.
chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb JOBS="$jobs" \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  setsid bash -c "Xvfb $display -screen 0 1280x800x24 -nolisten tcp & sleep 2;
  cd /root/quillmere && DISPLAY=$display ./build.sh run" > "$work/run.log" 2>&1 &
run_pid=$!
run_ok=1
for _ in $(seq 1 300); do
  if in_root env DISPLAY=$display xwininfo -root -tree 2>/dev/null | grep -q '"Quillmere'; then run_ok=0; break; fi
  kill -0 "$run_pid" 2>/dev/null || break
  sleep 1
done
if [ $run_ok -eq 0 ]; then
  sleep 5  # let the first check and the tree draw
  # The screenshot tool is installed only now, after both commands had their bare machine.
  win=$(in_root env DISPLAY=$display xwininfo -root -tree | awk '$2 == "\"Quillmere\":" { print $1; exit }')
  in_root bash -c "DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends imagemagick > /dev/null 2>&1 &&
    DISPLAY=$display import -window root /root/screenshot.png && DISPLAY=$display import -window $win /root/window.png" &&
    cp "$root/root/screenshot.png" "$root/root/window.png" "$work/"
fi
# The window closes on SIGTERM as its close box does; what still runs after 30 s is killed.
kill -TERM -- "-$run_pid" 2>/dev/null
for _ in $(seq 1 30); do kill -0 "$run_pid" 2>/dev/null || break; sleep 1; done
kill -KILL -- "-$run_pid" 2>/dev/null
wait "$run_pid" 2>/dev/null

# The package as a user installs it: apt resolves what it depends on, the programs answer.
echo "== ./build.sh package, apt install, apt remove (log: $work/package.log)"
in_root bash -c 'set -e; cd /root/quillmere && ./build.sh package
  DEBIAN_FRONTEND=noninteractive apt-get install -y ./build/deb/quillmere_*.deb
  quillmere-cli --version; quillmere --version
  test -f /usr/share/man/man1/quillmere-cli.1.gz
  test -f /usr/share/icons/hicolor/256x256/apps/quillmere.png
  DEBIAN_FRONTEND=noninteractive apt-get remove -y quillmere
  ! test -e /usr/bin/quillmere' > "$work/package.log" 2>&1; package_rc=$?

echo "== summary (Debian $(cat "$root/etc/debian_version"), $branch at $commit, $(( ($(date +%s) - t0) / 60 )) min in all)"
grep -E '^[0-9]+% tests passed|^Total Test time' "$work/test.log" | sed 's/^/   /'
skipped=$(grep -E '\*\*\*Skipped|\(Skipped\)|GTEST_SKIP|\[  SKIPPED \]' "$work/test.log" | sed 's/^/   /' | sort -u)
[ -n "$skipped" ] && { echo "   skipped:"; echo "$skipped"; }
echo "   ./build.sh test: exit $test_rc"
if [ $run_ok -eq 0 ]; then
  echo "   ./build.sh run: the window showed; screenshots: $work/screenshot.png, $work/window.png"
else
  echo "   ./build.sh run: no window; the end of its log:"; tail -n 15 "$work/run.log" | sed 's/^/   /'
fi
echo "   ./build.sh package, then apt install and remove of the .deb: exit $package_rc"
[ $test_rc -eq 0 ] && [ $run_ok -eq 0 ] && [ $package_rc -eq 0 ]
