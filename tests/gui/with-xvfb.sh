#!/usr/bin/env bash
# with-xvfb.sh [--wm] [--dpi N] -- command...
# Runs the command against a display of its own: starts Xvfb on the first
# free display number (and openbox with --wm; with --dpi N a screen of N
# dots per inch), exports DISPLAY, and removes the server again however the
# command ends.
set -u
wm=0
dpi=()
while [ $# -gt 0 ]; do
  case "$1" in
    --wm) wm=1; shift ;;
    --dpi) dpi=(-dpi "$2"); shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done

lockdir=/tmp/.quarrion-xvfb-locks
mkdir -p "$lockdir"
num=
for n in $(seq 90 190); do
  # The lock keeps parallel tests of this suite off each other's numbers;
  # the X lock file keeps us off servers started by anybody else.
  if mkdir "$lockdir/$n" 2>/dev/null; then
    if [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; then
      rmdir "$lockdir/$n"; continue
    fi
    num=$n; break
  fi
done
[ -n "$num" ] || { echo "with-xvfb: no free display number" >&2; exit 1; }

Xvfb ":$num" -screen 0 1280x1024x24 "${dpi[@]}" -nolisten tcp >/dev/null 2>&1 &
xpid=$!
wmpid=
cleanup() {
  [ -n "$wmpid" ] && kill "$wmpid" 2>/dev/null
  kill "$xpid" 2>/dev/null
  wait "$xpid" 2>/dev/null
  rmdir "$lockdir/$num" 2>/dev/null
}
trap cleanup EXIT
trap 'exit 130' INT TERM
export DISPLAY=":$num"
for _ in $(seq 1 100); do
  xdpyinfo >/dev/null 2>&1 && break
  sleep 0.1
done
if [ "$wm" = 1 ]; then
  openbox >/dev/null 2>&1 &
  wmpid=$!
  sleep 0.5
fi
"$@"
