#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian package as dpkg-buildpackage makes it from a copy of the tree (tools/make_deb.sh):
# lintian finds no error and no warning and only the info tags listed below; the programs are
# hardened and stripped, with their debug symbols in quillmere-dbgsym; the manual pages,
# completion, icons, guide, licence and metainfo are where Debian and the desktop look; the
# unpacked programs run without a display.
#   package_e2e.sh BUILD_DIR        (exit 77: no dpkg-buildpackage here, or a core-only build)
set -u
build=$1
src=$(cd "$(dirname "$0")/../.." && pwd)
if grep -q '^QLMR_CORE_ONLY:BOOL=ON' "$build/CMakeCache.txt"; then
  echo "core-only build: the package needs the window program"; exit 77
fi
for tool in dpkg-buildpackage lintian readelf; do
  command -v $tool > /dev/null || { echo "$tool not found: no package built"; exit 77; }
done
work=$(mktemp -d /tmp/qlmr-package-XXXXXX)
export XDG_STATE_HOME=$work/state
trap 'rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$2"; then echo "FAIL: $1"; fail=1; return 1; fi; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
# The package's version: the project's, then the Debian revision.
debversion=$(cd "$src" && dpkg-parsechangelog -S Version)
arch=$(dpkg --print-architecture)
deb=$work/out/quillmere_${debversion}_${arch}.deb
dbg=$work/out/quillmere-dbgsym_${debversion}_${arch}.deb
JOBS=${JOBS:-2} bash "$src/tools/make_deb.sh" "$work/out" > "$work/build.log" 2>&1; rc=$?
check "dpkg-buildpackage makes $(basename "$deb") and $(basename "$dbg")" \
  '[ $rc -eq 0 ] && [ -f "$deb" ] && [ -f "$dbg" ]' || { tail -n 40 "$work/build.log"; exit 1; }
check "the package's version is the project's (debian/changelog = CMakeLists.txt)" \
  '[ "${debversion%-*}" = "$version" ] && [ "$(dpkg-deb -f "$deb" Version)" = "$debversion" ]'
check "dh built with cmake, not the top Makefile" 'grep -q "cd obj-.* && cmake" "$work/build.log"'
check "the package's own tests were not run" '! grep -q "ctest" "$work/build.log"'

depends=$(dpkg-deb -f "$deb" Depends)
check "the library dependencies are computed" \
  'case "$depends" in *libwx*3.2*) case "$depends" in *libc6*) true ;; *) false ;; esac ;; *) false ;; esac' ||
  echo "Depends: $depends"
check "a Japanese font is recommended" 'dpkg-deb -f "$deb" Recommends | grep -q fonts-vlgothic'

# lintian: no error, no warning; the one override is used; info tags only from this list (a
# new one fails here, so that it is looked at and fixed or added with its reason):
#   spelling-error-in-binary: "chracter" is in the preferences' English text, which is kept
#     byte for byte as the program has always shown it.
allowed_info="spelling-error-in-binary"
lintian --show-overrides --display-info --tag-display-limit 0 "$work/out"/quillmere_"${debversion}"_"${arch}".changes \
  > "$work/lintian.txt" 2>&1
grep -E "^[EWIO]: " "$work/lintian.txt" | sed 's/^/lintian: /'
check "lintian finds no error or warning" '! grep -E "^[EW]: " "$work/lintian.txt"'
check "the first changelog entry's tag is overridden, with its reason" \
  'grep -q "^O: quillmere.*initial-upload-closes-no-bugs" "$work/lintian.txt"'
for tag in $(sed -n 's/^I: [^ ]* \([a-z0-9-]*\).*/\1/p' "$work/lintian.txt" | sort -u); do
  case " $allowed_info " in
    *" $tag "*) ;;
    *) echo "FAIL: lintian info tag $tag is not one this test accepts:"; grep "^I: .* $tag" "$work/lintian.txt"; fail=1 ;;
  esac
done

root=$work/root
dpkg -x "$deb" "$root"
for prog in quillmere quillmere-cli; do
  bin=$root/usr/bin/$prog
  check "$prog is a position-independent executable" 'readelf -h "$bin" | grep -q "Type: *DYN"'
  check "$prog binds now" 'readelf -d "$bin" | grep -qE "BIND_NOW|FLAGS_1.*NOW"'
  check "$prog calls fortified functions" 'readelf -s --wide -D "$bin" 2>/dev/null | grep -q "__[a-z_]*_chk"'
  check "$prog has no .comment section and no debug info" \
    '! readelf -S --wide "$bin" | grep -qE "\.comment|\.debug_info"'
  check "$prog has its manual page" '[ -s "$root/usr/share/man/man1/$prog.1.gz" ]'
done
check "the debug symbols are in quillmere-dbgsym" 'dpkg-deb -c "$dbg" > "$work/dbgsym.txt" && grep -q "usr/lib/debug/.build-id/.*\.debug" "$work/dbgsym.txt"'

doc=$root/usr/share/doc/quillmere
check "the MIT licence in the copyright file" 'grep -q "^License: MIT" "$doc/copyright"'
check "the changelog" '[ -s "$doc/changelog.Debian.gz" ]'
check "the user guide under usr/share/doc, where the help command finds it through its link" \
  'cmp -s "$root/usr/share/quillmere/doc.htm" "$src/doc/doc.htm" && [ -L "$root/usr/share/quillmere/doc.htm" ] &&
   [ "$(readlink -f "$root/usr/share/quillmere/doc.htm")" = "$(readlink -f "$doc/doc.htm")" ]'
check "the bash completion" '[ -s "$root/usr/share/bash-completion/completions/quillmere-cli" ]'
for size in 16 24 32 48 64 128 256; do
  png=$root/usr/share/icons/hicolor/${size}x${size}/apps/quillmere.png
  hex=$(printf '%08x%08x' "$size" "$size")
  check "the ${size}x${size} icon is a PNG of that size" \
    '[ "$(od -An -tx1 -j12 -N12 "$png" 2>/dev/null | tr -d " \n")" = "49484452$hex" ]'
done
check "the scalable icon" 'grep -q "<svg" "$root/usr/share/icons/hicolor/scalable/apps/quillmere.svg"'
meta=$root/usr/share/metainfo/io.github.quillmere.quillmere.metainfo.xml
check "the metainfo is named after its component id and names the version" \
  'grep -q "<id>io.github.quillmere.quillmere</id>" "$meta" && grep -q "<release version=\"$version\"" "$meta"'
if command -v appstreamcli > /dev/null; then
  check "appstreamcli validate-tree passes on the unpacked package" \
    'appstreamcli validate-tree --no-net "$root" > "$work/validate.txt" 2>&1' || cat "$work/validate.txt"
fi

out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/quillmere-cli" --version 2>&1); rc=$?
check "the unpacked quillmere-cli --version prints \"quillmere-cli $version\"" \
  '[ $rc -eq 0 ] && [ "$out" = "quillmere-cli $version" ]' || echo "got ($rc): $out"
out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/quillmere" --version 2>&1); rc=$?
check "the unpacked quillmere --version prints \"quillmere $version\" without a display" \
  '[ $rc -eq 0 ] && [ "$out" = "quillmere $version" ]' || echo "got ($rc): $out"
env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/quillmere" --help > "$work/help.txt" 2>&1; rc=$?
check "the unpacked quillmere --help prints its usage without a display" \
  '[ $rc -eq 0 ] && grep -q "^Usage: quillmere" "$work/help.txt"' || cat "$work/help.txt"
mkdir -p "$work/a" "$work/b"; printf 'x\n' > "$work/a/x.txt"
"$root/usr/bin/quillmere-cli" backup "$work/a" "$work/b" > "$work/run.txt" 2>&1; rc=$?
check "the unpacked quillmere-cli backs up" '[ $rc -eq 0 ] && [ -f "$work/b/x.txt" ]' || cat "$work/run.txt"
exit $fail
