#!/usr/bin/env bash
# install_tree.sh --
#       A product tree with every kind of entry, built into an installer by
#       quarrion-mkinstaller and walked like a user under Xvfb (with-xvfb.sh
#       --wm): files of modes 0600, 0444, 0664 and 0755, symbolic links (to
#       a file, to a directory in the tree, to nothing, to "."), an empty
#       directory and one of mode 0700, names with blanks, quotes, "$",
#       brackets, Latin-1 and CJK characters, and a file of 200 MB (sparse
#       at its source).  The installed tree equals the source in bytes,
#       modes, link targets, directories and modification times; the
#       uninstaller leaves the destination and $HOME as they were.
set -euo pipefail
. "$(dirname "$0")/support/install_lib.sh"

tree=$work/tree
mkdir -p "$tree/modes" "$tree/names" "$tree/lib/sub" "$tree/empty" "$tree/private"
printf '#!/bin/sh\necho run\n' > "$tree/run"
chmod 0755 "$tree/run"
for m in 0600 0444 0664 0755; do
  printf 'mode %s\n' "$m" > "$tree/modes/file-$m"
  chmod "$m" "$tree/modes/file-$m"
done
for name in 'a b c.txt' "it's.txt" '"quoted".txt' '$HOME.txt' '[x] {y}.txt' \
    'café über.txt' '日本語.txt'; do
  printf '%s\n' "$name" > "$tree/names/$name"
done
printf 'library\n' > "$tree/lib/sub/libthing.so.1"
ln -s libthing.so.1 "$tree/lib/sub/libthing.so"
ln -s lib/sub "$tree/sub-link"
ln -s ../names/日本語.txt "$tree/lib/cjk-link"
ln -s missing/file "$tree/dangling"
ln -s . "$tree/here"
chmod 0700 "$tree/private"
# 200 MB, sparse but for a few stretches of data along it.
big=$tree/lib/big.bin
truncate -s 200M "$big"
for at in 0 77 150 199; do
  head -c 65536 /dev/urandom | dd of="$big" bs=1M seek="$at" conv=notrunc status=none
done
# Everything dated in the past, each entry on its own second, the links
# themselves included (touch -h); directories last.
n=0
while IFS= read -r -d '' path; do
  touch -h -d "@$((1400000000 + n))" "$path"
  n=$((n + 1))
done < <(find "$tree" -mindepth 1 -not -type d -print0; find "$tree" -mindepth 1 -depth -type d -print0)

setup=$work/every-setup
"$mkinstaller" --quiet --name "Every Entry" --version 1.0 --program run --output "$setup" "$tree"

base=$work/base
mkdir -p "$base"
dir="$base/Every Entry"
home_before=$(listing "$HOME")
base_before=$(listing "$base")

install_to "$setup" "$dir"
finish_installer
same_tree "$tree" "$dir" || fail "the installed tree differs from the source"
log=$dir/install.log
for link in dangling here sub-link lib/cjk-link lib/sub/libthing.so; do
  grep -qxF ":FILE {$dir/$link}" "$log" || grep -qxF ":FILE $dir/$link" "$log" ||
    fail "the link $link is not logged"
done
for sub in empty private lib/sub; do
  grep -qxF ":DIR {$dir/$sub}" "$log" || grep -qxF ":DIR $dir/$sub" "$log" ||
    fail "the directory $sub is not logged"
done
echo "every kind of entry installed as it is in the tree: ok"

uninstall_all "$dir"
[ "$(listing "$base")" = "$base_before" ] || {
  diff <(echo "$base_before") <(listing "$base") >&2; fail "the destination is not as it was"; }
[ "$(listing "$HOME")" = "$home_before" ] || {
  diff <(echo "$home_before") <(listing "$HOME") >&2; fail "\$HOME is not as it was"; }
echo "the uninstaller leaves the destination and \$HOME as they were: ok"
