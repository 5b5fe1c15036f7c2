#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The entry that needs nothing but bash: installs what is missing (make among it), then does
# what the make target of the same name does.
#   ./build.sh test      build and run every test (= make test)
#   ./build.sh run       build and start the program on a demo pair (= make run)
#   ./build.sh package   build the Debian package into build/deb/ (= make package)
#   ./build.sh deps      only install what is missing
# JOBS=N limits the parallel build (default: the number of cores).
set -eu
cd "$(dirname "$0")"
case "${1:-}" in
  test|run|package|deps) ;;
  *) echo "Usage: ./build.sh test|run|package|deps" >&2; exit 2 ;;
esac
bash tools/deps.sh
[ "$1" = deps ] && exit 0
exec make "$1"
