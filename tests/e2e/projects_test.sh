#!/bin/sh
# Saved projects through the real window: a connected computer downloads a saved project from the
# (fake) service, the Saved projects view lists it, and its buttons open the project's folder and
# its page on the service through the desktop's default handlers (a stand-in that notes what it
# was asked to open). Run through tests/support/with-xvfb and tests/integration/with-keyring.
# Usage: projects_test.sh PROGRAM OUTPUT_DIR SERVICE
set -u

program=$1
output=$2
service_program=$3
mkdir -p "$output"
page="$(dirname "$0")/page_driver.py"
device_id=8a7b6c5d-4e3f-4a1b-9c8d-7e6f5a4b3c2d

. "$(dirname "$0")/../support/program_session.sh"

opened() { grep -qxF -- "$1" "$root/opened"; }

case_name="a saved project arrives and opens from the Saved projects view"
echo "== $case_name"
new_home
clear_credential
store_credential device-token-from-fake-service
install_fake_opener x-scheme-handler/http x-scheme-handler/https inode/directory
curl -s -f -H 'Content-Type: application/json' --data-binary @- "$service_url/test/projects" >/dev/null <<'JSON' ||
{"projects":[{"id":"6a1d2c3b-4e5f-4a6b-8c7d-9e0f1a2b3c4d","slug":"garden-sign","title":"Garden sign","files":[
 {"id":"7b2e3d4c-5f6a-4b7c-8d9e-0f1a2b3c4d5e","source":"design","filename":"sign.svg","machine":null,"content":"<svg/>"},
 {"id":"8c3f4e5d-6a7b-4c8d-9e0f-1a2b3c4d5e6f","source":"ready","filename":"sign.lbrn","machine":"Shop laser","content":"lbrn"}]}]}
JSON
    fail "could not set the saved projects at the fake service"
write_config "{\"serverUrl\":\"$service_url\",\"deviceId\":\"$device_id\",\"launchAtLogin\":false}"
start_app
wait_for 60 window_viewable || fail "window not shown"

folder="$HOME/Zelvane Projects/Garden sign"
wait_for 60 test -f "$folder/Ready to run/Shop laser/sign.lbrn" || fail "the project's files did not arrive"
[ "$(cat "$folder/sign.svg")" = "<svg/>" ] || fail "sign.svg holds '$(cat "$folder/sign.svg")'"
printf '[InternetShortcut]\r\nURL=%s/projects/garden-sign\r\n' "$service_url" | cmp -s - "$folder/Open on Zelvane.url" ||
    fail "the shortcut is not as designed"

# The navigation shows before the page's script runs; the Overview's card tells that it has.
"$page" wait-text "1 saved project, downloaded to this folder" 60 || fail "the Overview does not count the project"
"$page" click "Saved projects" 30 || fail "no Saved projects in the navigation"
"$page" wait-text "Projects you saved on Zelvane" 30 || fail "the Saved projects view did not open"
"$page" wait-text "2 files" 30 || fail "the project is not listed with its two files"
# What reached the screen, not only the page's document: the project's row is painted.
shows_project() {
    window_shot projects.png &&
        convert "$output/projects.png" -colorspace Gray -resize 200% "png:$root/projects-ocr.png" &&
        OMP_THREAD_LIMIT=1 tesseract "$root/projects-ocr.png" - 2>/dev/null | grep -q "Garden sign"
}
wait_for 30 shows_project || fail "the window does not show the project's row (screenshot in $output)"
"$page" text >"$output/projects.txt" 2>&1

"$page" click "Open the folder of Garden sign" 10 || fail "no Open folder on the project's row"
# GIO hands a launcher a local file's path rather than its file:// address.
wait_for 20 opened "$folder" || fail "the project's folder was not opened"
"$page" click "View Garden sign on site" 10 || fail "no View on site on the project's row"
wait_for 20 opened "$service_url/projects/garden-sign" || fail "the project's page was not opened"
cp "$root/opened" "$output/opened.txt" 2>/dev/null
quit_from_tray

finish
