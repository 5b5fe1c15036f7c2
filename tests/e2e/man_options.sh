#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The manual pages describe every option that the programs' own --help lists: each option
# of the built program's --help appears in bold (as the pages name an option) in its page.
#   man_options.sh BUILD_DIR CLI [GUI]
set -u
build=$1 cli=$2 gui=${3:-}
fail=0

# Options as --help shows them: a word that starts with one or two dashes and a letter.
help_options() {
  grep -oE '(^|[^A-Za-z0-9_-])--?[A-Za-z][A-Za-z0-9-]*' | sed -E 's/^[^-]+//' | sort -u
}

check_page() {
  local prog=$1 page=$2 opts opt n=0
  if [ ! -f "$page" ]; then echo "FAIL: $page was not built"; fail=1; return; fi
  opts=$(env -u DISPLAY -u WAYLAND_DISPLAY "$prog" --help 2>&1 | help_options)
  if [ -z "$opts" ]; then echo "FAIL: $(basename "$prog") --help lists no option"; fail=1; return; fi
  for opt in $opts; do
    n=$((n + 1))
    grep -qF "\\fB$opt\\fR" "$page" ||
      { echo "FAIL: $(basename "$page") does not describe $opt, which --help lists"; fail=1; }
  done
  echo "$(basename "$page"): $n options of --help checked"
}

check_page "$cli" "$build/man/quillmere-cli.1"
if [ -n "$gui" ]; then
  check_page "$gui" "$build/man/quillmere.1"
fi
exit $fail
