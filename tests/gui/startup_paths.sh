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

# The folder names in UTF-8: "Instalaci\u00f3n", three CJK characters, blanks.
for folder in $'Instalaci\xc3\xb3n' $'\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e' "with two blanks"; do
  for locale in C C.UTF-8; do
    dir=$HOME/$locale/$folder
    mkdir -p "$dir"
    cp "$shell" "$dir/q"
    got=$(LC_ALL=$locale "$dir/q" "$work/report.tcl" $'\xc3\xa9')
    want="$dir/q|1|"$'\xc3\xa9'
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
