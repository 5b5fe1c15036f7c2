#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Creates (once) a small source/destination pair under build/demo and a setting file for it,
# so a first start shows the dual tree with its marks at once.
set -eu
demo=${1:-build/demo}
if [ -f "$demo/demo.qlmr" ]; then exit 0; fi
mkdir -p "$demo"
demo=$(cd "$demo" && pwd)
s=$demo/source d=$demo/backup
mkdir -p "$s/写真/2025" "$s/写真/2026" "$s/書類/契約" "$s/音楽" "$d/写真/2025" "$d/書類" "$d/古いもの"
put() { printf '%s\n' "$2" > "$1"; touch -d "$3" "$1"; }
put "$s/写真/2025/夏.jpg"      "summer"            "2025-08-01 10:00:00"
put "$d/写真/2025/夏.jpg"      "summer"            "2025-08-01 10:00:00"   # identical
put "$s/写真/2025/冬.jpg"      "winter, retouched" "2025-12-20 09:00:00"
put "$d/写真/2025/冬.jpg"      "winter"            "2025-12-01 09:00:00"   # newer on the source
put "$s/写真/2026/春.jpg"      "spring"            "2026-04-01 08:00:00"   # only on the source
put "$s/書類/見積書.txt"       "estimate v1"       "2026-01-10 12:00:00"
put "$d/書類/見積書.txt"       "estimate v2"       "2026-02-10 12:00:00"   # newer on the destination
put "$s/書類/契約/契約書.txt"  "contract"          "2026-03-03 15:00:00"
put "$s/書類/メモ.txt"         "memo"              "2026-05-05 11:00:00"
put "$d/書類/メモ.txt"         "memo, longer text" "2026-05-05 11:00:00"   # same time, other size
put "$s/Readme.TXT"            "read me"           "2026-06-01 09:30:00"
put "$d/README.txt"            "read me"           "2026-06-01 09:30:00"   # differs in letter case only
put "$s/音楽/曲.mp3"           "la la la"          "2026-07-07 07:07:07"
put "$s/設定.ini"              "[settings]"        "2026-08-08 08:00:00"
put "$d/設定.ini"              "[settings]"        "2026-08-08 08:00:01"   # within the dead band
put "$d/古いもの/old.log"      "old"               "2024-01-01 00:00:00"   # only on the destination
put "$s/読み取り専用.txt"      "read-only"         "2026-09-09 09:00:00"
put "$d/読み取り専用.txt"      "read-only, old"    "2026-01-09 09:00:00"
chmod a-w "$d/読み取り専用.txt"                                             # write-protected copy
printf '.Source       [%s];\r\n.Destination  [%s];\r\n.Auto_Diff_Check = ON ;\r\n//>Auto_Backup;\r\n' \
  "$s" "$d" > "$demo/demo.qlmr"
echo "demo folders in $demo"
