#!/usr/bin/env bash
# install_upgrade.sh --
#       Upgrades with installers built by quarrion-mkinstaller with the
#       default file method, under Xvfb (with-xvfb.sh --wm): release 1.0 is
#       installed, then release 2.0 over it (its files changed, one file
#       gone, one new, one mode changed, all dated before release 1.0's):
#       every file of 2.0 is in place.  Then release 1.0 again over 2.0:
#       nothing of the installed product changes.
set -euo pipefail
. "$(dirname "$0")/support/install_lib.sh"

# release VERSION: writes the product tree of that release to
# $work/release-VERSION and its installer to $work/setup-VERSION.
release() {
  local tree=$work/release-$1
  mkdir -p "$tree/sub dir"
  printf '#!/bin/sh\necho release %s\n' "$1" > "$tree/tool"
  printf 'notes of release %s\n' "$1" > "$tree/notes.txt"
  printf 'data %s\n' "$1" > "$tree/sub dir/data"
  printf 'shared %s\n' "$1" > "$tree/shared"
  head -c 100000 /dev/urandom > "$tree/blob.bin"
  chmod 0755 "$tree/tool"
  if [ "$1" = 1.0 ]; then
    printf 'only in 1.0\n' > "$tree/gone.txt"
    chmod 0644 "$tree/shared"
    find "$tree" -exec touch -d 2021-06-01 {} +
  else
    printf 'new in 2.0\n' > "$tree/sub dir/new.txt"
    chmod 0660 "$tree/shared"
    find "$tree" -exec touch -d 2019-01-01 {} +
  fi
  "$mkinstaller" --quiet --name "Upgrade Tool" --version "$1" --program tool \
    --output "$work/setup-$1" "$tree" || fail "release $1 was not built"
}

# installed DIR: every file of the product in DIR (not the installer's
# install.log, .tarn and uninstall), with its mode and checksum, sorted.
installed() {
  (cd "$1" && find . -type f ! -name install.log ! -name .tarn ! -name uninstall \
    -printf '%m %p\n' | sort |
    while read -r mode path; do echo "$mode $(sha1sum < "$path") $path"; done)
}

release 1.0
release 2.0
dir="$work/opt/Upgrade Tool"

# 1. Release 1.0, then 2.0 over it: every file of 2.0 in place, with its
# mode.
install_to "$work/setup-1.0" "$dir"
finish_installer
cmp -s "$work/release-1.0/notes.txt" "$dir/notes.txt" || fail "release 1.0 is not installed"
install_to "$work/setup-2.0" "$dir"
finish_installer
(cd "$work/release-2.0" && find . -type f) | while read -r f; do
  cmp -s "$work/release-2.0/$f" "$dir/$f" || fail "release 2.0's $f is not in place"
  [ "$(stat -c %a "$dir/$f")" = "$(stat -c %a "$work/release-2.0/$f")" ] \
    || fail "release 2.0's $f has the mode $(stat -c %a "$dir/$f")"
done
grep -qx "Ver tool 2.0" "$dir/.tarn" || fail "the install record does not say 2.0"
echo "2.0 over 1.0: every file of 2.0 in place: ok"

# 2. Release 1.0 over 2.0: nothing of the product changes.
before=$(installed "$dir")
install_to "$work/setup-1.0" "$dir"
finish_installer
after=$(installed "$dir")
[ "$after" = "$before" ] || {
  diff <(echo "$before") <(echo "$after") >&2; fail "installing 1.0 over 2.0 changed the product"; }
grep -qx "Ver tool 2.0" "$dir/.tarn" || fail "the install record no longer says 2.0: $(cat "$dir/.tarn")"
echo "1.0 over 2.0: nothing changes: ok"
