#!/usr/bin/env bash
# install_demo.sh --
#       The demo installer, build/dist/NorvaleSkyvane-0.6.1-setup, walked
#       like a user under Xvfb (with-xvfb.sh --wm): a full installation into
#       a new directory two levels below an existing one, a second one over
#       it, the uninstaller answered "No" and then "Yes" (with a file of the
#       user's in one directory), and an installation that its uninstaller
#       removes again, leaving the file system as it was.
set -euo pipefail
. "$(dirname "$0")/support/install_lib.sh"

installer=$bin/dist/NorvaleSkyvane-0.6.1-setup
payload=$bin/demo/NorvaleSkyvane-0.6.1
base=$work/base
mkdir -p "$base"
dir="$base/new level/Norvale Skyvane"
log=$dir/install.log

# 1. A full installation.
install_to "$installer" "$dir"
window '^Copiando archivos$' >/dev/null
window 'finalizada$' >/dev/null
percent=$(tk_send .copyFiles 'set [.copyFiles.progress.l.l cget -textvariable]')
import -window root "$shots/install-complete.png"
finish_installer
[ "$percent" = 100% ] || fail "the bar ended at $percent"
same_files "$payload" "$dir" || fail "the installed tree differs from the payload"
executables=$(find "$dir" -type f -perm 0755 | wc -l)
[ "$executables" = 32 ] || fail "$executables files of mode 0755, not 31 and the uninstaller"
[ "$(find "$dir" -type f | wc -l)" = $((372 + 3)) ] || fail "not the payload, install.log, .tarn and uninstall"
# install.log: its own line, the product's name, every created level,
# the unpacker's lines (the room it set aside first), then the
# installer's (the uninstaller, the record).
[ "$(head -1 "$log")" = ":FILE {$log}" ] || fail "install.log does not start with itself"
[ "$(sed -n 2p "$log")" = ":PRODUCT {Norvale Skyvane}" ] || fail "install.log does not name the product"
[ "$(sed -n 3p "$log")" = ":DIR {$base/new level}" ] || fail "the first created level is not logged"
[ "$(sed -n 4p "$log")" = ":DIR {$dir}" ] || fail "the install directory is not logged"
[ "$(sed -n 5p "$log")" = ":FILE {$dir/.install.reserve}" ] || fail "the reserved room is not logged"
[ ! -e "$dir/.install.reserve" ] || fail "the reserved room was not given back"
[ "$(tail -2 "$log")" = ":FILE {$dir/uninstall}
:FILE {$dir/.tarn}" ] || fail "the installer's lines do not end install.log"
[ "$(grep -c '^:FILE' "$log")" = $((372 + 4)) ] || fail "not every file is logged"
(cd "$payload" && find . -type f -printf '%f\n') | sort -u | while read -r name; do
  grep -qx "Ver {\?$name}\? 0.6.1" "$dir/.tarn" || fail "no Ver line for $name"
done
grep -qx "Ver {$dir/uninstall} 0.6.1" "$dir/.tarn" || fail "no Ver line for the uninstaller"
echo "full installation: ok"

# 2. A second installation over the first, keeping its temporary
# directory (-D) to read the unpacker's run.log: files newer than the
# payload stay as they are, a deleted one comes back, install.log grows.
printf 'changed by the user\n' > "$dir/README"
touch -d '+1 hour' "$dir/README"
rm "$dir/doc/FAQ"
lines=$(wc -l < "$log")
install_to "$installer" "$dir" -D
done_page=$(window 'finalizada$')
click "$done_page" "${cancel[@]}"
ended 0
[ "$(cat "$dir/README")" = "changed by the user" ] || fail "a newer file was overwritten"
cmp -s "$payload/doc/FAQ" "$dir/doc/FAQ" || fail "the deleted file was not copied again"
[ "$(wc -l < "$log")" -gt "$lines" ] || fail "install.log did not grow"
[ "$(grep -c "^:FILE {$log}" "$log")" = 1 ] || fail "install.log lists itself twice"
runlog=$(echo "$TEMP"/TARN*/run.log)
[ "$(grep '^:PERCENT' "$runlog" | tail -1)" = ":PERCENT 100" ] || fail "the copy did not reach 100%"
rm -rf "$TEMP"/TARN*
echo "second installation: ok"

# 3. The uninstaller, answered "No": nothing is touched.
before=$(listing "$base")
start "$dir/uninstall"
question=$(window '^Desinstalar$')
import -window root "$shots/uninstall-question.png"
keys "$question" alt+n
ended 0
[ "$(listing "$base")" = "$before" ] || fail "answering No changed the file system"
echo "uninstall, No: ok"

# 4. "Yes", with a file of the user's in doc/: everything else goes,
# doc/ and its parents stay, and the details say why.
printf 'mine\n' > "$dir/doc/mine.txt"
start "$dir/uninstall"
question=$(window '^Desinstalar$')
keys "$question" Return
complete=$(window '^Desinstalaci.*n completa$')
import -window root "$shots/uninstall-complete.png"
errors=$(tk_send .uninstallComplete 'join $conf(errors) \n')
click "$complete" "${details[@]}"
details=$(window '^Detalles de la desinstalaci')
import -window root "$shots/uninstall-details.png"
keys "$details" Return
ended 0
[ "$errors" = "$dir/doc no está vacía
$dir no está vacía
$base/new level no está vacía" ] || fail "unexpected details: $errors"
[ "$(cd "$base" && find . | sort)" = ".
./new level
./new level/Norvale Skyvane
./new level/Norvale Skyvane/doc
./new level/Norvale Skyvane/doc/mine.txt" ] || fail "left behind: $(cd "$base" && find .)"
echo "uninstall, Yes, with a file of the user's: ok"

# 5. Install and uninstall again: the file system is as it was.
rm -rf "$base/new level"
before=$(listing "$work")
install_to "$installer" "$dir"
finish_installer
start "$dir/uninstall"
keys "$(window '^Desinstalar$')" Return
complete=$(window '^Desinstalaci.*n completa$')
[ -z "$(tk_send .uninstallComplete 'info exists conf(errors)' | grep 1)" ] || fail "the uninstaller reported errors"
keys "$complete" Return
ended 0
[ "$(listing "$work")" = "$before" ] || {
  diff <(echo "$before") <(listing "$work") >&2; fail "the file system is not as it was"; }
echo "install and uninstall leave the file system as it was: ok"
