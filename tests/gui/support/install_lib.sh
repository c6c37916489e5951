# install_lib.sh --
#       Shared by the end-to-end installation tests (tests/gui/install_*.sh),
#       which run real installers and uninstallers under Xvfb and drive them
#       like a user, with xdotool.  Source it after `set -euo pipefail`.
#       Each test works in $work (removed at the end) with TEMP and HOME of
#       its own, and XDG_DATA_DIRS there too (where a root installation
#       puts its menu entries).

bin=${QUARRION_BINARY_DIR:?}
src=${QUARRION_SOURCE_DIR:?}
shell=$bin/bin/quarrionsh
mkinstaller=$bin/bin/quarrion-mkinstaller
shots=$bin/screenshots
mkdir -p "$shots"
work=$(mktemp -d)
pid=
export TEMP=$work/temp HOME=$work/home XDG_DATA_DIRS=$work/share
unset XDG_RUNTIME_DIR TMP
mkdir -p "$TEMP" "$HOME"

cleanup() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The buttons, from the panes' layout: the navigation bar's Next and
# Cancel (Finalizar), the destination page's "Examinar...", the copy
# page's Cancelar, the exit confirmation's Yes and No, the uninstaller's
# Details (its Next place).
next=(332 312) cancel=(417 312) browse=(407 256) copycancel=(309 81)
yes=(142 138) no=(222 138) details=(206 87)

fail() { echo "$(basename "$0"): $*" >&2; exit 1; }

# start command...: starts a program in the background (pid in $pid),
# its output in $work/out.
start() {
  "$@" >"$work/out" 2>&1 &
  pid=$!
}

# window TITLE-REGEX: waits until a visible window has that title, prints its id.
window() {
  local id
  for _ in $(seq 1 150); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1) || true
    [ -n "$id" ] && { sleep 0.3; echo "$id"; return 0; }
    sleep 0.1
  done
  cat "$work/out" >&2
  fail "no window titled /$1/"
}

# gone ID: waits until the window is no longer visible.
gone() {
  for _ in $(seq 1 100); do
    xdotool search --onlyvisible --name . 2>/dev/null | grep -qx "$1" || return 0
    sleep 0.1
  done
  fail "window $1 still visible"
}

# click ID X Y: a click at a point of the window.
click() {
  xdotool mousemove --window "$1" "$2" "$3" click 1
}

# keys ID KEY...: keys typed into the window.
keys() {
  local id=$1; shift
  xdotool windowactivate --sync "$id" key --delay 150 "$@"
}

# ended [STATUS]: waits for the program started last to end by itself,
# with that status (default 0).
ended() {
  local status=0
  for _ in $(seq 1 200); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && fail "the program did not end"
  wait "$pid" || status=$?
  pid=
  [ "$status" = "${1:-0}" ] || { cat "$work/out" >&2; fail "exit status $status"; }
}

# hold_after FILE: makes the unpacker of the installer started last hold
# before the payload file that follows FILE (a path it installs): its
# pause marker becomes a link to FILE, which exists once FILE is
# installed.  Call it before the copy starts.
hold_after() {
  local tarn
  tarn=$(echo "$TEMP"/TARN*)
  [ -d "$tarn" ] || fail "no private temporary directory in \$TEMP"
  ln -s "$1" "$tarn/.pause"
}

# held_unpacker NAME: waits until the unpacker (the child of the installer
# started last), held by hold_after, has reported the payload file NAME
# (its bare name) and so waits at its pause point before copying it;
# makes the pause marker a plain file (the installer writes it when the
# user presses Cancelar) and prints the unpacker's pid.
held_unpacker() {
  local unpacker tarn
  tarn=$(echo "$TEMP"/TARN*)
  for _ in $(seq 1 150); do
    unpacker=$(cat /proc/"$pid"/task/*/children 2>/dev/null | tr -d ' ')
    if [ -n "$unpacker" ] && grep -qxF ":FILE $1" "$tarn/run.log" 2>/dev/null; then
      : > "$tarn/.pause.plain"
      mv -T "$tarn/.pause.plain" "$tarn/.pause"
      echo "$unpacker"
      return 0
    fi
    sleep 0.1
  done
  fail "the unpacker is not held before $1"
}

# choose PAGE-ID DIRECTORY: "Examinar...", the directory typed into the
# chooser, accepted (a directory that does not exist needs a second OK).
choose() {
  click "$1" "${browse[@]}"
  local chooser
  chooser=$(window '^Elegir directorio$')
  keys "$chooser" ctrl+a ctrl+k
  xdotool type --delay 5 "$2"
  keys "$chooser" Return Return
  gone "$chooser"
}

# install_to INSTALLER DIRECTORY [ARGS...]: walks an installer to the
# copy, installing into DIRECTORY.  With HOLD_AFTER set (a path), the
# unpacker holds before the file after it (hold_after).
install_to() {
  local installer=$1 dir=$2; shift 2
  start "$installer" "$@"
  local dest
  dest=$(window '^Seleccione donde')
  if [ -n "${HOLD_AFTER:-}" ]; then hold_after "$HOLD_AFTER"; fi
  choose "$dest" "$dir"
  click "$dest" "${next[@]}"
}

# finish_installer: Finalizar on the completion page; the installer must
# end with status 0 and leave no private temporary directory.
finish_installer() {
  local done_page
  done_page=$(window 'finalizada$')
  click "$done_page" "${cancel[@]}"
  ended 0
  [ -z "$(ls -A "$TEMP")" ] || fail "left in \$TEMP: $(ls -A "$TEMP")"
}

# tk_send WINDOW SCRIPT: evaluates a script in the running Tk program of
# this display that has that window, and prints the result.
tk_send() {
  "$shell" "$src/tests/gui/support/tk_send.tcl" "$1" "$2"
}

# same_files TREE DIR: every file of TREE is in DIR with the same bytes.
same_files() {
  (cd "$1" && find . -type f) | while IFS= read -r f; do
    cmp -s "$1/$f" "$2/$f" || { echo "differs: $f"; return 1; }
  done
}

# listing DIR: every path below DIR with its type and mode, sorted.
listing() {
  (cd "$1" && find . -printf '%y %m %p\n' | sort)
}

# small_installer NAME SETUP: writes a small product tree to $work/product
# (a program "tool", files in the top and in a subdirectory with a blank in
# its name, dated in the past) and builds its installer SETUP, for the
# product NAME 1.0.
small_installer() {
  local tree=$work/product
  mkdir -p "$tree/sub dir"
  printf '#!/bin/sh\necho tool\n' > "$tree/tool"
  chmod 755 "$tree/tool"
  for n in 1 2 3; do head -c 200000 /dev/urandom > "$tree/data$n.bin"; done
  : > "$tree/empty"
  printf 'text\n' > "$tree/sub dir/notes.txt"
  find "$tree" -exec touch -d 2020-01-01 {} +
  "$mkinstaller" --quiet --name "$1" --version 1.0 --program tool --output "$2" "$tree"
}

# tree_state DIR: every entry below DIR, links not followed, sorted: its
# type, mode, modification time in whole seconds, path and link target;
# the top's install.log, .tarn and uninstall left out.
tree_state() {
  (cd "$1" && find . -mindepth 1 -not -path ./install.log -not -path ./.tarn \
    -not -path ./uninstall -printf '%y %m %T@ %p -> %l\n' | sed 's/\.[0-9]* / /' | sort)
}

# same_tree TREE DIR: DIR holds what TREE holds, entry by entry (types,
# modes, times, link targets) and byte for byte.
same_tree() {
  diff <(tree_state "$1") <(tree_state "$2") >&2 || { echo "entries differ"; return 1; }
  same_files "$1" "$2"
}

# uninstall_all DIR [RUNNER...]: runs DIR/uninstall (behind the command
# RUNNER, such as setpriv's, when given), answers "Yes", and finishes;
# the uninstaller must report no error and end with status 0.
uninstall_all() {
  start "${@:2}" "$1/uninstall"
  keys "$(window '^Desinstalar$')" Return
  local complete
  complete=$(window '^Desinstalaci.*n completa$')
  [ "$(tk_send .uninstallComplete 'info exists conf(errors)')" = 0 ] ||
    fail "the uninstaller reported: $(tk_send .uninstallComplete 'join $conf(errors) \n')"
  keys "$complete" Return
  ended 0
}
