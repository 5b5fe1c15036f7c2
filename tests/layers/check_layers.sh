#!/usr/bin/env bash
# The layers of the source tree, read from the #include lines:
#   util < model < settings < jobs < ops < session < cli, app / views / dialogs
# and inside ops: disk < side < remote < compare < listing < check, backup, delete; disk < catalog < backup.
# A file may include its own folder and the folders below it, never one above; nothing below
# the window includes a GUI header of wx (the core is built without wx's GUI flags); no two
# files of src/ops include each other, however far round.
#   tests/layers/check_layers.sh [SOURCE_ROOT]
set -u
top=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$top/src" || exit 2
fail=0

# What each folder may include (folders of src, or of src/ops).
declare -A may=(
  [util]="util"
  [model]="util model"
  [settings]="util model settings"
  [jobs]="util model settings jobs"
  [ops/disk]="util model settings jobs ops/disk"
  [ops/side]="util model settings jobs ops/disk ops/side"
  [ops/remote]="util model settings jobs ops/disk ops/side ops/remote"
  [ops/compare]="util model settings jobs ops/disk ops/side ops/remote ops/compare"
  [ops/listing]="util model settings jobs ops/disk ops/side ops/remote ops/compare ops/listing"
  [ops/check]="util model settings jobs ops/disk ops/side ops/remote ops/compare ops/listing ops/check"
  [ops/catalog]="util model settings jobs ops/disk ops/catalog"
  [ops/backup]="util model settings jobs ops/disk ops/side ops/remote ops/compare ops/listing ops/catalog ops/backup"
  [ops/delete]="util model settings jobs ops/disk ops/side ops/remote ops/compare ops/listing ops/delete"
  [session]="util model settings jobs ops session"
  [cli]="util model settings jobs ops session cli"
)
# The wx headers of its base library that the core may use.
wx_base=" string.h event.h log.h strconv.h utils.h filefn.h filename.h datetime.h arrstr.h thread.h
  intl.h translation.h tokenzr.h textfile.h file.h ffile.h wfstream.h txtstrm.h dir.h stdpaths.h
  buffer.h crt.h regex.h hashmap.h app.h evtloop.h init.h cmdline.h stopwatch.h timer.h "

folder_of() {  # src-relative file -> its layer folder
  case $1 in
    ops/*/*) echo "${1%/*}" ;;
    ops/*) echo ops ;;
    */*) echo "${1%%/*}" ;;
  esac
}
in_list() { case " $2 " in *" $1 "*) return 0 ;; *) return 1 ;; esac; }

edges=()
while IFS= read -r file; do
  from=$(folder_of "$file")
  allowed=${may[$from]-}
  [ -n "$allowed" ] || [ "$from" = ops ] || continue  # app, views, dialogs: anything
  n=0
  while IFS= read -r line; do
    n=$((n + 1))
    case $line in
      '#include "'*) inc=${line#'#include "'}; inc=${inc%%'"'*} ;;
      '#include <wx/'*) inc=${line#'#include <wx/'}; inc=${inc%%'>'*}
        if ! in_list "$inc" "$wx_base"; then
          echo "$file:$n: a GUI header of wx below the window: <wx/$inc>"; fail=1
        fi
        continue ;;
      *) continue ;;
    esac
    case $inc in */*) ;; *) continue ;; esac  # a header beside it
    to=$(folder_of "$inc")
    ok=0
    in_list "$to" "$allowed" && ok=1
    case $to in ops/*) in_list ops "$allowed" && ok=1 ;; esac
    if [ "$from" = ops ]; then
      echo "$file: a file of src/ops belongs in one of its folders"; fail=1
    elif [ $ok -eq 0 ]; then
      echo "$file:$n: $from includes $inc, a layer above it"; fail=1
    fi
    case $file in ops/*)
      case $inc in ops/*) edges+=("$file $inc") ;; esac ;;
    esac
  done < <(grep -E '^[[:space:]]*#[[:space:]]*include' "$file" | sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*/#include /')
done < <(find util model settings jobs ops session cli -name '*.h' -o -name '*.cpp' | sort)

if [ ${#edges[@]} -gt 0 ]; then
  loop=$(printf '%s\n' "${edges[@]}" | awk '$1 != $2' | tsort 2>&1 >/dev/null)
  if [ -n "$loop" ]; then
    echo "an include circle in src/ops:"; echo "$loop"; fail=1
  fi
fi
[ $fail -eq 0 ] && echo "layers: every include goes down"
exit $fail
