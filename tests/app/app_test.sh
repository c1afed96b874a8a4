#!/bin/sh
# The real program on a virtual display and a private session bus with a keyring (run through
# tests/support/with-xvfb and tests/integration/with-keyring).
#
# The tray is driven the way a desktop's panel drives it: through the indicator's
# com.canonical.dbusmenu object on the session bus. Each case runs in a fresh home; a paired
# computer syncs with the fake service (tests/service). The desktop shows tray icons (a fake
# StatusNotifier host) except in the cases that say otherwise.
# Usage: app_test.sh PROGRAM OUTPUT_DIR SERVICE CLOSE_WINDOW
set -u

program=$1
output=$2
service_program=$3
close_window=$4
mkdir -p "$output"
pending_id=7d444840-9dc0-11d1-b245-5ffdce74fad2
other_id=11111111-2222-4333-8444-555555555555
device_id=0b3f7d1e-5a7c-4e0a-9f3b-2c1d4e5f6a7b

. "$(dirname "$0")/../support/program_session.sh"
start_tray_host

# Closes the program's window as the window manager's close button does.
close_the_window() { "$close_window" "$(window_id)"; }

case_name="first start, unpaired: window shown despite --hidden, second launches handed over"
echo "== $case_name"
new_home
clear_credential
store_pairing_secret "pairing-secret-for-tests"
write_config "{\"serverUrl\":\"$service_url\",\"pendingPairing\":{\"pairingId\":\"$pending_id\",\"code\":\"ABCD-EFGH\",\"verificationUrl\":\"https://zelvane.example/pair\",\"expiresAt\":\"2099-01-01T00:00:00Z\"}}"
start_app --hidden
wait_for 60 log_has_start_line || fail "no start-up line in the log"
wait_for 60 tray_title_is "Zelvane: Not connected" || fail "tray title is '$(tray_title)'"
[ -f "$data_dir/config.json" ] || fail "config.json missing"
wait_for 10 window_viewable || fail "window not shown"
if wait_for 60 page_painted; then
    cp "$root/shot.png" "$output/window.png"
else
    cp "$root/shot.png" "$output/window-blank.png" 2>/dev/null
    fail "the window shows no page (screenshot in $output)"
fi
tray_layout | grep -q "'enabled': <false>, 'label': <'Sync Now'>" || fail "Sync Now enabled while not connected"
grep -q "x-scheme-handler/zelvane=com.zelvane.desktop.desktop" "$XDG_CONFIG_HOME/mimeapps.list" ||
    fail "not the zelvane link handler"
# Docks and window switchers find the entry by the window's class and show the entry's icon.
xprop -id "$(window_id)" WM_CLASS | grep -q '= "com.zelvane.desktop", "com.zelvane.desktop"$' ||
    fail "window class: $(xprop -id "$(window_id)" WM_CLASS)"
entry="$XDG_DATA_HOME/applications/com.zelvane.desktop.desktop"
grep -q "^StartupWMClass=com.zelvane.desktop$" "$entry" || fail "no StartupWMClass in the desktop entry"
grep -q "^Icon=com.zelvane.desktop$" "$entry" || fail "no Icon in the desktop entry"
cmp -s "$XDG_DATA_HOME/icons/hicolor/256x256/apps/com.zelvane.desktop.png" "$(dirname "$0")/../../ui/zelvane-icon.png" ||
    fail "the icon is not in the user's icon theme"

# The limits only catch a hang: a second launch starts a whole program before it hands over.
timeout 60 "$program" "zelvane://pairing-complete?pairingId=$other_id" >/dev/null 2>&1
code=$?
[ "$code" -eq 0 ] || fail "second launch exited $code"
timeout 60 "$program" "zelvane://pairing-complete?pairingId=$(echo $pending_id | tr a-f A-F)" >/dev/null 2>&1
code=$?
[ "$code" -eq 0 ] || fail "second launch with the pairing link exited $code"
wait_for 10 grep -q "\"event\":\"pairing-returned\",\"payload\":\"$pending_id\"" "$ZVN_TEST_EVENTS_FILE" ||
    fail "the pending pairing's link did not reach the page"
# The running instance handles launches on its main loop in the order they came, so once the
# pending pairing's link has reached the page, the other pairing's link was handled before it: a
# second "pairing-returned" would be there by now.
[ "$(grep -c pairing-returned "$ZVN_TEST_EVENTS_FILE")" -eq 1 ] || fail "a link for another pairing acted"
# More arguments than the running instance takes: refused at once with the reason, not after
# waiting for an instance that would never answer.
timeout 60 "$program" $(seq 1 1100) >/dev/null 2>"$root/refused"
code=$?
[ "$code" -eq 101 ] || fail "a launch with too many arguments exited $code"
grep -q "takes at most 1024 arguments from a later launch; this one has 1101." "$root/refused" ||
    fail "refused launch said: $(cat "$root/refused")"
app_running || fail "the running instance ended"
quit_from_tray

case_name="the page pairs through the real scheme, bridge and events"
echo "== $case_name"
# The page is served from the program's own scheme under its content security policy, reaches the
# commands through the injected bridge and follows the events: it reads the snapshot, shows the
# pending pairing and polls it; once the service approves, the command tells the page before it
# answers, and the page reads the snapshot again and finds the computer connected.
new_home
clear_credential
store_pairing_secret "pairing-secret-for-tests"
write_config "{\"serverUrl\":\"$service_url\",\"pendingPairing\":{\"pairingId\":\"$pending_id\",\"code\":\"WXYZ-2345\",\"verificationUrl\":\"$service_url/pair?code=WXYZ-2345\",\"expiresAt\":\"2099-01-01T00:00:00Z\"}}"
start_app
wait_for 60 traffic_has "\"pendingPairing\":{\"pairingId\":\"$pending_id\",\"code\":\"WXYZ-2345\"" ||
    fail "the page never received the snapshot with the pending pairing"
wait_for 30 traffic_has '"command":"poll_pairing"' || fail "the page did not poll the pending pairing"
wait_for 30 traffic_has '"value":{"status":"waiting"' || fail "no waiting answer to the page's poll"
curl -s -f -X POST -d "" "$service_url/test/approve" >/dev/null || fail "could not approve at the fake service"
wait_for 30 traffic_has '"value":{"status":"approved"' || fail "the page's poll never saw the approval"
approved_at=$(traffic_line '"value":{"status":"approved"')
waited_at=$(grep -n '"value":{"status":"waiting"' "$ZVN_TEST_EVENTS_FILE" | tail -n 1 | cut -d: -f1)
sed -n "${waited_at},${approved_at}p" "$ZVN_TEST_EVENTS_FILE" | grep -q '"event":"state-changed"' ||
    fail "\"state-changed\" did not come before the approval's answer"
wait_for 30 traffic_has '"connected":true' || fail "the page did not read the connected state after the event"
[ "$(stored_credential)" = "device-token-from-fake-service" ] || fail "the device credential is not in the keyring"
[ -f "$XDG_CONFIG_HOME/autostart/com.zelvane.desktop.desktop" ] || fail "launch at login not switched on"
traffic_has "pairing-secret-for-tests" && fail "the pairing secret reached the page"
traffic_has "device-token-from-fake-service" && fail "the device credential reached the page"
grep -q -e "pairing-secret-for-tests" -e "device-token-from-fake-service" "$data_dir/config.json" "$log_file" &&
    fail "a secret was written to config.json or the log"
# Every call the page made up to the approval got exactly one answer with its own id.
approved_id=$(sed -n "${approved_at}p" "$ZVN_TEST_EVENTS_FILE" | sed -n 's/^{"id":\([0-9]*\),.*/\1/p')
id=1
while [ -n "$approved_id" ] && [ "$id" -le "$approved_id" ]; do
    [ "$(grep -c "^{\"id\":$id," "$ZVN_TEST_EVENTS_FILE")" -eq 1 ] || fail "call $id was not answered exactly once"
    id=$((id + 1))
done
[ -n "$approved_id" ] || fail "the approval's answer carries no call id"
# Debug builds copy the page's console to standard output; a refused script, style or
# connection, or a script error, shows up there.
grep -i -E "security|refused|error" "$root/stdout" && fail "the page's console reported a problem"
if wait_for 30 page_painted; then
    cp "$root/shot.png" "$output/window-connected.png"
fi
# The first sync follows on the worker's next tick, up to a minute later; the tray shows the
# connection at once.
wait_for 30 tray_connected || fail "tray title after pairing is '$(tray_title)'"
quit_from_tray
clear_credential

case_name="paired computer started with --hidden stays in the tray and syncs"
echo "== $case_name"
new_home
write_config "{\"deviceId\":\"$device_id\",\"serverUrl\":\"$service_url\"}"
store_credential "device-credential-for-tests"
check_ins_before=$(service_count POST /api/sync/v1/devices/check-in)
start_app --hidden
wait_for 60 tray_title_is "Zelvane: Synced just now" || fail "tray title is '$(tray_title)'"
[ "$(service_count POST /api/sync/v1/devices/check-in)" -gt "$check_ins_before" ] || fail "no check-in at start-up"
grep -q '"lastSyncAt": "' "$data_dir/config.json" || fail "the start-up sync was not recorded"
# Nothing marks the moment a window would have been shown: past the start-up sync, it stays unmapped
# for 2 s more, looked at on every poll.
stays_for 2 sh -c '! xwininfo -name Zelvane | grep -q "Map State: IsViewable"' ||
    fail "window shown although started hidden on a paired computer"
check_ins_before=$(service_count POST /api/sync/v1/devices/check-in)
tray_click "Sync Now"
wait_for 30 check_ins_above "$check_ins_before" ||
    fail "Sync Now from the tray did not sync"
tray_click "Pause auto-sync"
wait_for 10 tray_title_is "Zelvane: Auto-sync paused" || fail "pause did not reach the tray: '$(tray_title)'"
grep -q '"autoSync": false' "$data_dir/config.json" || fail "pause not saved"
tray_click "Show Zelvane"
wait_for 10 window_viewable || fail "Show did not bring the window"
timeout 60 "$program" --hidden >/dev/null 2>&1 || fail "a hidden second launch failed"
close_the_window
wait_for 10 sh -c '! xwininfo -name Zelvane | grep -q "Map State: IsViewable"' || fail "closing did not hide the window"
app_running || fail "closing the window ended the program although the desktop has a tray"
# The panel goes away while the window is hidden in it: the window comes back, minimised.
stop_tray_host
wait_for 20 window_minimised || fail "the window did not come back minimised when the tray went away"
start_tray_host
quit_from_tray
clear_credential

# Stock GNOME has no StatusNotifier host, on X11 as on Wayland: a process hidden there could
# neither be seen nor ended.
stop_tray_host
for desktop in x11 wayland; do
    case_name="no tray ($desktop): a hidden start shows the window minimised, closing it quits"
    echo "== $case_name"
    new_home
    [ "$desktop" = wayland ] && start_weston
    write_config "{\"deviceId\":\"$device_id\",\"serverUrl\":\"$service_url\"}"
    store_credential "device-credential-for-tests"
    start_app --hidden
    if [ "$desktop" = x11 ]; then
        wait_for 60 window_minimised || fail "the window is not shown minimised"
    else
        wait_for 60 wayland_window_minimised || fail "the window is not shown minimised (weston's log and screen in $output)"
        wayland_screen_empty
        cp "$root/weston.log" "$output/weston-no-tray.log"
        cp "$root"/wayland-shot/*.png "$output/weston-no-tray.png"
    fi
    log_has "The desktop shows no tray icons: closing the window quits Zelvane." || fail "no tray line in the log"
    if [ "$desktop" = x11 ]; then
        close_the_window
        wait_for 20 app_stopped || { fail "still running after its window was closed"; stop_app; }
        wait "$app_pid"
        code=$?
        [ "$code" -eq 0 ] || fail "exit code $code after the window was closed"
    else
        # Nothing on a Wayland desktop closes another program's window from outside; closing is
        # the same code on both.
        stop_app
        stop_weston
    fi
    clear_credential
done

case_name="no tray at start, a tray appears later: closing keeps the program in the tray"
echo "== $case_name"
new_home
write_config "{\"serverUrl\":\"$service_url\"}"
start_app
wait_for 60 window_viewable || fail "window not shown"
wait_for 30 log_has "The desktop shows no tray icons" || fail "no tray line in the log"
start_tray_host
wait_for 30 log_has "The desktop shows tray icons: closing the window keeps Zelvane in the tray." ||
    fail "the tray's arrival was not noticed"
close_the_window
wait_for 10 sh -c '! xwininfo -name Zelvane | grep -q "Map State: IsViewable"' || fail "closing did not hide the window"
app_running || fail "closing the window ended the program although the desktop now has a tray"
quit_from_tray

case_name="paired in config.json but no credential: window shown"
echo "== $case_name"
new_home
write_config "{\"deviceId\":\"$device_id\"}"
start_app --hidden
wait_for 60 tray_title_is "Zelvane: Not connected" || fail "tray title is '$(tray_title)'"
wait_for 10 window_viewable || fail "window not shown"
quit_from_tray

case_name="unreadable config.json ends start-up with 101"
echo "== $case_name"
new_home
write_config "{ not json"
start_app
wait_for 60 app_stopped || { fail "still running"; stop_app; }
wait "$app_pid"
code=$?
[ "$code" -eq 101 ] || fail "exit code $code"
grep -q "^Zelvane Desktop failed to start: " "$root/stderr" || fail "stderr: $(cat "$root/stderr")"
log_has_start_line || fail "no start-up line before the failure"
# Started from the menu or at login there is no terminal: the reason must be in the log too.
grep -q "ERROR zvn_desktop_lib::app Zelvane Desktop failed to start: " "$log_file" || fail "the failure is not in the log"

case_name="no display: start-up ends with 101 and says why in the log"
echo "== $case_name"
# This failure comes before the log was started for the run.
new_home
DISPLAY= "$program" >"$root/stdout" 2>"$root/stderr"
code=$?
[ "$code" -eq 101 ] || fail "exit code $code"
grep -q "ERROR zvn_desktop_lib::app Zelvane Desktop failed to start: cannot open the display" "$log_file" ||
    fail "log: $(cat "$log_file" 2>/dev/null)"

finish
