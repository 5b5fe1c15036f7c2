#!/usr/bin/env bash
# tools/deps.sh decides on the Japanese font from fontconfig's list, installing nothing here:
# a stubbed fc-list and package database on the PATH, and its dry run.
#   deps_font.sh PATH/TO/tools/deps.sh
set -u
deps=$1
work=$(mktemp -d /tmp/qlmr-e2e-deps-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$2"; then echo "FAIL: $1"; fail=1; fi; }

# A package database that has everything but what STUB_MISSING names.
mkdir -p "$work/base"
cat > "$work/base/dpkg-query" <<'STUB'
#!/bin/bash
p=${!#}
case " ${STUB_MISSING:-} " in *" $p "*) exit 1 ;; esac
echo "install ok installed"
STUB
# apt-get must never run in a dry run.
printf '#!/bin/bash\necho "apt-get ran: $*" >&2\nexit 3\n' > "$work/base/apt-get"
for tool in bash grep id cat; do ln -s "$(command -v $tool)" "$work/base/$tool"; done
mkdir -p "$work/nofont" "$work/font"
printf '#!/bin/bash\nexit 0\n' > "$work/nofont/fc-list"
printf '#!/bin/bash\necho "VL Gothic,VL ゴシック"\n' > "$work/font/fc-list"
chmod +x "$work"/*/*

run() {  # run PATH-DIRS MISSING
  STUB_MISSING=$2 QLMR_DEPS_DRY_RUN=1 PATH=$1 "$work/base/bash" "$deps" 2>&1
}

# case | PATH | packages missing | wanted in the output | not wanted
while IFS='|' read -r name path miss want unwanted; do
  out=$(run "$path" "$miss")
  rc=$?
  check "$name: exit 0 ($rc): $out" '[ $rc -eq 0 ]'
  [ -n "$want" ] && check "$name: says \"$want\": $out" 'grep -q -- "$want" <<<"$out"'
  [ -n "$unwanted" ] && check "$name: no \"$unwanted\": $out" '! grep -q -- "$unwanted" <<<"$out"'
done <<CASES
no Japanese font|$work/nofont:$work/base||Would install: fonts-vlgothic|apt-get ran
a Japanese font|$work/font:$work/base|||fonts-vlgothic
font and tools with the rest|$work/nofont:$work/base|xdg-utils|Would install: xdg-utils fonts-vlgothic|apt-get ran
no fontconfig yet: it comes first|$work/base|fontconfig|Would install: fontconfig|apt-get ran
no fontconfig yet: then the font|$work/base|fontconfig|Would install: fonts-vlgothic|
everything there|$work/font:$work/base|||Would install
CASES
exit $fail
