#!/usr/bin/env bash
# `cmake --install` from a build tree into a fresh prefix: every file where a desktop, man or
# bash looks for it, the installed programs run (the window's --help and --version without a
# display), and nothing is registered for a temporary prefix.
#   install_e2e.sh BUILD_DIR
set -u
build=$1
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/qlmr-install-XXXXXX)
# Every run writes a log file: never into the user's own folder.
export XDG_STATE_HOME=$work/state
trap 'rm -rf "$work"' EXIT
fail=0
check() { if ! eval "$2"; then echo "FAIL: $1"; fail=1; return 1; fi; }
P=$work/prefix

cmake --install "$build" --prefix "$P" > "$work/install.log" 2>&1; rc=$?
check "cmake --install succeeds" '[ $rc -eq 0 ] && ! grep -q "CMake \(Warning\|Error\)" "$work/install.log"' || cat "$work/install.log"

check "quillmere-cli installed" '[ -x "$P/bin/quillmere-cli" ]'
"$P/bin/quillmere-cli" --help > "$work/help.txt" 2>&1; rc=$?
check "the installed quillmere-cli --help runs" '[ $rc -eq 0 ] && grep -q "FILE.qlmr" "$work/help.txt"'
mkdir -p "$work/a" "$work/b"; printf 'x\n' > "$work/a/x.txt"
printf '.Source [%s];\n.Destination [%s];\n.Auto_Backup = ON ;\n' "$work/a" "$work/b" > "$work/run.qlmr"
"$P/bin/quillmere-cli" "$work/run.qlmr" > "$work/run.txt" 2>&1; rc=$?
check "the installed quillmere-cli backs up through a setting file" '[ $rc -eq 0 ] && [ -f "$work/b/x.txt" ]'

if grep -q '^QLMR_CORE_ONLY:BOOL=ON' "$build/CMakeCache.txt"; then
  echo "core-only build: no window, so no desktop files to check"
  exit $fail
fi

check "quillmere installed" '[ -x "$P/bin/quillmere" ]'
for opt in --help --version; do
  env -u DISPLAY -u WAYLAND_DISPLAY timeout 20 "$P/bin/quillmere" $opt > "$work/gui$opt.txt" 2>&1; rc=$?
  check "quillmere $opt prints and exits 0 without a display" '[ $rc -eq 0 ] && grep -qE "^(Usage: quillmere|quillmere [0-9])" "$work/gui$opt.txt"' ||
    { echo "exit $rc:"; cat "$work/gui$opt.txt"; }
done
check "the user guide in share/doc/quillmere, as in the sources" 'cmp -s "$P/share/doc/quillmere/doc.htm" "$src/doc/doc.htm"'
check "share/quillmere/doc.htm, where the help command looks, leads to it" \
  '[ -L "$P/share/quillmere/doc.htm" ] && cmp -s "$P/share/quillmere/doc.htm" "$src/doc/doc.htm"'
for page in quillmere quillmere-cli; do
  check "manual page $page(1) installed" 'grep -q "^\.TH \"$page\" \"1\"" "$P/share/man/man1/$page.1"'
done
check "bash completion installed" 'grep -q "^complete -F _quillmere_cli quillmere-cli" "$P/share/bash-completion/completions/quillmere-cli"'
meta=$P/share/metainfo/io.github.quillmere.quillmere.metainfo.xml
check "the metainfo file installed under its component id" \
  'grep -q "<launchable type=\"desktop-id\">quillmere.desktop</launchable>" "$meta" && grep -q "<project_license>MIT</project_license>" "$meta"'

for size in 16 24 32 48 64 128 256; do
  png=$P/share/icons/hicolor/${size}x${size}/apps/quillmere.png
  hex=$(printf '%08x%08x' "$size" "$size")
  # The PNG signature, then the IHDR chunk with the width and height.
  check "the ${size}x${size} icon is a PNG of that size" \
    '[ "$(od -An -tx1 -N24 "$png" 2>/dev/null | tr -d " \n")" = "89504e470d0a1a0a0000000d49484452$hex" ]'
done
svg=$P/share/icons/hicolor/scalable/apps/quillmere.svg
check "scalable icon installed, with no background filling its square" \
  'grep -q "<svg" "$svg" && ! grep -qE "<rect[^>]*width=\"64\"[^>]*height=\"64\"" "$svg"'
if command -v appstreamcli > /dev/null; then
  check "appstreamcli validate-tree passes on the installed tree" \
    'appstreamcli validate-tree --no-net "$P" > "$work/validate.txt" 2>&1' || cat "$work/validate.txt"
fi

desk=$P/share/applications/quillmere.desktop
check ".desktop entry installed" '[ -f "$desk" ]'
for line in 'Name=Quillmere' 'Exec=quillmere %f' 'Icon=quillmere' 'Type=Application' \
            'MimeType=application/x-quillmere-settings;'; do
  check ".desktop has $line" 'grep -qxF "$line" "$desk"'
done
if command -v desktop-file-validate > /dev/null; then
  check ".desktop entry validates" 'desktop-file-validate "$desk"'
fi

mime=$P/share/mime/packages/quillmere.xml
check "MIME package installed" '[ -f "$mime" ]'
check "MIME package names the type and the pattern" \
  'grep -q "type=\"application/x-quillmere-settings\"" "$mime" && grep -q "pattern=\"\*.qlmr\"" "$mime"'
check "no cache made for a temporary prefix" '[ ! -e "$P/share/mime/mime.cache" ] && [ ! -e "$P/share/applications/mimeinfo.cache" ]'
if command -v update-mime-database > /dev/null; then
  # Build a database from the package alone: the pattern really maps to our type.
  mkdir -p "$work/db/packages" && cp "$mime" "$work/db/packages/"
  update-mime-database "$work/db" > "$work/mime.log" 2>&1; rc=$?
  check "update-mime-database accepts the package" '[ $rc -eq 0 ] && ! grep -qi "error\|warning" "$work/mime.log"'
  check "*.qlmr maps to application/x-quillmere-settings" \
    'grep -qE "^[0-9]+:application/x-quillmere-settings:\*\.qlmr$" "$work/db/globs2"'
fi

# Into ~/.local (HOME pointed at a temporary folder) the desktop's MIME database is refreshed,
# so a double-click works at once; staged with DESTDIR it is not.
if command -v update-mime-database > /dev/null; then
  home=$work/home
  HOME=$home cmake --install "$build" --prefix "$home/.local" > "$work/home.log" 2>&1; rc=$?
  check "install into ~/.local succeeds" '[ $rc -eq 0 ] && ! grep -q "CMake \(Warning\|Error\)" "$work/home.log"' || cat "$work/home.log"
  check "~/.local: the MIME database knows *.qlmr" \
    'grep -qE "^[0-9]+:application/x-quillmere-settings:\*\.qlmr$" "$home/.local/share/mime/globs2"'
  HOME=$home DESTDIR=$work/stage cmake --install "$build" --prefix "$home/.local" > "$work/stage.log" 2>&1; rc=$?
  check "a DESTDIR install succeeds" '[ $rc -eq 0 ] && [ -f "$work/stage$home/.local/share/mime/packages/quillmere.xml" ]'
  check "a DESTDIR install refreshes nothing" '[ ! -e "$work/stage$home/.local/share/mime/mime.cache" ]'
fi

exit $fail
