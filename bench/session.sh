# Shared by the benchmark scripts that run windows on a virtual display (bench/memory-bench,
# bench/window-bench). Sourced after the caller has set `work` (a scratch folder).

wait_for() {  # wait_for SECONDS COMMAND...
    local limit=$(($1 * 5)) i=0
    shift
    until "$@" >/dev/null 2>&1; do
        i=$((i + 1))
        [ "$i" -ge "$limit" ] && return 1
        sleep 0.2
    done
}

window_viewable() { xwininfo -name "$1" 2>/dev/null | grep -q "Map State: IsViewable"; }
window_id() { xwininfo -name "$1" 2>/dev/null | sed -n 's/^xwininfo: Window id: \(0x[0-9a-f]*\).*/\1/p'; }

# A window counts as showing the page once its screenshot holds more than a few colours.
page_painted() {
    local id
    id=$(window_id "$1")
    [ -n "$id" ] || return 1
    import -window "$id" "$work/shot.png" 2>/dev/null || return 1
    [ "$(convert "$work/shot.png" -format %k info:)" -gt 200 ]
}

# Every process below PID, one per line.
descendants() {
    local child
    for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
        echo "$child"
        descendants "$child"
    done
}

# The role of a process: web, network, gpu or the name of its program.
role_of() {
    local exe
    exe=$(basename "$(readlink /proc/"$1"/exe 2>/dev/null)")
    case $exe in
    WebKitWebProcess) echo web ;;
    WebKitNetworkProcess) echo network ;;
    WebKitGPUProcess) echo gpu ;;
    *) echo "$exe" ;;
    esac
}

rollup() {  # rollup PID FIELD -> kB
    awk -v f="$2:" '$1 == f { print $2 }' /proc/"$1"/smaps_rollup 2>/dev/null
}
