#!/usr/bin/env bash
# startup_paths.sh --
#       Programs with a display started from folders named with accents,
#       CJK characters and blanks, in the C and the UTF-8 locale: the shell
#       with Tk reports its own path as it is, and the demo installer
#       copied to ~/<folder>/setup shows its wizard and walks it in testing
#       mode (-T) as it does elsewhere.  Run under with-xvfb.sh --wm.
set -euo pipefail
source "${QUARRION_SOURCE_DIR:?}/tests/gui/support/install_lib.sh"

setup=$bin/dist/NorvaleSkyvane-0.6.1-setup
printf '%s\n' 'puts "[info nameofexecutable]|[info exists tk_patchLevel]|$argv"; exit' \
  > "$work/report.tcl"

for folder in "Instalación" "日本語" "with two blanks"; do
  for locale in C C.UTF-8; do
    dir=$HOME/$locale/$folder
    mkdir -p "$dir"
    cp "$shell" "$dir/q"
    got=$(LC_ALL=$locale "$dir/q" "$work/report.tcl" "é")
    want="$dir/q|1|é"
    [ "$got" = "$want" ] || fail "the shell in $dir: $got"

    cp "$setup" "$dir/setup"
    LC_ALL=$locale start "$dir/setup" -T
    dest=$(window '^Seleccione donde')
    click "$dest" "${next[@]}"
    done_page=$(window 'finalizada$')
    gone "$dest"
    click "$done_page" "${cancel[@]}"
    ended 0
    [ ! -s "$work/out" ] || { cat "$work/out" >&2; fail "unexpected output"; }
    echo "$folder ($locale): ok"
  done
done
