#!/bin/sh
# The main road end to end: a new user connects this computer from the window, approves it on
# the (fake) service, comes back through the link the browser opens, and syncs. The real
# program runs on a virtual display in a private session bus with a keyring (run through
# tests/support/with-xvfb and tests/integration/with-keyring); the page is clicked and read through the
# accessibility tree, as assistive technology does.
# Usage: e2e_test.sh PROGRAM OUTPUT_DIR SERVICE
set -u

program=$1
output=$2
service_program=$3
mkdir -p "$output"
page="$(dirname "$0")/page_driver.py"
pairing_id=3f0c9a52-7d1e-4b8a-9c2f-6e5d4c3b2a10
device_id=8a7b6c5d-4e3f-4a1b-9c8d-7e6f5a4b3c2d

. "$(dirname "$0")/../support/program_session.sh"

case_name="connect by code, come back through the link, sync"
echo "== $case_name"
new_home
clear_credential
install_fake_opener x-scheme-handler/http x-scheme-handler/https
write_config "{\"serverUrl\":\"$service_url\"}"
start_app
wait_for 60 window_viewable || fail "window not shown"
"$page" click "Connect to Zelvane" 60 || fail "no Connect button"
"$page" wait-text "WXYZ-2345" 30 || fail "the connection code is not shown"
wait_for 20 grep -q "^$service_url/pair?code=WXYZ-2345\$" "$root/opened" || fail "the browser was not opened"
window_shot pairing.png
grep -q "pairing-secret-for-tests" "$data_dir/config.json" && fail "the pairing secret is in config.json"

# The browser sends the user back through the link while the service still waits for approval;
# the running program hands it to the page, which polls at once.
timeout 20 "$program" "zelvane://pairing-complete?pairingId=$pairing_id" >/dev/null 2>&1
code=$?
[ "$code" -eq 0 ] || fail "the link's launch exited $code"
wait_for 10 grep -q "\"event\":\"pairing-returned\",\"payload\":\"$pairing_id\"" "$ZVN_TEST_EVENTS_FILE" ||
    fail "the link did not reach the page"

curl -s -f -d "" "$service_url/test/approve" >/dev/null || fail "could not approve at the fake service"
"$page" wait-text "Sync now" 30 || fail "the page did not switch to the connected shell"
[ "$(stored_credential)" = "device-token-from-fake-service" ] || fail "the keyring holds '$(stored_credential)'"
grep -q "\"deviceId\": \"$device_id\"" "$data_dir/config.json" || fail "config.json has no device id"
grep -q "pendingPairing\": {" "$data_dir/config.json" && fail "the pending pairing was kept"
grep -rq "device-token-from-fake-service\|pairing-secret-for-tests" "$data_dir" "$root/data/com.zelvane.desktop/logs" &&
    fail "a secret was written in the clear"

check_ins=$(service_count POST /api/sync/v1/devices/check-in)
start_shots
"$page" click "Sync now" 30 || fail "no Sync now button"
wait_for 60 check_ins_above "$check_ins" || fail "Sync now made no check-in"
# The summary toast must reach the screen. It shows for a few seconds, which one walk of the
# accessibility tree can outlast on a loaded machine, so the newest screenshots are read while
# they are being taken; the page's reply carries the summary's figures.
painted=false
deadline=$(($(date +%s) + 40))
while [ "$(date +%s)" -lt "$deadline" ]; do
    shots_show "Sync complete" && { painted=true; break; }
    sleep 0.5
done
stop_shots
if ! $painted; then
    cp "$(last_shots 1)" "$output/sync-not-painted.png" 2>/dev/null
    fail "the window does not show the sync summary (last screenshot in $output)"
fi
grep '"uploaded":0' "$ZVN_TEST_EVENTS_FILE" | grep '"installed":0' | grep -q '"removed":0' ||
    fail "the page got no summary of 0 uploaded, 0 installed, 0 removed"
grep -q '"lastSyncAt": "' "$data_dir/config.json" || fail "the sync was not recorded"
window_shot connected.png

requests=$(curl -s "$service_url/test/requests")
[ "$(echo "$requests" | grep -c '"path":"/api/sync/v1/pairing/start"')" -eq 1 ] || fail "pairing started more than once"
echo "$requests" | grep '"path":"/api/sync/v1/devices/check-in"' | grep -q '"authorized":false' &&
    fail "a check-in without the credential"
echo "$requests" >"$output/requests.jsonl"
quit_from_tray

finish
