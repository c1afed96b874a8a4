# Shared by the tests that run the real program: a fresh home per case, the fake service, the
# credentials in the keyring, the tray over D-Bus and waiting without fixed sleeps. Sourced after
# the caller has set program, service_program and output; each case sets case_name.

failures=0
item=/org/ayatana/NotificationItem/com_zelvane_desktop

export ASAN_OPTIONS=detect_leaks=0

# Every home and file a session makes is listed here and removed when the script ends, however it
# ends: an updater case alone leaves a few hundred megabytes, and runs add up on a shared disk.
session_files=
end_session() {
    kill "$service_pid" $tray_host_pid ${weston_pid:-} 2>/dev/null
    [ -n "${app_pid:-}" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
    [ -n "$session_files" ] && rm -rf $session_files
}
service_out=$(mktemp "${TMPDIR:-/tmp}/zvn-service.XXXXXX")
session_files="$service_out"
"$service_program" >"$service_out" &
service_pid=$!
tray_host_pid=
trap end_session EXIT
trap 'exit 1' INT TERM
i=0
until [ -s "$service_out" ] || [ "$i" -ge 100 ]; do sleep 0.1; i=$((i + 1)); done
service_url=$(head -n 1 "$service_out")
[ -n "$service_url" ] || { echo "the fake service did not start"; exit 1; }

# The desktop's tray: a StatusNotifierWatcher with a host registered, as a panel that shows tray
# icons runs one on the session bus. Without it the desktop has no tray (stock GNOME).
start_tray_host() {
    tray_host_out=$(mktemp "${TMPDIR:-/tmp}/zvn-tray-host.XXXXXX")
    session_files="$session_files $tray_host_out"
    "$(dirname "$service_program")/zvn-fake-tray-host" >"$tray_host_out" &
    tray_host_pid=$!
    wait_for 30 grep -q ready "$tray_host_out" || echo "the fake tray host did not start"
}
stop_tray_host() {
    [ -n "$tray_host_pid" ] || return 0
    kill "$tray_host_pid"
    wait "$tray_host_pid" 2>/dev/null
    tray_host_pid=
    rm -f "$tray_host_out"
}

# How many requests the fake service saw for METHOD PATH.
service_count() {
    curl -s "$service_url/test/requests" | grep -c "\"method\":\"$1\",\"path\":\"$2\""
}

# Whether the service has seen more than N check-ins; asked anew on every try of wait_for.
check_ins_above() { [ "$(service_count POST /api/sync/v1/devices/check-in)" -gt "$1" ]; }

fail() {
    echo "FAIL [$case_name]: $*"
    failures=$((failures + 1))
}

new_home() {
    root=$(mktemp -d "${TMPDIR:-/tmp}/zvn-app.XXXXXX")
    session_files="$session_files $root"
    mkdir -p "$root/home" "$root/data" "$root/config"
    mkdir -m 700 "$root/run"
    export HOME="$root/home" XDG_RUNTIME_DIR="$root/run" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config"
    export ZVN_TEST_EVENTS_FILE="$root/events"
    data_dir="$root/data/Zelvane/ZVN Desktop/data"
    log_file="$root/data/com.zelvane.desktop/logs/zvn-desktop.log"
    : >"$ZVN_TEST_EVENTS_FILE"
}

write_config() {
    mkdir -p "$data_dir"
    printf '%s\n' "$1" >"$data_dir/config.json"
}

store_credential() {
    printf '%s' "$1" | secret-tool store --label="Zelvane test" xdg:schema com.zelvane.desktop \
        service com.zelvane.desktop account device-token
}

clear_credential() {
    secret-tool clear xdg:schema com.zelvane.desktop service com.zelvane.desktop account device-token 2>/dev/null || true
    secret-tool clear xdg:schema com.zelvane.desktop service com.zelvane.desktop account pairing-secret 2>/dev/null || true
}

# The secret of a pending pairing lives in the keyring; without it the program drops the pairing.
store_pairing_secret() {
    printf '%s' "$1" | secret-tool store --label="Zelvane test pairing" xdg:schema com.zelvane.desktop \
        service com.zelvane.desktop account pairing-secret
}

stored_credential() {
    secret-tool lookup xdg:schema com.zelvane.desktop service com.zelvane.desktop account device-token 2>/dev/null
}

# The page traffic that debug builds record (ZVN_TEST_EVENTS_FILE): one JSON line per call the
# page made, reply it received and event it was sent.
traffic_has() { grep -q -- "$1" "$ZVN_TEST_EVENTS_FILE"; }
# The line number of the first traffic line holding TEXT (empty when there is none).
traffic_line() { grep -n -m 1 -- "$1" "$ZVN_TEST_EVENTS_FILE" | cut -d: -f1; }

# The desktop's default handler for each MIME type given (x-scheme-handler/https for the browser,
# inode/directory for the file manager): one stand-in that notes every address or path it is
# handed, one a line, in $root/opened.
install_fake_opener() {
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
MimeType=$(printf '%s;' "$@")
NoDisplay=true
ENTRY
    {
        echo '[Default Applications]'
        for mime in "$@"; do echo "$mime=zvn-test-opener.desktop"; done
    } >"$XDG_CONFIG_HOME/mimeapps.list"
}

start_app() {
    "$program" "$@" >"$root/stdout" 2>"$root/stderr" &
    app_pid=$!
}

# wait_for SECONDS COMMAND...: polls until the command succeeds.
wait_for() {
    limit=$(($1 * 5))
    shift
    i=0
    until "$@" >/dev/null 2>&1; do
        i=$((i + 1))
        [ "$i" -ge "$limit" ] && return 1
        sleep 0.2
    done
}

# stays_for SECONDS COMMAND...: proves a negative: fails as soon as the command fails, succeeds
# once it held on every poll for the whole time.
fails() { ! "$@"; }
stays_for() {
    seconds=$1
    shift
    ! wait_for "$seconds" fails "$@"
}

# The program's connection that serves the tray. The program holds another connection that
# never answers a call, and the bus lists names in no set order: asked with D-Bus's default
# time limit, that one held every lookup that met it first for 25 s. So every name is asked
# briefly first; only a tray too slow for that (a loaded machine) is looked for again with the
# default limit.
app_bus_name() {
    names=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.ListNames | tr -d "[]()',")
    for limit in 1 25; do
        for name in $names; do
            case $name in
            :*) if gdbus call --session --timeout "$limit" --dest "$name" --object-path "$item" \
                --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Title >/dev/null 2>&1; then
                echo "$name"
                return 0
            fi ;;
            esac
        done
    done
    return 1
}

tray_title() {
    gdbus call --session --dest "$(app_bus_name)" --object-path "$item" \
        --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Title 2>/dev/null |
        sed -n "s/^(<'\(.*\)'>,)$/\1/p"
}

tray_title_is() { [ "$(tray_title)" = "$1" ]; }
tray_connected() {
    title=$(tray_title)
    [ -n "$title" ] && [ "$title" != "Zelvane: Not connected" ]
}

tray_layout() {
    gdbus call --session --dest "$(app_bus_name)" --object-path "$item/Menu" \
        --method com.canonical.dbusmenu.GetLayout -- 0 -1 '[]'
}

tray_click() {
    id=$(tray_layout | grep -o "([0-9]*, {[^}]*'label': <'$1'>" | grep -o "^([0-9]*" | tr -d '(')
    [ -n "$id" ] || { fail "no tray item '$1'"; return 1; }
    gdbus call --session --dest "$(app_bus_name)" --object-path "$item/Menu" \
        --method com.canonical.dbusmenu.Event -- "$id" clicked "<0>" 0 >/dev/null
}

# A picture of the program's window, into the case's output folder. Without a window id
# `import` would wait for a click on some window, for ever.
window_shot() {
    id=$(window_id)
    [ -n "$id" ] || { echo "no window to take a picture of for $1"; return 1; }
    import -window "$id" "$output/$1"
}

window_viewable() { xwininfo -name Zelvane 2>/dev/null | grep -q "Map State: IsViewable"; }
# Shown minimised: the virtual display has no window manager, so the window is mapped, with the
# request to start minimised in its hints, which a window manager follows.
window_minimised() { window_viewable && xprop -id "$(window_id)" WM_HINTS | grep -q "Initial state is Iconic"; }

# A Wayland desktop without a tray, as stock GNOME on Wayland is: weston drawing in memory, on a
# plain background without a panel, so that a picture of the empty desktop has one colour. Its
# log holds every request its clients make (the proto scope); --debug lets weston-screenshooter
# take the pictures. The program finds it as on a real desktop: WAYLAND_DISPLAY, beside DISPLAY.
start_weston() {
    printf '[shell]\nbackground-color=0xff204060\npanel-position=none\n' >"$root/weston.ini"
    weston --backend=headless-backend.so --use-pixman --width=1280 --height=900 --socket=wayland-zvn \
        --config="$root/weston.ini" --debug --log="$root/weston.log" --logger-scopes=log,proto \
        >"$root/weston.out" 2>&1 &
    weston_pid=$!
    export WAYLAND_DISPLAY=wayland-zvn
    # The desktop is up once its shell has drawn the background.
    wait_for 30 grep -q 'desktop_ready()' "$root/weston.log" || fail "weston did not start: $(cat "$root/weston.out")"
}
stop_weston() {
    kill "$weston_pid" 2>/dev/null
    wait "$weston_pid" 2>/dev/null
    weston_pid=
    unset WAYLAND_DISPLAY
}

# Whether the window titled Zelvane reached weston's screen (its surface got a buffer) and then
# asked to be minimised, and was not taken away since: read from weston's protocol log.
wayland_window_minimised_by_request() {
    awk '
        / rq xdg_wm_base@[0-9]+\.get_xdg_surface\(/ {
            match($0, /xdg_surface@[0-9]+/); xdg = substr($0, RSTART, RLENGTH)
            match($0, /wl_surface@[0-9]+/); surface_of[$4 " " xdg] = substr($0, RSTART, RLENGTH)
        }
        / rq xdg_surface@[0-9]+\.get_toplevel\(/ {
            match($0, /xdg_surface@[0-9]+/); xdg = substr($0, RSTART, RLENGTH)
            match($0, /xdg_toplevel@[0-9]+\)/); toplevel_surface[$4 " " substr($0, RSTART, RLENGTH - 1)] = surface_of[$4 " " xdg]
        }
        /\.set_title\("Zelvane"\)/ && client == "" {
            client = $4; match($0, /xdg_toplevel@[0-9]+/); toplevel = substr($0, RSTART, RLENGTH)
            surface = toplevel_surface[client " " toplevel]
        }
        client != "" && $4 == client && index($0, " rq " surface ".attach(wl_buffer@") { on_screen = 1 }
        client != "" && $4 == client && on_screen && index($0, " rq " toplevel ".set_minimized()") { minimised = 1 }
        client != "" && $4 == client && index($0, " rq " toplevel ".destroy()") { minimised = 0; on_screen = 0 }
        END { exit !minimised }
    ' "$root/weston.log"
}

# Whether weston's screen shows nothing but the desktop's background: one colour.
wayland_screen_empty() {
    rm -rf "$root/wayland-shot"
    mkdir "$root/wayland-shot"
    (cd "$root/wayland-shot" && timeout 20 weston-screenshooter) || return 1
    [ "$(convert "$root"/wayland-shot/*.png -format %k info:)" -eq 1 ]
}

# Minimised as the user sees it: the window was on the screen, asked to be minimised, and the
# screen now shows only the desktop (weston keeps minimised windows off the screen).
wayland_window_minimised() { wayland_window_minimised_by_request && wayland_screen_empty; }
log_has() { grep -q -F -- "$1" "$log_file"; }
log_has_start_line() { grep -q "INFO  zvn_desktop_lib::app Zelvane Desktop 0.3.0 starting on linux (" "$log_file"; }
app_running() { kill -0 "$app_pid" 2>/dev/null; }
app_stopped() { ! kill -0 "$app_pid" 2>/dev/null; }

# The exit code of the program after the tray's "quit".
quit_from_tray() {
    tray_click Quit || return 1
    wait_for 20 app_stopped || { fail "still running after Quit"; kill "$app_pid"; }
    wait "$app_pid"
    code=$?
    [ "$code" -eq 0 ] || fail "exit code $code after Quit"
}

stop_app() {
    kill "$app_pid" 2>/dev/null
    wait "$app_pid" 2>/dev/null
}

page_painted() {
    import -window root "$root/shot.png" 2>/dev/null || return 1
    [ "$(convert "$root/shot.png" -format %k info:)" -gt 200 ]
}

window_id() { xwininfo -name Zelvane 2>/dev/null | sed -n 's/^xwininfo: Window id: \(0x[0-9a-f]*\).*/\1/p'; }

# What reached the screen, as opposed to what the page holds (the accessibility tree): a renderer
# that stops repainting leaves the page's changes unseen. start_shots takes a screenshot of the
# window every 0.2 s into $root/shots/ until stop_shots (then five more), for at most a minute;
# shots_show TEXT reads the last fifteen back by OCR and tells whether TEXT is in a toast of one.
start_shots() {
    rm -rf "$root/shots"
    mkdir -p "$root/shots"
    shots_pid=
    shots_window=$(window_id)
    [ -n "$shots_window" ] || { fail "no window to take pictures of"; return 1; }
    (
        n=0
        after=0
        while [ "$n" -lt 300 ] && [ "$after" -lt 5 ]; do
            [ -e "$root/shots/stop" ] && after=$((after + 1))
            import -window "$shots_window" "$root/shots/$(printf %03d "$n").png" 2>/dev/null
            n=$((n + 1))
            sleep 0.2
        done
    ) &
    shots_pid=$!
}

last_shots() { ls "$root/shots/"[0-9]*.png | tail -n "$1"; }

stop_shots() {
    touch "$root/shots/stop"
    [ -z "$shots_pid" ] || wait "$shots_pid"
}

# Only the lower right quarter of each shot is read, where the page shows its toasts: text around
# it throws tesseract's layout analysis off. Grey and enlarged twice, tesseract reads the page's
# small type reliably; one tesseract run for all of them (it loads its model once), on one
# thread, since its thread pool crawls on a loaded machine.
shots_show() {
    for shot in $(last_shots 15); do
        convert "$shot" -gravity SouthEast -crop 50%x25%+0+0 +repage -colorspace Gray -resize 200% "png:$shot.ocr" &&
            echo "$shot.ocr"
    done >"$root/shots/list"
    OMP_THREAD_LIMIT=1 tesseract "$root/shots/list" - 2>/dev/null | tr '\n' ' ' | grep -q -F -- "$1"
}

finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures failure(s)"
        exit 1
    fi
    echo "all cases passed"
}
