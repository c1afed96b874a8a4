#!/bin/sh
# `make install` and `make uninstall` into a temporary prefix and home, through the Makefile's own
# rules (against this build, not a release build): the program, stripped, its icon, its desktop
# entry and link handler in the user's folders, a launch-at-login entry moved from a build-folder
# copy to the installed program; then all of it gone again, the user's other entries kept; the
# same with a home folder reached through a link, and with a damaged mimeapps.list. Also: a
# release configure without the tests needs none of their packages.
# Usage: install_test.sh SOURCE_DIR BUILD_DIR
set -u
source_dir=$1
build_dir=$2
failures=0
fail() {
    echo "FAIL [$case_name]: $*"
    failures=$((failures + 1))
}

root=$(mktemp -d "${TMPDIR:-/tmp}/zvn-install.XXXXXX")
trap 'rm -rf "$root"' EXIT
export ASAN_OPTIONS=detect_leaks=0

# -o build-release: the rule's build step (a release build, after the packages) is not made again.
make_install() {
    make -s -C "$source_dir" -o build-release install RELEASE_DIR="$build_dir" "$@" >"$root/install.log" 2>&1
}
make_uninstall() { make -s -C "$source_dir" uninstall RELEASE_DIR="$build_dir" >"$root/uninstall.log" 2>&1; }

# The launch-at-login entry that a copy run from its build folder wrote.
write_build_folder_autostart() {
    mkdir -p "$(dirname "$autostart")"
    cat >"$autostart" <<'ENTRY'
[Desktop Entry]
Type=Application
Name=Zelvane Desktop
Exec="/home/someone/zelvane/build/release/src/app/zelvane-desktop" --hidden
X-User-Note=kept
ENTRY
}

# `make install` with the default prefix, ~/.local, over a build-folder copy's launch at login;
# CONFIG is the home's config folder.
install_for_home() {
    program="$HOME/.local/bin/zelvane-desktop"
    entry="$HOME/.local/share/applications/com.zelvane.desktop.desktop"
    autostart="$1/autostart/com.zelvane.desktop.desktop"
    mimeapps="$1/mimeapps.list"
    write_build_folder_autostart
    make_install || fail "install failed: $(cat "$root/install.log")"
}

case_name="install and uninstall"
echo "== $case_name"
export HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data"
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
write_build_folder_autostart

make_install PREFIX="$prefix" || fail "install failed: $(cat "$root/install.log")"
[ -x "$program" ] || fail "no program at $program"
# Without its debug information; the version note, which an update is checked by, stays.
readelf -S -W "$program" | grep -q -F ".debug_info" && fail "the program was installed with its debug information"
readelf -n "$program" | grep -q "Zelvane" || fail "the installed program lost its version note"
cmp -s "$prefix/share/icons/hicolor/256x256/apps/com.zelvane.desktop.png" "$source_dir/ui/zelvane-icon.png" ||
    fail "no icon in the prefix's icon theme"
grep -q -F "Exec=\"$program\" %u" "$entry" || fail "desktop entry: $(cat "$entry" 2>/dev/null)"
grep -q "^MimeType=x-scheme-handler/zelvane;$" "$entry" || fail "the entry does not claim zelvane: links"
grep -q "^x-scheme-handler/zelvane=com.zelvane.desktop.desktop;other-zelvane.desktop;$" "$XDG_CONFIG_HOME/mimeapps.list" ||
    fail "not the default zelvane link handler: $(cat "$XDG_CONFIG_HOME/mimeapps.list")"
grep -q "^text/plain=editor.desktop$" "$XDG_CONFIG_HOME/mimeapps.list" || fail "another program's handler was lost"
grep -q -F "Exec=\"$program\" --hidden" "$autostart" || fail "launch at login still starts: $(grep Exec "$autostart")"
grep -q "^X-User-Note=kept$" "$autostart" || fail "the launch-at-login entry lost the user's key"

make_uninstall || fail "uninstall failed: $(cat "$root/uninstall.log")"
[ -e "$program" ] && fail "the program is still there"
[ -e "$prefix/share/icons/hicolor/256x256/apps/com.zelvane.desktop.png" ] && fail "the icon is still there"
[ -e "$entry" ] && fail "the desktop entry is still there"
[ -e "$autostart" ] && fail "launch at login would start a program that is gone"
grep -q "^x-scheme-handler/zelvane=other-zelvane.desktop;$" "$XDG_CONFIG_HOME/mimeapps.list" ||
    fail "link handlers after uninstall: $(cat "$XDG_CONFIG_HOME/mimeapps.list")"
grep -q "^text/plain=editor.desktop$" "$XDG_CONFIG_HOME/mimeapps.list" || fail "another program's handler was lost"

case_name="a home folder reached through a link"
echo "== $case_name"
# /home linked to another disk: the install knows the program by the path through the link, the
# running program by its real path (/proc/self/exe), and writes its entry and launch at login
# with that one. The default prefix, ~/.local; the default XDG folders below it.
mkdir -p "$root/disk/home"
ln -s "$root/disk/home" "$root/linked-home"
export HOME="$root/linked-home"
unset XDG_CONFIG_HOME XDG_DATA_HOME
install_for_home "$HOME/.config"
real_program=$(realpath "$program")
# What the installed program does at its first start, and when launch at login is switched on in
# its window (the same functions, through the installer's helper).
"$build_dir/src/app/zvn-desktop-install" register "$real_program" "$root/disk/home/.local/share/applications" ||
    fail "could not register the real path"
grep -q -F "Exec=\"$real_program\" --hidden" "$autostart" || fail "launch at login does not name the real path"
make_uninstall || fail "uninstall failed: $(cat "$root/uninstall.log")"
[ -e "$real_program" ] && fail "the program is still there"
[ -e "$entry" ] && fail "the desktop entry of the removed program is still there: $(grep Exec "$entry")"
[ -e "$autostart" ] && fail "launch at login would start a program that is gone: $(grep Exec "$autostart")"
grep -q "zelvane" "$mimeapps" && fail "link handlers after uninstall: $(cat "$mimeapps")"

case_name="a damaged mimeapps.list"
echo "== $case_name"
# Whatever the key file reader refuses is left as it is and named; everything else still goes.
export HOME="$root/home2" XDG_CONFIG_HOME="$root/config2" XDG_DATA_HOME="$root/data2"
mkdir -p "$HOME"
install_for_home "$XDG_CONFIG_HOME"
printf 'x-scheme-handler/zelvane=com.zelvane.desktop.desktop;\n' >"$mimeapps"  # no group: not a key file
make_uninstall && fail "uninstall said nothing of the file it left: $(cat "$root/uninstall.log")"
grep -q -F "$mimeapps" "$root/uninstall.log" || fail "the uninstall does not name the file it left: $(cat "$root/uninstall.log")"
grep -q "left as it is" "$root/uninstall.log" || fail "the uninstall does not say the file was left: $(cat "$root/uninstall.log")"
[ "$(cat "$mimeapps")" = "x-scheme-handler/zelvane=com.zelvane.desktop.desktop;" ] || fail "the damaged file was changed"
[ -e "$program" ] && fail "the program is still there"
[ -e "$entry" ] && fail "the desktop entry is still there"
[ -e "$autostart" ] && fail "launch at login would start a program that is gone"

case_name="release configure"
# The tests' packages (GoogleTest, Google Benchmark) stay out of a build without tests.
cmake -S "$source_dir" -B "$root/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZVN_BUILD_TESTS=OFF \
    -DZVN_BUILD_BENCH=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
    >"$root/configure.log" 2>&1 || fail "a release configure needs a test package: $(tail -n 20 "$root/configure.log")"

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "all cases passed"
