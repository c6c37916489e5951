#!/usr/bin/env bash
# install_user.sh --
#       Who installs decides the default destination, under Xvfb
#       (with-xvfb.sh --wm).  An installer built by quarrion-mkinstaller with
#       a menu entry, run by an ordinary user (the test's user, or "nobody"
#       when the test runs as root), installs by default into
#       ~/.local/opt/PROGRAM, puts its menu entry into the user's own
#       applications folder, and its launch box starts the program there.
#       Run by root, it offers the system location /usr/local/NAME VERSION
#       (left without installing).
set -euo pipefail
. "$(dirname "$0")/support/install_lib.sh"

tree=$work/tree
mkdir -p "$tree/lib"
printf '#!/bin/sh\nprintf "%%s\\n" "$(id -u)" "$PWD" > "$HOME/started"\n' > "$tree/userapp"
printf 'library\n' > "$tree/lib/data"
chmod 0755 "$tree/userapp"
setup=$work/setup
"$mkinstaller" --quiet --name "User App" --version 3.0 --program userapp --menu-entry 1 \
  --output "$setup" "$tree" || fail "the installer was not built"

# 1. Root is offered the system location.
if [ "$(id -u)" = 0 ]; then
  start "$setup"
  dest=$(window '^Seleccione donde')
  offered=$(tk_send .destLoc 'set info(InstallDir)')
  [ "$offered" = "/usr/local/User App 3.0" ] || fail "root is offered $offered"
  click "$dest" "${cancel[@]}"
  click "$(window '^Salir del instalador$')" "${no[@]}"
  ended 0
  echo "root: the system location: ok"
fi

# 2. An ordinary user: the test's own, or "nobody" with a home and a
# temporary directory of its own.
as=()
home=$HOME
if [ "$(id -u)" = 0 ]; then
  home=$work/nobody/home
  mkdir -p "$home" "$work/nobody/temp"
  chown -R 65534:65534 "$work/nobody"
  chmod 0755 "$work"
  as=(setpriv --reuid=65534 --regid=65534 --clear-groups
      env HOME="$home" TEMP="$work/nobody/temp" USER=nobody LOGNAME=nobody)
fi
uid=$("${as[@]}" id -u)
start "${as[@]}" "$setup"
dest=$(window '^Seleccione donde')
click "$dest" "${next[@]}"
done_page=$(window 'finalizada$')
click "$done_page" 150 112
click "$done_page" "${cancel[@]}"
ended 0
dir=$home/.local/opt/userapp
for f in userapp lib/data; do
  cmp -s "$tree/$f" "$dir/$f" || fail "$f is not installed in $dir"
  [ "$(stat -c %u "$dir/$f")" = "$uid" ] || fail "$f does not belong to the user"
done
entry=$home/.local/share/applications/userapp.desktop
grep -qxF "Exec=$dir/userapp" "$entry" || fail "the menu entry does not start $dir/userapp"
for _ in $(seq 1 50); do [ -s "$home/started" ] && break; sleep 0.1; done
[ "$(cat "$home/started" 2>/dev/null)" = "$uid
$dir" ] || fail "the launch box did not start the program in $dir: $(cat "$home/started" 2>&1)"
echo "an ordinary user: the home directory, the user's menu, the launch box: ok"
