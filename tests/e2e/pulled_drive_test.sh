#!/bin/sh
# A graphics folder on a drive, through the real program: the drive is pulled while the program
# is idle and its automatic run finds the bare mount point; the library changes on the website (a
# graphic deleted, one edited); the drive is plugged in again and the next run brings it in line.
# Nothing is deleted here, nothing the library deleted is uploaded again, no numbered copy
# appears, nothing lands on the bare mount point, and the window tells the user once. The drive
# is a folder bind-mounted over the graphics folder, which needs root.
# Usage: pulled_drive_test.sh PROGRAM OUTPUT_DIR SERVICE
set -u

program=$1
output=$2
service_program=$3
mkdir -p "$output"
page="$(dirname "$0")/page_driver.py"
device_id=8a7b6c5d-4e3f-4a1b-9c8d-7e6f5a4b3c2d
holds_none="This folder holds none of the graphics synced before"

if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: mounting a drive over the graphics folder needs root"
    exit 0
fi

. "$(dirname "$0")/../support/program_session.sh"

# The id of a graphic the fake service added, from its JSON.
graphic_id() { sed -n 's/.*"id":"\([0-9a-f-]*\)".*/\1/p'; }
add_graphic() {
    curl -s -f --data-binary "$3" "$service_url/test/graphics?name=$1&collection=$2" | graphic_id
}
check_ins() { service_count POST /api/sync/v1/devices/check-in; }
uploads() { service_count POST /api/sync/v1/graphics; }
# Waits for a run that started after the N-th check-in to end with a check-in of its own.
wait_for_run_after() { wait_for 60 check_ins_above "$1"; }

case_name="a drive pulled while idle and plugged in again"
echo "== $case_name"
new_home
drive="$root/drive"
graphics="$HOME/Zelvane"
mkdir -p "$drive" "$graphics"
mount --bind "$drive" "$graphics" || { echo "SKIP: cannot mount a folder over another here"; exit 0; }
unmount_drive() { umount -l "$graphics" 2>/dev/null; }
trap 'unmount_drive; end_session' EXIT

star=$(add_graphic Star Shapes '<svg>star</svg>')
moon=$(add_graphic Moon "My%20Uploads" '<svg>moon</svg>')
[ -n "$star" ] && [ -n "$moon" ] || fail "the fake service did not add the graphics"
store_credential device-token-from-fake-service
write_config "{\"serverUrl\":\"$service_url\",\"deviceId\":\"$device_id\",\"launchAtLogin\":false}"
start_app
wait_for 60 window_viewable || fail "window not shown"
wait_for 60 test -f "$drive/Moon.svg" || fail "the first sync did not fill the drive"
wait_for 60 check_ins_above 0 || fail "the first sync did not end"

# Pulled while idle: the watcher sees the unmount and an automatic run finds the bare mount point.
runs=$(check_ins)
umount -l "$graphics" || fail "could not pull the drive"
wait_for_run_after "$runs" || fail "no automatic run after the drive was pulled"
[ -z "$(ls -A "$graphics")" ] || fail "files landed on the bare mount point: $(ls -A "$graphics")"
"$page" wait-text "$holds_none" 60 || fail "the window does not say that the folder holds none of the graphics"
"$page" text >"$output/pulled.txt" 2>&1
# One entry of the recent problems: the list item reads "<folder> <message> <when>".
shown=$(grep -c "^Zelvane $holds_none" "$output/pulled.txt")
[ "$shown" -eq 1 ] || fail "the notice is shown $shown times"
window_shot pulled.png

# The library changes on the website while the drive is out.
curl -s -f --data-binary '' "$service_url/test/graphics/remove?id=$star" >/dev/null || fail "could not delete Star"
curl -s -f --data-binary '<svg>moon, edited</svg>' "$service_url/test/graphics/change?id=$moon" >/dev/null ||
    fail "could not edit Moon"

# Plugged in again: the watcher sees the mount, and the run brings the drive in line.
runs=$(check_ins)
mount --bind "$drive" "$graphics" || fail "could not plug the drive in again"
wait_for_run_after "$runs" || fail "no automatic run after the drive came back"
wait_for 30 grep -q "moon, edited" "$drive/Moon.svg" || fail "Moon.svg holds '$(cat "$drive/Moon.svg")'"
[ ! -e "$drive/Shapes/Star.svg" ] || fail "the graphic deleted on the website is still on the drive"
ls "$data_dir/Removed graphics/" 2>/dev/null | grep -q -- "-Star.svg$" || fail "Star.svg is not in Removed graphics"
[ "$(uploads)" -eq 0 ] || fail "$(uploads) graphic(s) uploaded: the library's deletion or edit came back"
numbered=$(find "$drive" -name '* ([0-9]*).svg')
[ -z "$numbered" ] || fail "numbered copies appeared: $numbered"
grep -q '"skippedGraphicIds": \[\]' "$data_dir/config.json" || fail "graphics were taken as deleted here"
umount -l "$graphics"
[ -z "$(ls -A "$graphics")" ] || fail "files lie hidden under the mount point: $(ls -A "$graphics")"
quit_from_tray

finish
