#!/usr/bin/env bash
# The main job of ./build.sh: starts the demo installer on the user's display
# (while no installer is built, its wizard in testing mode).  Without a
# display it says how to run it.
set -u
cd "$(dirname "$0")/.."
installer=build/dist/NorvaleSkyvane-0.6.1-setup
if [ -x "$installer" ]; then
  command=("$installer")
else
  command=(build/bin/quarrionsh build/installer/NorvaleSkyvane-main.tcl -T)
fi
if [ -z "${DISPLAY:-}" ]; then
  echo "Built ${command[0]}."
  echo "No display is set: start it on an X11 desktop with"
  echo "    ${command[*]}"
  echo "or inside a virtual display with"
  echo "    xvfb-run -a ${command[*]}"
  exit 0
fi
echo "Starting ${command[*]}"
exec "${command[@]}"
