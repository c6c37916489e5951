#!/usr/bin/env bash
# install_cancel.sh --
#       Cancelling the copy of an installer built by quarrion-mkinstaller
#       from a small product, under Xvfb (with-xvfb.sh --wm): "Yes" in the
#       exit confirmation resumes the copy to its end; "No" stops the
#       unpacker, and install.log lists exactly the files finished before the
#       stop.  The unpacker is held at a known point by the pause marker (the
#       first case) or by a named pipe where a file is to be written (the
#       second).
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

# 2. Held at a named pipe in "sub dir" after the top's files, "Cancelar",
# "No": the unpacker stops there.
dir=$work/two/Cancel
fifo="$dir/sub dir/notes.txt"
mkdir -p "$dir/sub dir"
mkfifo "$fifo"
touch -d 2000-01-01 "$fifo"
install_to "$setup" "$dir"
copy=$(window '^Copiando archivos$')
held_unpacker >/dev/null
click "$copy" "${copycancel[@]}"
confirm=$(window '^Salir del instalador$')
cat "$fifo" >/dev/null &
reader=$!
click "$confirm" "${no[@]}"
ended 0
wait "$reader" || true
[ ! -e "$fifo" ] || fail "the interrupted file was left"
[ -z "$(ls -A "$TEMP")" ] || fail "left in \$TEMP: $(ls -A "$TEMP")"
expected=":FILE {$dir/install.log}"
for f in data1.bin data2.bin data3.bin empty tool; do
  cmp -s "$work/product/$f" "$dir/$f" || fail "$f is not complete"
  expected+=$'\n'":FILE {$dir/$f}"
done
[ "$(sed 's/[{}]//g' "$dir/install.log")" = "$(sed 's/[{}]//g' <<<"$expected")" ] || {
  cat "$dir/install.log" >&2; fail "install.log does not list exactly the finished files"; }
[ ! -e "$dir/uninstall" ] && [ ! -e "$dir/.tarn" ] || fail "a stopped copy made an uninstaller or a record"
echo "Cancelar, No: the finished files are listed: ok"
