#!/usr/bin/env bash
# `cmake --install` from a build tree into a fresh prefix: every file where a desktop looks
# for it, the installed command line runs, and nothing is registered for a temporary prefix.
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
check "the user guide in share/quillmere, as in the sources" 'cmp -s "$P/share/quillmere/doc.htm" "$src/doc/doc.htm"'
check "the metainfo file installed" 'grep -q "<launchable type=\"desktop-id\">quillmere.desktop</launchable>" "$P/share/metainfo/quillmere.metainfo.xml"'

png=$P/share/icons/hicolor/32x32/apps/quillmere.png
svg=$P/share/icons/hicolor/scalable/apps/quillmere.svg
check "32x32 icon installed" '[ -f "$png" ]'
check "the icon is a 32 x 32 PNG" '[ "$(od -An -tx1 -j0 -N8 "$png" | tr -d " \n")" = 89504e470d0a1a0a ] &&
  [ "$(od -An -tx1 -j16 -N8 "$png" | tr -d " \n")" = 0000002000000020 ]'
check "scalable icon installed" 'grep -q "viewBox=\"0 0 32 32\"" "$svg"'
if command -v python3 > /dev/null; then
  # Decode both icons and compare them pixel by pixel with the window's XPM picture.
  python3 - "$src/src/views/icons.cpp" "$png" "$svg" > "$work/pixels.txt" 2>&1 <<'PY'
import re, struct, sys, zlib
cpp, png, svg = sys.argv[1:4]
text = open(cpp, encoding="utf-8").read()
body = text[text.index("xpm_App_Icon[]"):]
rows = re.findall(r'"([^"]*)"', body[:body.index("};")])
w, h, n, cpp_ = map(int, rows[0].split())
colours = {}
for line in rows[1:1 + n]:
    key, value = line[:cpp_], line.split(" c ")[1].strip()
    colours[key] = (0, 0, 0, 0) if value.lower() == "none" else tuple(bytes.fromhex(value[1:])) + (255,)
want = [[colours[r[x * cpp_:(x + 1) * cpp_]] for x in range(w)] for r in rows[1 + n:1 + n + h]]

data = open(png, "rb").read()
pos, idat = 8, b""
while pos < len(data):
    length, kind = struct.unpack(">I4s", data[pos:pos + 8])
    chunk = data[pos + 8:pos + 8 + length]
    assert zlib.crc32(kind + chunk) == struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])[0], kind
    if kind == b"IHDR":
        assert struct.unpack(">IIBBBBB", chunk) == (w, h, 8, 6, 0, 0, 0), chunk
    if kind == b"IDAT":
        idat += chunk
    pos += 12 + length
raw = zlib.decompress(idat)
stride = 1 + 4 * w
for y in range(h):
    assert raw[y * stride] == 0
    got = [tuple(raw[y * stride + 1 + 4 * x:y * stride + 5 + 4 * x]) for x in range(w)]
    assert got == want[y], ("png row", y)

drawn = [[(0, 0, 0, 0)] * w for _ in range(h)]
for x, y, rw, rh, fill in re.findall(r'<rect x="(\d+)" y="(\d+)" width="(\d+)" height="(\d+)" fill="#(\w{6})"/>',
                                     open(svg).read()):
    for yy in range(int(y), int(y) + int(rh)):
        for xx in range(int(x), int(x) + int(rw)):
            drawn[yy][xx] = tuple(bytes.fromhex(fill)) + (255,)
assert drawn == want, "svg differs"
print("pixels ok")
PY
  check "both icons show the window's picture" 'grep -q "pixels ok" "$work/pixels.txt"' || cat "$work/pixels.txt"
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
