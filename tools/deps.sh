#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what building, running and testing Quillmere needs, and nothing when all is there.
#
# Besides the build tools: xdg-utils (the help command opens the guide with xdg-open),
# openbox (a window manager for the test of where dialogs appear), dpkg-dev and appstream (the
# package's library dependencies and the check of its metainfo file), libnotify-dev and
# pkg-config (desktop notifications of the command line), libglib2.0-dev (GIO: the desktop
# trash; GLib: Unicode normalisation of names), dbus-daemon (dbus-run-session: the notification tests' private bus), and a Japanese
# font when fontconfig knows none: without one every Japanese text of the window is drawn as
# boxes.
# fonts-vlgothic is small (about 2 MB); fontconfig comes first, since its fc-list is how we ask.
# For the tests on real file systems: dosfstools and fusefat (FAT images), exfatprogs and
# exfat-fuse (exFAT images), sshfs with openssh-server and openssh-client (a network
# destination: an sshd of the test's own on a loopback port); those tests skip where they cannot mount.
# libacl1-dev: the ACLs a backup copies; attr (setfattr, getfattr) for the test of that option.
# libgtk-3-dev: the window tells screen readers about its controls through GTK's ATK (wx's
# development package does not bring GTK's headers); at-spi2-core and python3-pyatspi: the test
# that looks at the window over AT-SPI as a screen reader does.
# locales, with ja_JP.UTF-8 and de_DE.UTF-8 generated: the test that files written under other
# languages read back the same.
# The Debian package and its test: build-essential, debhelper, dpkg-dev, file, lintian; scdoc
# (the manual pages), librsvg2-bin (the icons drawn from their SVG), desktop-file-utils and
# shared-mime-info (the desktop entry and the MIME type are validated), systemd
# (systemd-analyze checks the units of a schedule).
# libsqlite3-dev (the catalogue kept with a backup), libxxhash-dev (the content hash it records),
# btrfs-progs and xfsprogs (loop images where a moved file is cloned instead of copied),
# rclone and libcurl4-openssl-dev (remote sides: rclone's remote-control server, spoken to over
# HTTP; the tests also run its sftp and webdav servers on loopback).
#
# QLMR_DEPS_DRY_RUN=1 prints what would be installed and installs nothing (tests use it).
set -eu
pkgs=(cmake make g++ libwxgtk3.2-dev libgtest-dev xvfb xauth x11-utils dosfstools fusefat
      exfatprogs exfat-fuse fontconfig xdg-utils openbox dpkg-dev appstream libnotify-dev libglib2.0-dev
      pkg-config dbus-daemon sshfs openssh-server openssh-client libacl1-dev attr libgtk-3-dev
      at-spi2-core python3-pyatspi nlohmann-json3-dev gettext locales
      build-essential debhelper file lintian scdoc librsvg2-bin desktop-file-utils shared-mime-info
      systemd libsqlite3-dev libxxhash-dev btrfs-progs xfsprogs rclone libcurl4-openssl-dev)
font_pkg=fonts-vlgothic
dry=${QLMR_DEPS_DRY_RUN:-}

missing_of() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}

# True when no Japanese font is known (or fc-list cannot be asked yet).
needs_font() {
  command -v fc-list >/dev/null 2>&1 || return 0
  [ -z "$(fc-list :lang=ja family 2>/dev/null)" ]
}

install_pkgs() {
  [ $# -eq 0 ] && return 0
  local cmd="apt-get update && apt-get install -y $*"
  if [ -n "$dry" ]; then
    echo "Would install: $*"
    return 0
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: $*" >&2
    echo "Run as root:  $cmd" >&2
    exit 1
  fi
  echo "Installing: $*"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y "$@"
}

# Locales the tests switch to; generated where missing (a fresh Debian has only C).
test_locales=(ja_JP.UTF-8 de_DE.UTF-8)
gen_locales() {
  command -v locale >/dev/null 2>&1 || return 0
  local want=() l
  for l in "${test_locales[@]}"; do
    locale -a 2>/dev/null | grep -qix -- "${l%%.*}.utf8" || want+=("$l")
  done
  [ ${#want[@]} -eq 0 ] && return 0
  if [ -n "$dry" ]; then
    echo "Would generate locales: ${want[*]}"
    return 0
  fi
  if [ "$(id -u)" -ne 0 ] || ! command -v locale-gen >/dev/null 2>&1; then
    echo "Missing locales: ${want[*]} (as root: add them to /etc/locale.gen, run locale-gen)" >&2
    return 0
  fi
  for l in "${want[@]}"; do
    sed -i "s/^# *\($l UTF-8\)/\1/" /etc/locale.gen
    grep -q "^$l UTF-8" /etc/locale.gen || echo "$l UTF-8" >> /etc/locale.gen
  done
  locale-gen
}

mapfile -t missing < <(missing_of "${pkgs[@]}")
# With fc-list already there, the font joins the same install.
if command -v fc-list >/dev/null 2>&1 && needs_font; then missing+=("$font_pkg"); fi
install_pkgs "${missing[@]}"
gen_locales
case " ${missing[*]} " in
  *" $font_pkg "*) exit 0 ;;
esac
if needs_font; then
  if [ -z "$dry" ] && ! command -v fc-list >/dev/null 2>&1; then
    echo "fc-list is still missing after installing fontconfig; installing $font_pkg anyway" >&2
  fi
  install_pkgs "$font_pkg"
fi
exit 0
