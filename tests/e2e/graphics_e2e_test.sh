#!/bin/sh
# The Graphics view in the real window: a paired computer with SVG files in its graphics folder
# lists them, opens one with the desktop's default application and shows one in the file
# manager, then in its folder once no file manager answers. The desktop's applications are
# stand-ins that note what they were given; the page is clicked and read through the
# accessibility tree.
# Usage: graphics_e2e_test.sh PROGRAM OUTPUT_DIR SERVICE
set -u

program=$1
output=$2
service_program=$3
mkdir -p "$output"
here="$(dirname "$0")"
page="$here/page_driver.py"
device_id=8a7b6c5d-4e3f-4a1b-9c8d-7e6f5a4b3c2d

. "$here/../support/program_session.sh"

file_manager_on_bus() {
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.NameHasOwner org.freedesktop.FileManager1 | grep -q true
}

case_name="list, open and show a graphic"
echo "== $case_name"
new_home
graphics="$HOME/Zelvane"
mkdir -p "$graphics/Holiday Cards"
printf '<svg xmlns="http://www.w3.org/2000/svg" width="30" height="30"><circle cx="15" cy="15" r="12" fill="#2a7fd4"/></svg>' \
    >"$graphics/Holiday Cards/Snow flake.svg"
store_credential device-token-from-fake-service
write_config "{\"serverUrl\":\"$service_url\",\"deviceId\":\"$device_id\",\"syncGraphics\":false}"
install_fake_opener image/svg+xml inode/directory
"$here/fake_file_manager.py" "$root/shown" &
file_manager_pid=$!
wait_for 10 file_manager_on_bus || fail "the stand-in file manager did not start"
start_app
wait_for 60 window_viewable || fail "window not shown"
# The navigation answers once the page has started and shown the connected computer.
"$page" wait-text "Sync now" 60 || fail "the page did not show the connected computer"
"$page" click "Graphics" 10 || fail "no Graphics navigation"
"$page" wait-text "Snow flake" 30 || fail "the graphic is not listed"
"$page" wait-text "Holiday Cards" 5 || fail "the folder heading is not shown"
# The thumbnail is painted: the circle's blue, used nowhere else in the page, is on screen.
thumbnail_painted() {
    window_shot graphics.png && convert "$output/graphics.png" -format %c histogram:info:- | grep -qi "#2A7FD4"
}
wait_for 20 thumbnail_painted || fail "the thumbnail is not painted"

# GIO hands a local file to the application as its path or its address.
file_path="$graphics/Holiday Cards/Snow flake.svg"
file_uri="file://$graphics/Holiday%20Cards/Snow%20flake.svg"
"$page" click "Open" 10 || fail "no Open button"
wait_for 20 grep -qxF -e "$file_path" -e "$file_uri" "$root/opened" ||
    fail "the SVG was not opened: $(cat "$root/opened" 2>/dev/null)"
"$page" click "Show in folder" 10 || fail "no Show in folder button"
wait_for 20 grep -qxF "$file_uri" "$root/shown" || fail "the file manager was not asked to show the SVG"

# Without a file manager on the bus the folder opens instead.
kill "$file_manager_pid"
wait "$file_manager_pid" 2>/dev/null
"$page" click "Show in folder" 10 || fail "no Show in folder button"
wait_for 20 grep -qxF -e "$graphics/Holiday Cards" -e "file://$graphics/Holiday%20Cards" "$root/opened" ||
    fail "the folder was not opened: $(cat "$root/opened")"
traffic_has '"command":"reveal_graphic"' || fail "no reveal_graphic call recorded"
traffic_has 'That graphic is' && fail "a graphic path was refused"
quit_from_tray

finish
