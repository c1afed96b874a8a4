#!/bin/sh
# The update road in the real program: a copy of a 0.3.0 build with the test update key is
# "installed" in a folder of its own; an update server on loopback (update_server.py) offers a
# 0.4.0 build signed with minisign. From the tray the user checks, then installs; the program
# file is replaced and the same process restarts into 0.4.0, which logs its version, shows the
# window as it was, holds the single instance and removes the previous program it kept. A signed
# build of another version than offered is refused; a download killed half-way leaves a file that
# the next start removes. Usage: restart_test.sh INSTALLED NEW KEYS OUTPUT_DIR SERVICE
set -u

installed_build=$1
new_build=$2
keys=$3
output=$4
service_program=$5
mkdir -p "$output"

. "$(dirname "$0")/../support/program_session.sh"

updates_pid=
trap '[ -n "$updates_pid" ] && kill "$updates_pid" 2>/dev/null; end_session' EXIT

arch=$(uname -m)
log_has() { grep -q -- "$1" "$log_file"; }
tray_has_item() { tray_layout | grep -q "'label': <'$1'>"; }
# The update item is disabled while a check runs (the periodic one may start at any time).
tray_item_enabled() { tray_has_item "$1" && ! tray_layout | grep -q "'enabled': <false>, 'label': <'$1'>"; }
# Clicks the item once it is enabled until LINE is in the log: a click that fell into a check
# (which disables the item) is lost, and the periodic check may have logged LINE already.
item_ready() { log_has "$2" || tray_item_enabled "$1"; }
click_until_logged() {
    for attempt in 1 2 3; do
        wait_for 60 item_ready "$1" "$2" || return 1
        log_has "$2" && return 0
        id=$(tray_layout | grep -o "([0-9]*, {[^}]*'label': <'$1'>" | grep -o "^([0-9]*" | tr -d '(')
        # The periodic check relabels the same item into the install offer: a click by id after it
        # would install instead of check. Look at the log once more right before the click.
        log_has "$2" && return 0
        [ -n "$id" ] && gdbus call --session --dest "$(app_bus_name)" --object-path "$item/Menu" \
            --method com.canonical.dbusmenu.Event -- "$id" clicked "<0>" 0 >/dev/null
        wait_for 20 log_has "$2" && return 0
    done
    return 1
}
tray_title_has() { tray_title | grep -q -- "$1"; }
instance_lock_held() { ! flock -n "$XDG_RUNTIME_DIR/com.zelvane.desktop/instance.lock" true; }

# new_update_home PACKAGE FILE VERSION: a fresh home with the 0.3.0 build installed and an update
# server whose manifest offers VERSION with PACKAGE, served as FILE (a path below the server's
# folder) and signed as a release.
new_update_home() {
    package=$1
    shift
    new_home
    [ -n "$updates_pid" ] && kill "$updates_pid" 2>/dev/null
    mkdir -p "$root/opt" "$root/updates/api/desktop/updates/linux/$arch" "$(dirname "$root/updates/$1")"
    program="$root/opt/zelvane-desktop"
    cp "$installed_build" "$program"
    cp "$package" "$root/updates/$1"
    minisign -S -q -s "$keys/update-test.key" -m "$root/updates/$1" -x "$root/package.minisig" \
        -t "timestamp:1765962000	file:zelvane-desktop-$2" || fail "minisign could not sign the package"
    signature=$(base64 -w0 "$root/package.minisig")
    "$(dirname "$0")/update_server.py" "$root/updates" >"$root/updates.out" 2>&1 &
    updates_pid=$!
    wait_for 20 grep -q "port [0-9]" "$root/updates.out" || fail "the update server did not start"
    updates_url="http://127.0.0.1:$(sed -n 's/.* port \([0-9]*\) .*/\1/p' "$root/updates.out" | head -n 1)"
    printf '{"version":"%s","notes":"Test update.","pub_date":"2026-12-17T09:00:00Z","platforms":{"linux-%s":{"url":"%s/%s","signature":"%s"}}}\n' \
        "$2" "$arch" "$updates_url" "$1" "$signature" >"$root/updates/api/desktop/updates/linux/$arch/0.3.0"
    write_config "{\"serverUrl\":\"$updates_url\"}"
}

# Starts the installed program and has it find the offer of VERSION from the tray.
start_and_find_offer() {
    start_app
    wait_for 60 log_has "INFO  zvn_desktop_lib::app Zelvane Desktop 0.3.0 starting on linux" ||
        fail "the installed build did not start"
    # On a slow start the tray may first appear after the periodic check has relabeled the item.
    update_item_shown() { tray_has_item "Check for updates" || tray_has_item "Install update $1 and restart"; }
    wait_for 60 update_item_shown "$1" || fail "no update item in the tray: $(tray_layout)"
    # At once, before the periodic check 30 s after the start finds the update by itself.
    click_until_logged "Check for updates" "Update $1 is available (running 0.3.0)." ||
        fail "the check from the tray found no update"
    wait_for 60 tray_has_item "Install update $1 and restart" || fail "the tray does not offer $1: $(tray_layout)"
}

start_and_install() {
    start_and_find_offer "$1"
    click_until_logged "Install update $1 and restart" "Installing update $1." ||
        fail "the installation did not start from the tray"
}

keep_output() {
    cp "$log_file" "$output/$1.log" 2>/dev/null
    cp "$root/stderr" "$output/$1.stderr" 2>/dev/null
}

case_name="a signed build of another version than offered is refused"
echo "== $case_name"
new_update_home "$installed_build" files/zelvane-desktop-0.4.0 0.4.0
start_and_install 0.4.0
wait_for 60 log_has "Update install failed: The update could not be installed: The update package is version 0.3.0 but 0.4.0 was offered." ||
    fail "the package of another version was not refused (log: $(tail -n 5 "$log_file"))"
cmp -s "$program" "$installed_build" || fail "the program file changed"
[ "$(ls -A "$root/opt")" = "zelvane-desktop" ] || fail "files left beside the program: $(ls -A "$root/opt")"
app_running || fail "the program ended"
log_has "Update installed; restarting." && fail "the program restarted"
quit_from_tray
keep_output refused

case_name="a download killed half-way leaves nothing after the next start"
echo "== $case_name"
new_update_home "$new_build" drip/zelvane-desktop-0.4.0 0.4.0
start_and_install 0.4.0
partial_written() { find "$root/opt" -name '.zelvane-desktop.update-*' -size +0c | grep -q .; }
wait_for 60 partial_written || fail "no partial download beside the program: $(ls -A "$root/opt")"
kill -KILL "$app_pid"
wait "$app_pid" 2>/dev/null
partial_written || fail "the killed download left no file to clean up"
start_app
starts_twice() { [ "$(grep -c "Zelvane Desktop 0.3.0 starting on linux" "$log_file")" -eq 2 ]; }
wait_for 60 starts_twice || fail "the program did not start again"
nothing_beside() { [ "$(ls -A "$root/opt")" = "zelvane-desktop" ]; }
wait_for 60 nothing_beside || fail "files left beside the program after a start: $(ls -A "$root/opt")"
log_has "Removed a partial download of an earlier update." || fail "no line of the removal"
cmp -s "$program" "$installed_build" || fail "the program file changed"
quit_from_tray
keep_output killed

case_name="install from the tray and restart into the new build"
echo "== $case_name"
new_update_home "$new_build" files/zelvane-desktop-0.4.0 0.4.0
start_and_find_offer 0.4.0
old_pid=$app_pid
wait_for 30 window_viewable || fail "window not shown"
wait_for 30 tray_title_has "(update 0.4.0 available)" || fail "tray title is '$(tray_title)'"

click_until_logged "Install update 0.4.0 and restart" "Installing update 0.4.0." ||
    fail "the installation did not start from the tray"
wait_for 120 log_has "INFO  zvn_desktop_lib::app Zelvane Desktop 0.4.0 starting on linux" ||
    fail "the program did not restart into 0.4.0 (log: $(tail -n 5 "$log_file"))"
cmp -s "$program" "$new_build" || fail "the program file is not the new build"
# The new program removes the previous one it was kept beside once it is up.
wait_for 60 nothing_beside || fail "files left beside the program: $(ls -A "$root/opt")"
log_has "Removed the previous program that an update kept." || fail "no line of the kept program's removal"
[ -x "$program" ] || fail "the new program file is not executable"
log_has "Update installed; restarting." || fail "no restart line in the log"
# The page was told along the way: the status at load, the offer, the download's progress.
traffic_has '"command":"update_status"' || fail "the page never asked for the update status"
traffic_has 'Command update_status not found' && fail "the page's update_status was not found"
traffic_has '"event":"update-state-changed","payload":{"enabled":true,"currentVersion":"0.3.0","checking":false,"installing":false,"available":{"version":"0.4.0","notes":"Test update."' ||
    fail "the page was not told of the offer"
traffic_has '"event":"update-state-changed","payload":{"enabled":true,"currentVersion":"0.3.0","checking":false,"installing":true' ||
    fail "the page was not told of the installation"
traffic_has '"event":"update-progress","payload":{"downloaded":' || fail "the page saw no download progress"
app_running || fail "the process ended instead of restarting"
[ "$app_pid" = "$old_pid" ] || fail "another process"
wait_for 60 tray_has_item "Check for updates" || fail "the restarted program has no tray: $(tray_layout)"
wait_for 30 window_viewable || fail "the window did not come back"
instance_lock_held || fail "nobody holds the single-instance lock"
timeout 60 "$program" --hidden >/dev/null 2>&1 || fail "a second launch was not handed to the restarted program"
[ "$(grep -c "starting on linux" "$log_file")" -eq 2 ] || fail "a second launch started a program of its own"
quit_from_tray
# What the program said, for a failure's diagnosis.
keep_output restart

finish
