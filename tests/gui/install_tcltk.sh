#!/usr/bin/env bash
# install_tcltk.sh --
#       A real tree: an installer built by quarrion-mkinstaller from a copy of
#       /usr/share/tcltk (taken now, with its modes, links and times) installs
#       it byte for byte, with every mode, link and modification time, as
#       root and as an ordinary user, and its uninstaller removes it all,
#       leaving the destination and $HOME as they were.  Run as root, the
#       ordinary user is "nobody" (setpriv); run as anybody else, the root
#       installation is skipped.  Under Xvfb (with-xvfb.sh --wm).
set -euo pipefail
. "$(dirname "$0")/support/install_lib.sh"

source_tree=/usr/share/tcltk
if [ ! -d "$source_tree" ]; then
  echo "skipped: this machine has no $source_tree"
  exit 0
fi
tree=$work/tcltk
cp -a "$source_tree" "$tree"
echo "the copy holds $(find "$tree" -type f | wc -l) files, $(find "$tree" -type l | wc -l)\
 links, $(find "$tree" -type d | wc -l) folders ($(find "$tree" -type d -empty | wc -l) empty)"
setup=$work/tcltk-setup
"$mkinstaller" --quiet --name "Tcl Tk Library" --version 8.6 --output "$setup" "$tree"

# install_as HOME TEMP BASE [RUNNER...]: installs into BASE/Tcl Tk as the
# user RUNNER makes (this one without it), checks the installed tree, then
# uninstalls and checks that BASE and HOME are as they were.
install_as() {
  local home=$1 temp=$2 base=$3; shift 3
  local runner=(env HOME="$home" TEMP="$temp")
  [ $# -gt 0 ] && runner=("$@" "${runner[@]}")
  local dir="$base/Tcl Tk" home_before base_before
  home_before=$(listing "$home")
  base_before=$(listing "$base")
  start "${runner[@]}" "$setup"
  local dest
  dest=$(window '^Seleccione donde')
  choose "$dest" "$dir"
  click "$dest" "${next[@]}"
  click "$(window 'finalizada$')" "${cancel[@]}"
  ended 0
  [ -z "$(ls -A "$temp")" ] || fail "left in the temporary folder: $(ls -A "$temp")"
  same_tree "$tree" "$dir" || fail "the installed tree differs from /usr/share/tcltk's copy"
  uninstall_all "$dir" "${runner[@]}"
  [ "$(listing "$base")" = "$base_before" ] || {
    diff <(echo "$base_before") <(listing "$base") >&2; fail "the destination is not as it was"; }
  [ "$(listing "$home")" = "$home_before" ] || {
    diff <(echo "$home_before") <(listing "$home") >&2; fail "the home folder is not as it was"; }
}

if [ "$(id -u)" = 0 ]; then
  mkdir -p "$work/root-base"
  install_as "$HOME" "$TEMP" "$work/root-base"
  echo "as root: installed byte for byte with modes, links and times, and removed: ok"
  # The ordinary user: nobody, with a home, a temporary folder and a
  # destination of its own.
  chmod 0755 "$work"
  user=$work/user
  mkdir -p "$user/home" "$user/temp" "$user/base"
  chown -R 65534:65534 "$user"
  install_as "$user/home" "$user/temp" "$user/base" \
    setpriv --reuid=65534 --regid=65534 --clear-groups
else
  echo "the installation as root skipped: this test does not run as root"
  mkdir -p "$work/base"
  install_as "$HOME" "$TEMP" "$work/base"
fi
echo "as an ordinary user: installed byte for byte with modes, links and times, and removed: ok"
