#!/usr/bin/env bash
# install_attacks.sh --
#       Installations into a folder that someone has prepared, under Xvfb
#       (with-xvfb.sh --wm), with an installer built by quarrion-mkinstaller
#       from a small product.
#       1. An install.log planted there, naming files outside the folder
#          (absolute, "~/", "folder/../", "~nosuchuser"), and links where a
#          product file, the install record and the uninstaller go: the
#          installation completes, each link is replaced and its target left
#          as it was, the planted log is set aside, and the uninstaller
#          removes the installation and nothing of the planted log's.
#       2. A folder of the product that is a link made by another user (root
#          only): the installer refuses it with a message that names it.
set -euo pipefail
. "$(dirname "$0")/support/install_lib.sh"

setup=$work/attack-setup
small_installer "Attack Test" "$setup"

# What the attacks aim at, outside the install directory.
victims=$work/victims
mkdir -p "$victims/elsewhere"
for f in abs dotdot tool tarn uninstall; do
  printf 'victim %s\n' "$f" > "$victims/$f"
done
printf 'mine\n' > "$HOME/.mine"
state() {
  listing "$victims"
  cat "$victims"/* 2>/dev/null || true
  cat "$HOME/.mine"
}
before=$(state)

# 1. A planted log and links.
dir=$work/prepared/app
mkdir -p "$dir"
cat > "$dir/install.log" <<LOG
:FILE {$victims/abs}
:FILE {$dir/../../victims/dotdot}
:FILE ~/.mine
:FILE ~nosuchuser/x
:DIR {$victims/elsewhere}
LOG
planted=$(cat "$dir/install.log")
ln -s "$victims/tool" "$dir/tool"
ln -s "$victims/tarn" "$dir/.tarn"
ln -s "$victims/uninstall" "$dir/uninstall"
install_to "$setup" "$dir"
finish_installer
same_files "$work/product" "$dir" || fail "the product was not installed"
for f in tool .tarn uninstall install.log; do
  [ -f "$dir/$f" ] && [ ! -L "$dir/$f" ] || fail "$f is not a file of its own"
done
[ "$(state)" = "$before" ] || fail "something was written through a link"
[ "$(cat "$dir/install.log.1")" = "$planted" ] || fail "the planted log was not set aside as it was"
! grep -q "victims\|~" "$dir/install.log" || fail "the planted lines went into the new log"
start "$dir/uninstall"
keys "$(window '^Desinstalar$')" Return
complete=$(window '^Desinstalaci.*n completa$')
errors=$(tk_send .uninstallComplete 'expr {[info exists conf(errors)] ? $conf(errors) : ""}')
keys "$complete" Return
ended 0
[ "$(state)" = "$before" ] || fail "the uninstaller removed what the planted log named"
[ "$(ls -A "$dir")" = install.log.1 ] || fail "left in the install directory: $(ls -A "$dir")"
[ -z "$errors" ] || fail "the uninstaller reported: $errors"
echo "a planted log and links: ok"

if [ "$(id -u)" != 0 ]; then
  echo "skipped: another user's link needs root"
  exit 0
fi

# 2. "sub dir" is another user's link to a directory elsewhere.
dir=$work/prepared2/app
mkdir -p "$dir"
ln -s "$victims/elsewhere" "$dir/sub dir"
chown -h nobody "$dir/sub dir"
install_to "$setup" "$dir"
box=$(window '^Error$')
text=$(tk_send .copyFiles '.copyFiles.__tk__messagebox.msg cget -text')
[[ $text == *"No se instala nada en $dir/sub dir: es un enlace simb"*"lico que no pertenece ni a root ni a quien instala."* ]] \
  || fail "unexpected message: $text"
keys "$box" Return
ended 0
[ -z "$(ls -A "$victims/elsewhere")" ] || fail "files went through the link: $(ls -A "$victims/elsewhere")"
[ "$(state)" = "$before" ] || fail "something outside changed"
echo "another user's link in the destination: ok"
