#!/usr/bin/env bash
# install_product.sh --
#       An installer built by quarrion-mkinstaller for a product of the
#       builder's user, walked like a user under Xvfb (with-xvfb.sh --wm):
#       a tree whose files have the modes 0600, 0444, 0664, 0755 (and a
#       setuid bit, which is dropped) and names with blanks, quotes, "$",
#       brackets, braces and characters beyond ASCII; a product name beyond
#       ASCII, a company, a license and a readme.  The license page holds
#       the user until the license is accepted; the tree is installed byte
#       for byte with its modes; the completion page's launch box starts the
#       program in the install directory; the uninstaller leaves the test's
#       directory (the home directory in it) as it was.
set -euo pipefail
. "$(dirname "$0")/support/install_lib.sh"

# The product tree.  Names beyond ASCII are written as UTF-8 bytes.
tree=$work/tree
mkdir -p "$tree/sub dir/[x] {y}" "$tree/only/dirs/here"
printf '#!/bin/sh\nprintf "%%s\\n" "$0" "$PWD" > "$HOME/started"\n' > "$tree/tool"
printf 'key\n' > "$tree/private.key"
printf 'read only\n' > "$tree/read only.txt"
printf 'shared\n' > "$tree/shared"
printf 'quotes\n' > "$tree/it's \"quoted\".txt"
printf 'dollar\n' > "$tree/cost \$5 [a] {b};x.txt"
printf 'latin\n' > "$tree/$(printf 'caf\303\251 \303\274ber \303\204rger \303\237.txt')"
mkdir -p "$tree/$(printf '\346\227\245\346\234\254')"
printf 'cjk\n' > "$tree/$(printf '\346\227\245\346\234\254/\346\227\245\346\234\254\350\252\236.txt')"
head -c 300000 /dev/urandom > "$tree/sub dir/[x] {y}/data.bin"
: > "$tree/sub dir/empty"
cp "$tree/tool" "$tree/setuid-tool"
chmod 0755 "$tree/tool"
chmod 0600 "$tree/private.key"
chmod 0444 "$tree/read only.txt"
chmod 0664 "$tree/shared"
chmod 4755 "$tree/setuid-tool"
printf 'The terms: use it well.\n' > "$work/license.txt"
printf 'Read me first.\n' > "$work/readme.txt"
printf -- '-name "%s"\n-company "%s"\n' "$(printf '\303\234n\303\257c\303\270d\303\251 App')" \
  "$(printf 'S\303\270n & Co')" > "$work/settings.txt"

setup=$work/setup
"$mkinstaller" --quiet --settings "$work/settings.txt" --version 2.1 --program tool \
  --license "$work/license.txt" --readme "$work/readme.txt" --output "$setup" "$tree" \
  || { cat "$work/out" 2>/dev/null; fail "the installer was not built"; }

# What the uninstaller must give back: the test's directory, home included
# (and the programs' output file, made now).
: > "$work/out"
before=$(listing "$work")

# 1. The license page comes first and holds the user until the license
# is accepted; declining holds too.
start "$setup"
license=$(window '^Acuerdo de licencia$')
[ "$(tk_send .license '.license.buttons.next cget -state')" = disabled ] \
  || fail "Siguiente > is enabled before the license is accepted"
click "$license" "${next[@]}"
click "$license" 20 252
click "$license" "${next[@]}"
sleep 0.5
if xdotool search --onlyvisible --name '^Seleccione donde' >/dev/null 2>&1; then
  fail "the destination page shows although the license was not accepted"
fi
[ "$(tk_send .license '.license.buttons.next cget -state')" = disabled ] \
  || fail "Siguiente > is enabled after declining"
import -window root "$shots/product-license.png"
click "$license" 20 230
[ "$(tk_send .license '.license.buttons.next cget -state')" = normal ] \
  || fail "Siguiente > stays disabled after accepting"
click "$license" "${next[@]}"
echo "the license page holds until accepted: ok"

# 2. The installation, the launch box ticked (the readme option comes
# first, at y 100, the launch option under it).
dest=$(window '^Seleccione donde')
name=$(tk_send .main '.main.banner cget -text')
[ "$name" = "$(printf '\303\234n\303\257c\303\270d\303\251 App 2.1\nS\303\270n & Co')" ] \
  || fail "the background shows \"$name\""
offered=$(tk_send .destLoc 'set info(InstallDir)')
if [ "$(id -u)" = 0 ]; then
  want="/usr/local/$(printf '\303\234n\303\257c\303\270d\303\251 App 2.1')"
else
  want=$HOME/.local/opt/tool
fi
[ "$offered" = "$want" ] || fail "the destination offered is \"$offered\", not \"$want\""
dir="$work/inst/Product's dir"
choose "$dest" "$dir"
click "$dest" "${next[@]}"
done_page=$(window 'finalizada$')
import -window root "$shots/product-complete.png"
click "$done_page" 150 137
[ "$(tk_send .setupComplete 'set info(LaunchProgram)')" = 1 ] || fail "the launch box is not ticked"
click "$done_page" "${cancel[@]}"
ended 0
for _ in $(seq 1 50); do [ -s "$HOME/started" ] && break; sleep 0.1; done
[ "$(cat "$HOME/started" 2>/dev/null)" = "$dir/tool
$dir" ] || fail "the launch box did not start $dir/tool in its directory: $(cat "$HOME/started" 2>&1)"
rm "$HOME/started"
echo "the launch box starts the program: ok"

# 3. Every file in place, byte for byte, with its mode (the setuid bit
# dropped).
(cd "$tree" && find . -type f) | while read -r f; do
  cmp -s "$tree/$f" "$dir/$f" || fail "not installed as it was: $f"
  want=$(stat -c %a "$tree/$f")
  [ "$f" = ./setuid-tool ] && want=755
  got=$(stat -c %a "$dir/$f")
  [ "$got" = "$want" ] || fail "$f: mode $got, not $want"
done
[ "$(cd "$tree" && find . -type f | wc -l)" = "$(cd "$dir" && find . -type f \
  ! -name install.log ! -name .tarn ! -name uninstall | wc -l)" ] || fail "other files were installed"
echo "every file installed as it was: ok"

# 4. The uninstaller gives the test's directory back as it was.
start "$dir/uninstall"
keys "$(window '^Desinstalar$')" Return
complete=$(window '^Desinstalaci.*n completa$')
keys "$complete" Return
ended 0
[ "$(listing "$work")" = "$before" ] || {
  diff <(echo "$before") <(listing "$work") >&2; fail "the uninstaller left the file system changed"; }
echo "uninstall leaves everything as it was: ok"
