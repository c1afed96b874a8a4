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

# The default application for SVG files and for folders notes each address it is asked to open.
install_fake_openers() {
    mkdir -p "$XDG_DATA_HOME/applications"
    cat >"$root/opener" <<SCRIPT
#!/bin/sh
printf '%s\n' "\$1" >>"$root/opened"
SCRIPT
    chmod +x "$root/opener"
    cat >"$XDG_DATA_HOME/applications/zvn-test-opener.desktop" <<ENTRY
[Desktop Entry]
Type=Application
Name=Test opener
Exec=$root/opener %u
MimeType=image/svg+xml;inode/directory;
NoDisplay=true
ENTRY
    printf '[Default Applications]\nimage/svg+xml=zvn-test-opener.desktop\ninode/directory=zvn-test-opener.desktop\n' \
        >"$XDG_CONFIG_HOME/mimeapps.list"
}

file_manager_on_bus() {
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.NameHasOwner org.freedesktop.FileManager1 | grep -q true
}

case_name="list, open and show a graphic"
echo "== $case_name"
new_home
graphics="$HOME/Zelvane"
mkdir -p "$graphics/Holiday Cards"
printf '<svg xmlns="http://www.w3.org/2000/svg" width="30" height="30"><circle cx="15" cy="15" r="12" fill="#f16a18"/></svg>' \
    >"$graphics/Holiday Cards/Snow flake.svg"
store_credential device-token-from-fake-service
write_config "{\"serverUrl\":\"$service_url\",\"deviceId\":\"$device_id\",\"syncGraphics\":false}"
install_fake_openers
"$here/fake_file_manager.py" "$root/shown" &
file_manager_pid=$!
wait_for 10 file_manager_on_bus || fail "the stand-in file manager did not start"
start_app
wait_for 60 window_viewable || fail "window not shown"
"$page" click "Graphics" 60 || fail "no Graphics navigation"
"$page" wait-text "Snow flake" 30 || fail "the graphic is not listed"
"$page" wait-text "Holiday Cards" 5 || fail "the folder heading is not shown"
window_shot graphics.png

file_uri="file://$graphics/Holiday%20Cards/Snow%20flake.svg"
"$page" click "Open" 10 || fail "no Open button"
wait_for 20 grep -qxF "$file_uri" "$root/opened" || fail "the SVG was not opened: $(cat "$root/opened" 2>/dev/null)"
"$page" click "Show in folder" 10 || fail "no Show in folder button"
wait_for 20 grep -qxF "$file_uri" "$root/shown" || fail "the file manager was not asked to show the SVG"

# Without a file manager on the bus the folder opens instead.
kill "$file_manager_pid"
wait "$file_manager_pid" 2>/dev/null
"$page" click "Show in folder" 10 || fail "no Show in folder button"
wait_for 20 grep -qxF "file://$graphics/Holiday%20Cards" "$root/opened" || fail "the folder was not opened"
traffic_has '"command":"reveal_graphic"' || fail "no reveal_graphic call recorded"
traffic_has 'That graphic is' && fail "a graphic path was refused"
quit_from_tray

finish
