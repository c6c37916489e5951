# bench/common.sh -- what the benchmarks share; sourced from the project's
# top folder.  Sets root, bin and python; the script sets work (its own
# folder for work files) before calling the helpers.

root=$(pwd)
bin=$root/build
python=$(command -v /usr/bin/python3 || command -v python3)
export QUARRION_SOURCE_DIR=$root QUARRION_BINARY_DIR=$bin

# measure command...: runs the command (its standard output into a pipe
# that is read and dropped) and prints "seconds peak-MB" of it and its
# children.
measure() {
  "$python" - "$@" <<'PY'
import resource, subprocess, sys, time
start = time.monotonic()
with subprocess.Popen(sys.argv[1:], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL) as p:
    for _ in iter(lambda: p.stdout.read(1 << 16), b""):
        pass
elapsed = time.monotonic() - start
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
print(f"{elapsed:.3f} {peak:.1f}")
PY
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
least() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "inf" || b < a) ? b : a }'; }

# prepare_unpacker TREE SETUP PREFIX: the unpacker SETUP builds, as PREFIX-unpack
# with the settings the installer SETUP would give it in PREFIX.ini, its
# destination PREFIX-dest.
prepare_unpacker() {
  env -u DISPLAY "$bin/bin/quarrionsh" "$root/bench/prepare_unpacker.tcl" "$@" > /dev/null
}

# walk_installer SETUP: walks the installer SETUP through its wizard on the
# display (into a folder of $work/walk), and prints "seconds peak-MB": the
# time from "Siguiente >" to the completion page and the installer's peak
# memory (VmHWM) read there.  While the installer works, the completion page
# is looked for only when the window manager's list of windows or its active
# window changes (xprop -spy), and twice a second besides: an xdotool run
# every 20 ms (a process started and a query of every window each time)
# took enough of the machine to slow the copy being measured by a fifth.
# The end is the moment that change was read, before the search that found
# the page.
walk_installer() {
  rm -rf "$work/walk"
  bash -c '
    set -euo pipefail
    export TEMP=$1/temp HOME=$1/home
    mkdir -p "$TEMP" "$HOME"
    "$2" >/dev/null 2>&1 & pid=$!
    window() {
      for _ in $(seq 1 30000); do
        id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1) || true
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.02
      done
      return 1
    }
    dest=$(window "^Seleccione donde"); sleep 0.5
    xdotool mousemove --window "$dest" 407 256 click 1
    chooser=$(window "^(Elegir directorio|Choose Directory)$"); sleep 0.3
    xdotool windowactivate --sync "$chooser" key ctrl+a ctrl+k
    xdotool type --delay 2 "$1/installed"
    xdotool key --delay 150 Return Return
    sleep 0.5
    coproc SPY { exec stdbuf -oL xprop -root -spy _NET_CLIENT_LIST _NET_ACTIVE_WINDOW; }
    while read -r -t 0.3 _ <&"${SPY[0]}"; do :; done
    start=$(date +%s.%N)
    xdotool mousemove --window "$dest" 332 312 click 1
    done_page=
    for _ in $(seq 1 1200); do
      read -r -t 0.5 _ <&"${SPY[0]}" || true
      end=$(date +%s.%N)
      done_page=$(xdotool search --onlyvisible --name "finalizada\$" 2>/dev/null | head -1) || true
      [ -n "$done_page" ] && break
    done
    kill "$SPY_PID" 2>/dev/null || true
    [ -n "$done_page" ]
    hwm=$(awk "/VmHWM/ { printf \"%.1f\", \$2 / 1024 }" /proc/$pid/status)
    sleep 0.3
    xdotool mousemove --window "$done_page" 417 312 click 1
    wait $pid
    awk -v a="$start" -v b="$end" -v m="$hwm" "BEGIN { printf \"%.2f %s\n\", b - a, m }"
  ' walk "$work/walk" "$1"
  local status=$?
  rm -rf "$work/walk"
  return $status
}
