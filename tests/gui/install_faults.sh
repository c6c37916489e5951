#!/usr/bin/env bash
# install_faults.sh --
#       Installations that go wrong, under Xvfb (with-xvfb.sh --wm), with an
#       installer built by quarrion-mkinstaller from a small product: the
#       unpacker killed during the copy, an install directory on a file
#       system too small for the product, a damaged byte in the installer,
#       and a temporary directory where programs may not run.  None may
#       hang; the first three show the failure instead of the completion
#       page and install.log still lists what was made; the last installs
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

# 1. The unpacker killed while it waits at a named pipe in "sub dir".
dir=$work/killed
mkdir -p "$dir/sub dir"
mkfifo "$dir/sub dir/notes.txt"
touch -d 2000-01-01 "$dir/sub dir/notes.txt"
install_to "$setup" "$dir"
kill -9 "$(held_unpacker)"
failure "The unpacker ended before the copy was complete (killed by signal SIGKILL).*uninstall removes it."
[ "$(logged "$dir")" = "$(printf '%s\n' "$dir"/{data1.bin,data2.bin,data3.bin,empty,install.log,tool,uninstall} | sort)" ] \
  || fail "install.log after the kill: $(cat "$dir/install.log")"
[ ! -e "$dir/.tarn" ] || fail "an install record after a failed copy"
echo "the unpacker killed: ok"

# 2. One byte of data2.bin's compressed data inverted in the installer.
damaged=$work/damaged-setup
cp "$setup" "$damaged"
"$shell" "$src/tests/gui/support/flip_byte.tcl" "$damaged" "$work/product/data2.bin"
dir=$work/damaged
install_to "$damaged" "$dir"
failure "One file could not be installed:
cannot install $dir/data2.bin: *"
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
[[ $text == 'invalid command name "::nosuch"'* ]] || fail "unexpected message: $text"
keys "$box" Return
ended 0
[ "$(tail -1 "$work/out")" = :DONE ] || fail "the unpacker did not go on: $(tail -3 "$work/out")"
echo "a failing install component in the unpacker: ok"

if [ "$namespaces" = 0 ]; then
  echo "skipped: a small file system and a noexec /tmp need root and unshare -m"
  exit 0
fi

# 4. The install directory on a 300 kB file system (a tmpfs in a private
# mount namespace): it fills up in data2.bin.  What is left is checked
# inside the namespace, from a copy made after the installer ends.
tiny=$work/tiny
mkdir -p "$tiny"
start unshare -m sh -c 'mount -t tmpfs -o size=300k quarrion-tiny "$1" || exit 99
  "$2"; status=$?; cp -a "$1" "$3"; exit $status' sh "$tiny" "$setup" "$work/tiny-after"
dest=$(window '^Seleccione donde')
choose "$dest" "$tiny/inst"
click "$dest" "${next[@]}"
failure "2 files could not be installed:
cannot install $tiny/inst/data2.bin: *no space left on device*
cannot install $tiny/inst/data3.bin: *The uninstaller could not be written: *"
after=$work/tiny-after/inst
for f in data1.bin empty tool "sub dir/notes.txt"; do
  cmp -s "$work/product/$f" "$after/$f" || fail "$f is not installed"
done
[ ! -e "$after/data2.bin" ] && [ ! -e "$after/data3.bin" ] && [ ! -e "$after/uninstall" ] \
  || fail "partial files left on the full file system: $(ls "$after")"
[ "$(logged "$after")" = "$(printf '%s\n' "$tiny/inst"/{data1.bin,empty,install.log,tool,'sub dir/notes.txt'} | sort)" ] \
  || fail "install.log on the full file system: $(cat "$after/install.log")"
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

