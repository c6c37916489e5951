#!/usr/bin/env bash
# install_unattended.sh --
#       The demo installer's wizard and its --unattended run write the same
#       installation: under Xvfb, the wizard installs into one folder and
#       --unattended (with the display there, which it leaves alone) into
#       another; the trees, install.log, the install record and what each
#       uninstaller carries are the same but for the folder's name.  Then
#       each uninstaller, the wizard's run with --unattended, leaves its
#       folder as it was.
set -euo pipefail
. "$(dirname "$0")/support/install_lib.sh"

installer=$bin/dist/NorvaleSkyvane-0.6.1-setup
mkdir -p "$work/a" "$work/b"
wizard=$work/a/Norvale
cli=$work/b/Norvale

install_to "$installer" "$wizard"
finish_installer
visible() { { xdotool search --onlyvisible --name . 2>/dev/null || true; } | wc -l; }
windows=$(visible)
"$installer" --unattended --target "$cli" >"$work/out" 2>"$work/err" </dev/null \
  || { cat "$work/err" >&2; fail "--unattended failed"; }
[ "$(visible)" = "$windows" ] \
  || fail "--unattended left a window"
[ -z "$(ls -A "$TEMP")" ] || fail "left in \$TEMP: $(ls -A "$TEMP")"

# The same text but for the folder's name.
same() {
  [ "$(sed "s|$wizard|DIR|g" <<<"$1")" = "$(sed "s|$cli|DIR|g" <<<"$2")" ] || {
    diff <(sed "s|$wizard|DIR|g" <<<"$1") <(sed "s|$cli|DIR|g" <<<"$2") >&2; fail "$3 differ"; }
}
same "$(listing "$wizard")" "$(listing "$cli")" "the trees"
for f in $(cd "$wizard" && find . -type f ! -name install.log ! -name .tarn ! -name uninstall); do
  cmp -s "$wizard/$f" "$cli/$f" || fail "$f differs"
done
same "$(cat "$wizard/install.log")" "$(cat "$cli/install.log")" "the install logs"
same "$(sort "$wizard/.tarn")" "$(sort "$cli/.tarn")" "the install records"
same "$(unzip -p "$wizard/uninstall" install.log)" "$(unzip -p "$cli/uninstall" install.log)" \
  "the logs the uninstallers carry"
same "$(unzip -p "$wizard/uninstall" .tarn | sort)" "$(unzip -p "$cli/uninstall" .tarn | sort)" \
  "the records the uninstallers carry"
same "$(unzip -Z1 "$wizard/uninstall")" "$(unzip -Z1 "$cli/uninstall")" "the uninstallers' entries"
[ "$(unzip -p "$cli/uninstall" install.log)" = "$(cat "$cli/install.log")" ] \
  || fail "the uninstaller does not carry the final log"
echo "the wizard and --unattended write the same installation: ok"

for dir in "$wizard" "$cli"; do
  "$dir/uninstall" --unattended >"$work/out" 2>&1 </dev/null || { cat "$work/out" >&2; fail "uninstall failed"; }
  [ ! -e "$dir" ] || fail "$dir is left: $(find "$dir")"
done
[ -z "$(ls -A "$work/a" "$work/b" | grep -v :)" ] || fail "the folders are not as they were"
echo "uninstall --unattended removes both: ok"
