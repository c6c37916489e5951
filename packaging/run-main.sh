#!/usr/bin/env bash
# The main job of ./build.sh: starts the demo installer on the user's display,
# or, while there is none built, the shell.  Without a display it says how to
# run it.
set -u
cd "$(dirname "$0")/.."
installer=build/dist/NorvaleSkyvane-0.6.1-setup
program=$installer
[ -x "$program" ] || program=build/bin/quarrionsh
if [ -z "${DISPLAY:-}" ]; then
  echo "Built $program."
  echo "No display is set: start it on an X11 desktop with"
  echo "    $program"
  echo "or inside a virtual display with"
  echo "    xvfb-run -a $program"
  exit 0
fi
echo "Starting $program"
exec "$program"
