#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages (quillmere and quillmere-dbgsym) with dpkg-buildpackage from a
# copy of this tree, so the tree itself gets no build files and nothing is written beside it.
#   tools/make_deb.sh OUT_DIR     (the .deb, .buildinfo and .changes files land in OUT_DIR)
# JOBS=N: parallel build (default: the number of cores). Installs nothing: `./build.sh
# package` installs what is missing first.
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: tools/make_deb.sh OUT_DIR}
mkdir -p "$out"
out=$(cd "$out" && pwd)
version=$(cd "$src" && dpkg-parsechangelog -S Version)
tree=$out/quillmere-$version
rm -rf "$tree"
mkdir -p "$tree"
# The sources only: no build trees, no git data, nothing an earlier package build left.
tar -C "$src" --exclude=./.git --exclude=./build --exclude='./build-*' --exclude='./obj-*' \
    --exclude=./debian/.debhelper --exclude=./debian/tmp --exclude=./debian/quillmere \
    --exclude=./debian/files --exclude='./debian/*.substvars' --exclude=./debian/debhelper-build-stamp \
    -cf - . | tar -C "$tree" -xf -
export DEB_BUILD_OPTIONS="parallel=${JOBS:-$(nproc)}${DEB_BUILD_OPTIONS:+ $DEB_BUILD_OPTIONS}"
(cd "$tree" && dpkg-buildpackage -us -uc -b)
rm -rf "$tree"
ls "$out"/quillmere*_"$version"_*.deb
