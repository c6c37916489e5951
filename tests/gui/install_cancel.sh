#!/usr/bin/env bash
# install_cancel.sh --
#       Cancelling the copy of an installer built by quarrion-mkinstaller
#       from a small product, under Xvfb (with-xvfb.sh --wm): "Yes" in the
#       exit confirmation resumes the copy to its end; "No" stops the
#       unpacker, and install.log lists exactly the files finished before the
#       stop.  The unpacker is held at a known point by the pause marker:
#       before the first file, or (a link to an installed file) before the
#       file that follows it.
set -euo pipefail
. "$(dirname "$0")/support/install_lib.sh"

setup=$work/cancel-setup
small_installer "Cancel Test" "$setup"

# 1. Paused before the first file, "Cancelar", "Yes": the copy resumes.
dir=$work/one/Cancel
start "$setup"
dest=$(window '^Seleccione donde')
tarn=$(echo "$TEMP"/TARN*)
touch "$tarn/.pause"
choose "$dest" "$dir"
click "$dest" "${next[@]}"
copy=$(window '^Copiando archivos$')
click "$copy" "${copycancel[@]}"
confirm=$(window '^Salir del instalador$')
[ ! -e "$dir/data1.bin" ] || fail "the copy went on while paused"
click "$confirm" "${yes[@]}"
finish_installer
same_files "$work/product" "$dir" || fail "the resumed copy is incomplete"
[ -x "$dir/uninstall" ] || fail "no uninstaller after the resumed copy"
echo "Cancelar, Yes: the copy resumes: ok"

# 2. Held after the top's files, before "sub dir", "Cancelar", "No": the
# unpacker stops there.
dir=$work/two/Cancel
HOLD_AFTER="$dir/tool" install_to "$setup" "$dir"
copy=$(window '^Copiando archivos$')
held_unpacker notes.txt >/dev/null
click "$copy" "${copycancel[@]}"
confirm=$(window '^Salir del instalador$')
click "$confirm" "${no[@]}"
ended 0
[ ! -e "$dir/sub dir/notes.txt" ] || fail "the file after the stop was installed"
[ -z "$(ls -A "$TEMP")" ] || fail "left in \$TEMP: $(ls -A "$TEMP")"
[ -z "$(find "$dir" -name '.*.new*' -o -name .install.reserve)" ] || fail "left: $(ls -A "$dir")"
expected=":FILE {$dir/install.log}"$'\n'":PRODUCT {Cancel Test}"
for level in "$work/two" "$dir"; do expected+=$'\n'":DIR {$level}"; done
expected+=$'\n'":FILE {$dir/.install.reserve}"
for f in data1.bin data2.bin data3.bin empty tool; do
  cmp -s "$work/product/$f" "$dir/$f" || fail "$f is not complete"
  expected+=$'\n'":FILE {$dir/$f}"
done
expected+=$'\n'":DIR {$dir/sub dir}"
[ "$(sed 's/[{}]//g' "$dir/install.log")" = "$(sed 's/[{}]//g' <<<"$expected")" ] || {
  cat "$dir/install.log" >&2; fail "install.log does not list exactly the finished files"; }
[ ! -e "$dir/uninstall" ] && [ ! -e "$dir/.tarn" ] || fail "a stopped copy made an uninstaller or a record"
echo "Cancelar, No: the finished files are listed: ok"
