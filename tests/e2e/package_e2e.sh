#!/usr/bin/env bash
# The Debian package: made by CPack from a build tree, named quillmere_VERSION_ARCH.deb, with
# its library dependencies and a Japanese font recommended; unpacked into a temporary root, its
# quillmere-cli runs and says its version, and the metainfo file validates.
#   package_e2e.sh BUILD_DIR
set -u
build=$1
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/qlmr-package-XXXXXX)
export XDG_STATE_HOME=$work/state
trap 'rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$2"; then echo "FAIL: $1"; fail=1; return 1; fi; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
deb=$work/out/quillmere_${version}_${arch}.deb
(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/out") > "$work/cpack.log" 2>&1; rc=$?
check "cpack makes $(basename "$deb")" '[ $rc -eq 0 ] && [ -f "$deb" ]' || { cat "$work/cpack.log"; exit 1; }

depends=$(dpkg-deb -f "$deb" Depends)
check "the library dependencies are computed" 'case "$depends" in *libwxbase3.2*libc6*|*libc6*libwxbase3.2*) true ;; *) false ;; esac' ||
  echo "Depends: $depends"
check "a Japanese font is recommended" 'dpkg-deb -f "$deb" Recommends | grep -q fonts-vlgothic'
check "the version is the project's" '[ "$(dpkg-deb -f "$deb" Version)" = "$version" ]'

root=$work/root
dpkg -x "$deb" "$root"
out=$("$root/usr/bin/quillmere-cli" --version 2>&1); rc=$?
check "the unpacked quillmere-cli --version prints \"quillmere-cli $version\"" '[ $rc -eq 0 ] && [ "$out" = "quillmere-cli $version" ]' ||
  echo "got ($rc): $out"
mkdir -p "$work/a" "$work/b"; printf 'x\n' > "$work/a/x.txt"
"$root/usr/bin/quillmere-cli" backup "$work/a" "$work/b" > "$work/run.txt" 2>&1; rc=$?
check "the unpacked quillmere-cli backs up" '[ $rc -eq 0 ] && [ -f "$work/b/x.txt" ]' || cat "$work/run.txt"

if grep -q '^QLMR_CORE_ONLY:BOOL=ON' "$build/CMakeCache.txt"; then
  echo "core-only build: no window in the package"
  exit $fail
fi
check "the window program is in it" '[ -x "$root/usr/bin/quillmere" ]'
check "the user guide is in usr/share/quillmere" 'cmp -s "$root/usr/share/quillmere/doc.htm" "$src/doc/doc.htm"'
meta=$root/usr/share/metainfo/quillmere.metainfo.xml
check "the metainfo names the version" 'grep -q "<release version=\"$version\"" "$meta"'
if command -v appstreamcli > /dev/null; then
  check "the metainfo validates" 'appstreamcli validate --no-net "$meta" > "$work/validate.txt" 2>&1' || cat "$work/validate.txt"
else
  echo "appstreamcli not found: metainfo not validated"
fi
exit $fail
