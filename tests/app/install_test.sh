#!/bin/sh
# `make install` and `make uninstall` into a temporary prefix and home: the program, its icon, its
# desktop entry and link handler in the user's folders, a launch-at-login entry moved from a
# build-folder copy to the installed program; then all of it gone again, the user's other entries
# kept. Also: a release configure without the tests needs none of their packages.
# Usage: install_test.sh SOURCE_DIR BUILD_DIR
set -u
source_dir=$1
build_dir=$2
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

root=$(mktemp -d "${TMPDIR:-/tmp}/zvn-install.XXXXXX")
trap 'rm -rf "$root"' EXIT
export HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data"
export ASAN_OPTIONS=detect_leaks=0
mkdir -p "$HOME" "$XDG_CONFIG_HOME/autostart" "$XDG_DATA_HOME"
prefix="$root/prefix with space"
program="$prefix/bin/zelvane-desktop"
entry="$prefix/share/applications/com.zelvane.desktop.desktop"
autostart="$XDG_CONFIG_HOME/autostart/com.zelvane.desktop.desktop"

# What the user had: another program's handlers, and launch at login switched on while the
# program ran from its build folder.
cat >"$XDG_CONFIG_HOME/mimeapps.list" <<'LIST'
[Default Applications]
text/plain=editor.desktop
x-scheme-handler/zelvane=other-zelvane.desktop
LIST
cat >"$autostart" <<'ENTRY'
[Desktop Entry]
Type=Application
Name=Zelvane Desktop
Exec="/home/someone/zelvane/build/release/src/app/zelvane-desktop" --hidden
X-User-Note=kept
ENTRY

cmake --install "$build_dir" --prefix "$prefix" >"$root/install.log" 2>&1 || fail "install failed: $(cat "$root/install.log")"
[ -x "$program" ] || fail "no program at $program"
cmp -s "$prefix/share/icons/hicolor/256x256/apps/com.zelvane.desktop.png" "$source_dir/ui/zelvane-icon.png" ||
    fail "no icon in the prefix's icon theme"
grep -q -F "Exec=\"$program\" %u" "$entry" || fail "desktop entry: $(cat "$entry" 2>/dev/null)"
grep -q "^MimeType=x-scheme-handler/zelvane;$" "$entry" || fail "the entry does not claim zelvane: links"
grep -q "^x-scheme-handler/zelvane=com.zelvane.desktop.desktop;other-zelvane.desktop;$" "$XDG_CONFIG_HOME/mimeapps.list" ||
    fail "not the default zelvane link handler: $(cat "$XDG_CONFIG_HOME/mimeapps.list")"
grep -q "^text/plain=editor.desktop$" "$XDG_CONFIG_HOME/mimeapps.list" || fail "another program's handler was lost"
grep -q -F "Exec=\"$program\" --hidden" "$autostart" || fail "launch at login still starts: $(grep Exec "$autostart")"
grep -q "^X-User-Note=kept$" "$autostart" || fail "the launch-at-login entry lost the user's key"

cmake --build "$build_dir" --target uninstall >"$root/uninstall.log" 2>&1 || fail "uninstall failed: $(cat "$root/uninstall.log")"
[ -e "$program" ] && fail "the program is still there"
[ -e "$prefix/share/icons/hicolor/256x256/apps/com.zelvane.desktop.png" ] && fail "the icon is still there"
[ -e "$entry" ] && fail "the desktop entry is still there"
[ -e "$autostart" ] && fail "launch at login would start a program that is gone"
grep -q "^x-scheme-handler/zelvane=other-zelvane.desktop;$" "$XDG_CONFIG_HOME/mimeapps.list" ||
    fail "link handlers after uninstall: $(cat "$XDG_CONFIG_HOME/mimeapps.list")"
grep -q "^text/plain=editor.desktop$" "$XDG_CONFIG_HOME/mimeapps.list" || fail "another program's handler was lost"

# The tests' packages (GoogleTest, Google Benchmark) stay out of a build without tests.
cmake -S "$source_dir" -B "$root/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZVN_BUILD_TESTS=OFF \
    -DZVN_BUILD_BENCH=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
    >"$root/configure.log" 2>&1 || fail "a release configure needs a test package: $(tail -n 20 "$root/configure.log")"

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "all cases passed"
