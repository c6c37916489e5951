#!/usr/bin/env bash
# install_faults.sh --
#       Installations that go wrong, under Xvfb (with-xvfb.sh --wm), with an
#       installer built by quarrion-mkinstaller from a small product: the
#       unpacker killed during the copy, an install directory on a file
#       system too small for the product, a damaged byte in the installer,
#       and a temporary directory where programs may not run.  None may
#       hang; the first three show the failure, in the wizard's language,
#       instead of the completion page, and install.log still lists every
#       file that was made, which the uninstaller removes; the last installs
#       normally.  The file system cases need root and unshare -m (as CI
#       has); without them they are skipped.
set -euo pipefail
. "$(dirname "$0")/support/install_lib.sh"

setup=$work/faults-setup
small_installer "Fault Test" "$setup"
namespaces=0
if [ "$(id -u)" = 0 ] && unshare -m true 2>/dev/null; then namespaces=1; fi

# failure TEXT-GLOB: the installer's error message box shows a text
# matching the glob; it is acknowledged and the installer ends with 0.
failure() {
  local box text
  box=$(window '^Error$')
  text=$(tk_send .copyFiles '.copyFiles.__tk__messagebox.msg cget -text')
  # shellcheck disable=SC2053
  [[ $text == *$1 ]] || fail "unexpected message: $text"
  keys "$box" Return
  ended 0
  [ -z "$(ls -A "$TEMP")" ] || fail "left in \$TEMP: $(ls -A "$TEMP")"
}

# logged DIR: the files install.log in DIR lists, one per line, sorted.
logged() {
  sed -n 's/^:FILE {\?\([^}]*\)}\?$/\1/p' "$1/install.log" | sort
}

# unlisted DIR [AS]: the files below DIR that DIR's install.log does not
# list; with AS, DIR is a copy of the install directory AS.
unlisted() {
  local as=${2:-$1}
  comm -23 <(cd "$1" && find . -type f | sed "s|^\.|$as|" | sort) <(logged "$1")
}

# 1. The unpacker killed while it waits before "sub dir/notes.txt".
dir=$work/killed
HOLD_AFTER="$dir/tool" install_to "$setup" "$dir"
kill -9 "$(held_unpacker notes.txt)"
failure "El programa de copia termin*antes de completar la copia (terminado por la se*al SIGKILL).*uninstall lo elimina."
[ "$(logged "$dir")" = "$(printf '%s\n' "$dir"/{.install.reserve,data1.bin,data2.bin,data3.bin,empty,install.log,tool,uninstall} | sort)" ] \
  || fail "install.log after the kill: $(cat "$dir/install.log")"
[ -z "$(unlisted "$dir")" ] || fail "files not listed in install.log: $(unlisted "$dir")"
[ ! -e "$dir/.tarn" ] && [ ! -e "$dir/.install.reserve" ] || fail "a record or the reserved room after a failed copy"
echo "the unpacker killed: ok"

# 2. One byte of data2.bin's compressed data inverted in the installer.
damaged=$work/damaged-setup
cp "$setup" "$damaged"
"$shell" "$src/tests/gui/support/flip_byte.tcl" "$damaged" /payload/data2.bin
dir=$work/damaged
install_to "$damaged" "$dir"
failure "No se pudo instalar un archivo:
No se pudo instalar $dir/data2.bin: los datos del instalador est*n da*ados*"
[ ! -e "$dir/data2.bin" ] || fail "the damaged file was left"
for f in data1.bin data3.bin tool "sub dir/notes.txt"; do
  cmp -s "$work/product/$f" "$dir/$f" || fail "$f is not installed"
done
logged "$dir" | grep -q data2.bin && fail "the damaged file is listed"
[ -x "$dir/uninstall" ] || fail "no uninstaller for what was installed"
echo "a damaged installer: ok"

# 3. A failing "Wrapped Application" component in the unpacker, started
# without the display as the installer starts it: it loads the toolkit to
# show the failure in a message box, then goes on to the end.
cat > "$work/unpacker.tcl" <<'TCL'
lassign $argv tree installer prefix
source [file join $env(QUARRION_SOURCE_DIR) tests tcl support unpack_lib.tcl]
file copy -force [makeUnpacker] $prefix-unpack
unpackIni $prefix.ini $installer $prefix-dest $tree \
    -info {InstallComponents {{{Wrapped Application} d ::nosuch {} {}}}}
file delete -force $::work
exit 0
TCL
env -u DISPLAY "$shell" "$work/unpacker.tcl" "$work/product" "$setup" "$work/component"
start env -u DISPLAY QUARRION_DISPLAY="$DISPLAY" "$work/component-unpack" "$work/component.ini"
box=$(window '^Error$')
text=$(tk_send .__tk__messagebox '.__tk__messagebox.msg cget -text')
[[ $text == 'No se pudo completar el paso "d" de la instalaci'*'
invalid command name "::nosuch"' ]] || fail "unexpected message: $text"
keys "$box" Return
ended 0
grep -qx :DONE "$work/out" || fail "the unpacker did not go on: $(tail -3 "$work/out")"
echo "a failing install component in the unpacker: ok"

if [ "$namespaces" = 0 ]; then
  echo "skipped: a small file system and a noexec /tmp need root and unshare -m"
  exit 0
fi

# 4. The install directory on a file system that fills up in the copy: it
# has room for the record (install.log and the uninstaller, which the
# unpacker sets aside first) and about 350 kB more, so data2.bin and
# data3.bin do not fit.  The failure names them and the reason; the
# uninstaller, run in the same mount namespace, removes every file that
# was installed.  What is left is checked from copies made inside the
# namespace.
tiny=$work/tiny
mkdir -p "$tiny"
stub=$(stat -c %s "$bin/bin/quarrion-runtime")
blank=$(stat -c %s "$bin/bin/blank.zip")
size=$(( (2 * (stub + 262144 + blank + 16384) + 65536 + 350000) / 1024 ))k
start unshare -m sh -c 'mount -t tmpfs -o size=$4 quarrion-tiny "$1" || exit 99
  "$2"; status=$?; cp -a "$1" "$3"
  [ -x "$1/inst/uninstall" ] && "$1/inst/uninstall"; find "$1" > "$3.left"
  exit $status' sh "$tiny" "$setup" "$work/tiny-after" "$size"
dest=$(window '^Seleccione donde')
choose "$dest" "$tiny/inst"
click "$dest" "${next[@]}"
box=$(window '^Error$')
text=$(tk_send .copyFiles '.copyFiles.__tk__messagebox.msg cget -text')
[[ $text == *"No se pudieron instalar 2 archivos:
No se pudo instalar $tiny/inst/data2.bin: no queda espacio en el dispositivo
No se pudo instalar $tiny/inst/data3.bin: no queda espacio en el dispositivo

Lo que se instal"*" figura en $tiny/inst/install.log; $tiny/inst/uninstall lo elimina." ]] \
  || fail "unexpected message: $text"
keys "$box" Return
keys "$(window '^Desinstalar$')" Return
complete=$(window '^Desinstalaci.*n completa$')
keys "$complete" Return
ended 0
after=$work/tiny-after/inst
for f in data1.bin empty tool "sub dir/notes.txt"; do
  cmp -s "$work/product/$f" "$after/$f" || fail "$f is not installed"
done
[ ! -e "$after/data2.bin" ] && [ ! -e "$after/data3.bin" ] && [ -x "$after/uninstall" ] \
  || fail "on the full file system: $(ls -A "$after")"
[ -z "$(unlisted "$after" "$tiny/inst")" ] \
  || fail "files not listed in install.log: $(unlisted "$after" "$tiny/inst")"
[ "$(cat "$work/tiny-after.left")" = "$tiny" ] || fail "the uninstaller left: $(cat "$work/tiny-after.left")"
echo "a full file system: ok"

# 5. $TEMP mounted noexec: the unpacker runs from a directory in the home
# directory instead, and nothing is left in either.
dir=$work/noexec
start unshare -m sh -c 'mount -t tmpfs -o noexec quarrion-noexec "$TEMP" || exit 99
  "$1" "$@"; status=$?; ls -A "$TEMP" > "$2"; exit $status' sh "$setup" "$work/temp-left"
dest=$(window '^Seleccione donde')
choose "$dest" "$dir"
click "$dest" "${next[@]}"
finish_installer
same_files "$work/product" "$dir" || fail "the noexec installation is incomplete"
[ ! -s "$work/temp-left" ] || fail "left in the noexec \$TEMP: $(cat "$work/temp-left")"
[ -z "$(ls -A "$HOME")" ] || fail "left in the home directory: $(ls -A "$HOME")"
echo "a noexec temporary directory: ok"

