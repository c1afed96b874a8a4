#!/bin/sh
# Connecting on a desktop whose keyring cannot keep the computer's secrets: the window says in
# words what is missing and what to do, and names no D-Bus object. Run in a session that
# tests/integration/with-keyring set up without a Secret Service (--keyring=none) or without a
# default keyring and no prompt to create one (--keyring=no-default).
# Usage: keyring_test.sh PROGRAM OUTPUT_DIR SERVICE
set -u

program=$1
output=$2
service_program=$3
mkdir -p "$output"
page="$(dirname "$0")/page_driver.py"

. "$(dirname "$0")/../support/program_session.sh"

case "$ZVN_TEST_KEYRING" in
none) expected="no keyring answers on this desktop. Install and start GNOME Keyring" ;;
*) expected="the desktop's default keyring is missing or locked. Unlock GNOME Keyring" ;;
esac

case_name="connect without a usable keyring ($ZVN_TEST_KEYRING)"
echo "== $case_name"
new_home
write_config "{\"serverUrl\":\"$service_url\"}"
start_app
wait_for 60 window_viewable || fail "window not shown"
"$page" click "Connect to Zelvane" 60 || fail "no Connect button"
"$page" wait-text "$expected" 60 || fail "the window does not say what to do: $("$page" text | tr '\n' ' ')"
"$page" text | grep -q "/org/freedesktop" && fail "the window shows a D-Bus object path"
window_shot "no-keyring-$ZVN_TEST_KEYRING.png"
[ "$(service_count POST /api/sync/v1/pairing/start)" -eq 1 ] || fail "pairing did not reach the service"
app_running || fail "the program ended"
stop_app

finish
