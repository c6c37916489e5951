#!/usr/bin/env bash
# installer_walk.sh --
#       The demo installer end to end in testing mode, driven like a user
#       with xdotool: once through every page to Finalizar, once through
#       Cancelar -> Yes -> Cancelar -> No.  Each run must end with status 0
#       and leave no temporary directory.  Screenshots of the pages go to
#       build/screenshots/.  Run under with-xvfb.sh --wm.
set -euo pipefail
source "${QUARRION_SOURCE_DIR:?}/tests/gui/support/install_lib.sh"

# finish: the installer must end by itself with status 0, leaving nothing.
finish() {
  ended 0
  [ -z "$(ls -A "$TEMP")" ] || fail "left behind: $(ls -A "$TEMP")"
  [ ! -s "$work/out" ] || { cat "$work/out" >&2; fail "unexpected output"; }
}

# Every page to the end.
start "$shell" "$bin/installer/NorvaleSkyvane-main.tcl" -T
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
start "$shell" "$bin/installer/NorvaleSkyvane-main.tcl" -T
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
