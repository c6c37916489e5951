#!/usr/bin/env bash
# without-host-tcl.sh command...
# Runs the command with Debian's Tcl/Tk script libraries hidden (empty
# directories mounted over them in a private mount namespace), to prove the
# runtime needs nothing outside its own archive.  Needs root (CI runs as
# root); exits 77, which ctest reports as skipped, when that is impossible.
set -u
if [ "${QUARRION_HIDDEN:-}" != 1 ]; then
  if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null; then
    echo "skipped: hiding the host's Tcl library needs root and unshare" >&2
    exit 77
  fi
  exec unshare -m env QUARRION_HIDDEN=1 "$0" "$@"
fi
empty=$(mktemp -d)
for dir in /usr/share/tcltk /usr/lib/tcltk; do
  [ -d "$dir" ] && mount --bind "$empty" "$dir"
done
if [ -e /usr/share/tcltk/tcl8.6/init.tcl ]; then
  echo "could not hide /usr/share/tcltk" >&2
  exit 1
fi
"$@"
status=$?
for dir in /usr/share/tcltk /usr/lib/tcltk; do umount "$dir" 2>/dev/null; done
rmdir "$empty"
exit $status
