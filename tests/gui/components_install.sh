#!/usr/bin/env bash
# components_install.sh --
#       A full installation with install components, driven like a user under
#       Xvfb (with-xvfb.sh --wm).  The installer is built with the menu-entry
#       and launcher options and two more components (a wrapped application
#       and a windowing shell), and installs into a directory whose name
#       holds a blank and a single quote.  Then: the menu entry and the
#       launcher pass desktop-file-validate, gio starts the menu entry's
#       program in its directory, the wrapped application runs its script,
#       the shell runs, and install.log lists them all; the uninstaller
#       removes them and the install directory without an error, and leaves
#       the user's applications directory.
set -euo pipefail
. "$(dirname "$0")/support/install_lib.sh"
unset XDG_DATA_HOME XDG_CONFIG_HOME
mkdir -p "$HOME/Desktop"

# The product: its program records how it was started; a script for the
# wrapped application; an icon.
tree=$work/product
mkdir -p "$tree"
printf '#!/bin/sh\nprintf "%%s\\n" "$0" "$PWD" > "$HOME/started"\n' > "$tree/sky"
chmod 755 "$tree/sky"
printf 'puts "hello from [info script] $argv"\nexit\n' > "$tree/hello.tcl"
cp "$src/packaging/demo-art/product-icon.gif" "$tree/sky.gif"

dir="$work/inst/Sky's Vane"
"$mkinstaller" --quiet --name "Sky Vane" --version 1.0 --program sky \
  --installdir "$dir" --menu-entry 1 --desktop-launcher 1 --categories "Utility;" \
  --menu-icon "<InstallDir>/sky.gif" \
  --install-components "{{Wrapped Application} hello AddWrappedApplication {{$tree/hello.tcl} <InstallDir>/bin/hello} {}}
    {Tools wish AddWishBinary <InstallDir>/bin/wish {}}" \
  --output "$work/setup" "$tree" || fail "the installer was not built"

# Install into the default directory.
start "$work/setup"
click "$(window '^Seleccione donde')" "${next[@]}"
finish_installer

# Root's menu entry is every user's (XDG_DATA_DIRS), anybody else's their own.
if [ "$(id -u)" = 0 ]; then apps=$XDG_DATA_DIRS/applications; else apps=$HOME/.local/share/applications; fi
entry=$apps/sky.desktop
launcher=$HOME/Desktop/sky.desktop
[ -x "$dir/sky" ] || fail "the product was not installed"
for file in "$entry" "$launcher"; do
  [ -f "$file" ] || fail "no $file"
  out=$(desktop-file-validate "$file" 2>&1) && [ -z "$out" ] || fail "desktop-file-validate: $out"
done
[ -x "$launcher" ] || fail "the launcher is not executable"
timeout 30 gio launch "$entry" >/dev/null 2>&1 || fail "gio cannot start the menu entry"
for _ in $(seq 1 50); do [ -s "$HOME/started" ] && break; sleep 0.1; done
[ "$(cat "$HOME/started" 2>/dev/null)" = "$dir/sky
$dir" ] || fail "the menu entry did not start $dir/sky in its directory"
out=$(timeout 30 "$dir/bin/hello" a b) || fail "the wrapped application failed: $out"
[ "$out" = "hello from /payload/hello.tcl a b" ] || fail "the wrapped application said: $out"
out=$(echo 'puts [expr {6 * 7}]' | env -u DISPLAY timeout 30 "$dir/bin/wish") \
  || fail "the shell failed"
[ "$out" = 42 ] || fail "the shell said: $out"
for file in "$entry" "$launcher" "$dir/bin/hello" "$dir/bin/wish"; do
  grep -qxF ":FILE {$file}" "$dir/install.log" || grep -qxF ":FILE $file" "$dir/install.log" \
    || fail "install.log does not list $file"
done
echo "install: menu entry, launcher, wrapped application and shell: ok"

# Uninstall: "Yes", then "Finish".
start "$dir/uninstall"
keys "$(window '^Desinstalar$')" Return
complete=$(window '^Desinstalaci.*n completa$')
errors=$(tk_send .uninstallComplete 'expr {[info exists conf(errors)] ? $conf(errors) : ""}')
[ -z "$errors" ] || fail "the uninstaller reported: $errors"
keys "$complete" Return
ended 0
for file in "$entry" "$launcher" "$dir"; do
  [ ! -e "$file" ] || fail "the uninstaller left $file"
done
[ -d "$apps" ] || fail "the applications directory went too"
echo "uninstall: all removed: ok"
