#!/bin/sh
# The Fonts and Settings views against the real program: a paired computer chooses a font and it
# reaches the (fake) service, is renamed, turns automatic sync off, copies its diagnostics and
# opens its log folder. One program session walks through all of it, clicking and reading the
# page through the accessibility tree as assistive technology does. Runs through tests/support/with-xvfb and
# tests/integration/with-keyring.
# Usage: fonts_and_settings_test.sh PROGRAM OUTPUT_DIR SERVICE
set -u

program=$1
output=$2
service_program=$3
mkdir -p "$output"
page="$(dirname "$0")/page_driver.py"
device_id=8a7b6c5d-4e3f-4a1b-9c8d-7e6f5a4b3c2d
credential=device-credential-for-walks
fonts=/usr/share/fonts/truetype/dejavu

. "$(dirname "$0")/../support/program_session.sh"

window_shot() { import -window root "$output/$1" 2>/dev/null; }
uploaded() { curl -s "$service_url/test/uploads" | grep -qx "$1"; }
config_has() { grep -q "$1" "$data_dir/config.json"; }
traffic_count() { grep -c -- "$1" "$ZVN_TEST_EVENTS_FILE"; }
traffic_count_above() { [ "$(traffic_count "$1")" -gt "$2" ]; }

case_name="choose a font, rename, auto-sync off, diagnostics and logs from the window"
echo "== $case_name"
new_home
install_fake_opener inode/directory
mkdir -p "$XDG_DATA_HOME/fonts"
cp "$fonts/DejaVuSans.ttf" "$XDG_DATA_HOME/fonts/Walk Sans.ttf"
write_config "{\"deviceId\":\"$device_id\",\"serverUrl\":\"$service_url\",\"launchAtLogin\":false}"
store_credential "$credential"
start_app
wait_for 60 window_viewable || fail "window not shown"
wait_for 60 tray_title_is "Zelvane: Synced just now" || fail "no start-up sync: '$(tray_title)'"

# Nothing uploads until the user chooses: sync-all is off.
"$page" wait-text "Sync now" 60 || fail "the page did not show the connected shell"
"$page" click "Fonts" 30 || fail "no Fonts view"
"$page" wait-text "Walk Sans.ttf" 30 || fail "the local font is not listed"
"$page" toggle "Add DejaVu Sans to Zelvane" 20 "DejaVu Sans will be added in a few seconds." ||
    fail "no check box for the font, or no toast for the choice"
wait_for 30 uploaded "Walk Sans.ttf $(stat -c %s "$fonts/DejaVuSans.ttf")" || fail "the chosen font did not reach the service"
"$page" wait-text "1 in Zelvane · 0 waiting to upload" 30 || fail "the uploaded font is not counted in the catalog"
window_shot fonts.png

# The service's record is the proof of the rename: the toast saying so (its text is in the browser
# tests) can come and go while one walk of the accessibility tree takes longer on a loaded machine.
"$page" click "Settings" 30 || fail "no Settings view"
"$page" type "Computer name" "Walk desk" 60 || fail "no computer name field"
"$page" click "Save" 30 || fail "no Save button"
device_is() { [ "$(curl -s "$service_url/test/device")" = "$1" ]; }
wait_for 30 device_is "Walk desk" || fail "the service has '$(curl -s "$service_url/test/device")'"

# With automatic sync on, a new font file starts a sync; once it is off, another one does not.
check_ins=$(service_count POST /api/sync/v1/devices/check-in)
cp "$fonts/DejaVuSerif.ttf" "$XDG_DATA_HOME/fonts/"
wait_for 30 check_ins_above "$check_ins" || fail "a new font file started no sync while auto-sync was on"
"$page" toggle "Automatic sync" 30 || fail "no automatic sync switch"
wait_for 10 config_has '"autoSync": false' || fail "auto-sync off was not saved"
# The tray says so only once no sync runs: the one the last font started has ended.
wait_for 30 tray_title_is "Zelvane: Auto-sync paused" || fail "tray title with auto-sync off: '$(tray_title)'"
check_ins=$(service_count POST /api/sync/v1/devices/check-in)
state_changes=$(traffic_count '"event":"state-changed"')
syncs_started=$(traffic_count '"event":"sync-started"')
cp "$fonts/DejaVuSansMono.ttf" "$XDG_DATA_HOME/fonts/"
# With auto-sync on, the watcher asks for a sync; with it off, it only has the page read the new
# local state, and nothing else tells the page of a change now: that "state-changed" is the
# program's decision.
wait_for 30 traffic_count_above '"event":"state-changed"' "$state_changes" ||
    fail "the page was not told of the new font file"
# A sync the watcher asked for starts once its batch settles, 2.5 s after the change: past that,
# no sync may have started.
sleep 4
[ "$(traffic_count '"event":"sync-started"')" -eq "$syncs_started" ] || fail "a sync started with auto-sync off"
[ "$(service_count POST /api/sync/v1/devices/check-in)" -eq "$check_ins" ] || fail "a sync ran with auto-sync off"

# The clipboard itself is the proof: its 4.5 s toast can come and go while one walk of the
# accessibility tree takes longer on a loaded machine (the toast's text is in the browser tests).
"$page" click "Copy diagnostics" 20 || fail "no Copy diagnostics button"
clipboard_has_diagnostics() { "$page" clipboard >"$root/clipboard" 2>/dev/null && grep -q "Zelvane" "$root/clipboard"; }
wait_for 30 clipboard_has_diagnostics ||
    fail "the clipboard holds no diagnostics: $(head -c 200 "$root/clipboard")"
grep -q -e "$credential" -e "$HOME/" "$root/clipboard" && fail "the diagnostics hold the credential or the home path"
traffic_has "$credential" && fail "the credential reached the page"

"$page" click "Open logs folder" 30 || fail "no Open logs folder button"
wait_for 20 grep -q "com.zelvane.desktop/logs" "$root/opened" 2>/dev/null || fail "the log folder was not opened"
window_shot settings.png
quit_from_tray
clear_credential

finish
