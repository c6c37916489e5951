#!/usr/bin/env bash
# installer_walk.sh --
#	The demo installer end to end in testing mode, driven like a user
#	with xdotool: once through every page to Finalizar, once through
#	Cancelar -> Yes -> Cancelar -> No.  Each run must end with status 0
#	and leave no temporary directory.  Screenshots of the pages go to
#	build/screenshots/.  Run under with-xvfb.sh --wm.
set -euo pipefail
bin=${QUARRION_BINARY_DIR:?}
shots=$bin/screenshots
mkdir -p "$shots"
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
export TEMP=$work/temp HOME=$work/home
mkdir -p "$TEMP" "$HOME"
pid=

fail() { echo "installer_walk: $*" >&2; exit 1; }

# start: runs the installer in testing mode.
start() {
  "$bin/bin/quarrionsh" "$bin/installer/NorvaleSkyvane-main.tcl" -T >"$work/out" 2>&1 &
  pid=$!
}

# window TITLE-REGEX: waits until a visible window has that title, prints its id.
window() {
  local id
  for _ in $(seq 1 100); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1) || true
    [ -n "$id" ] && { sleep 0.3; echo "$id"; return 0; }
    sleep 0.1
  done
  fail "no window titled /$1/"
}

# gone ID: waits until the window is no longer visible.
gone() {
  for _ in $(seq 1 50); do
    xdotool search --onlyvisible --name . 2>/dev/null | grep -qx "$1" || return 0
    sleep 0.1
  done
  fail "window $1 still visible"
}

# click ID X Y: a click at a point of the window.
click() {
  xdotool mousemove --window "$1" "$2" "$3" click 1
}

# finish: the installer must end by itself with status 0, leaving nothing.
finish() {
  local status=0
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && fail "the installer did not end"
  wait "$pid" || status=$?
  [ "$status" = 0 ] || { cat "$work/out" >&2; fail "exit status $status"; }
  [ -z "$(ls -A "$TEMP")" ] || fail "left behind: $(ls -A "$TEMP")"
  [ ! -s "$work/out" ] || { cat "$work/out" >&2; fail "unexpected output"; }
}

# The buttons, from the panes' layout: the navigation bar's Next and
# Cancel (Finalizar) and the confirmation's Yes and No.
next=(332 312) cancel=(417 312) yes=(142 138) no=(222 138)

# Every page to the end.
start
dest=$(window '^Seleccione donde')
import -window root "$shots/destination.png"
click "$dest" "${next[@]}"
done_page=$(window 'finalizada$')
gone "$dest"
import -window root "$shots/completion.png"
click "$done_page" "${cancel[@]}"
finish
echo "walk: destination -> copy -> completion -> Finalizar: ok"

# Cancelar, "Yes" (by the keyboard: it has the focus), Cancelar, "No".
start
dest=$(window '^Seleccione donde')
click "$dest" "${cancel[@]}"
confirm=$(window '^Salir del instalador$')
import -window root "$shots/exit-confirmation.png"
xdotool windowactivate --sync "$confirm" key Return
gone "$confirm"
window '^Seleccione donde' >/dev/null
click "$dest" "${cancel[@]}"
confirm=$(window '^Salir del instalador$')
click "$confirm" "${no[@]}"
finish
echo "walk: Cancelar -> Yes -> Cancelar -> No: ok"
