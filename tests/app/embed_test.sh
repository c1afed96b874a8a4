#!/bin/sh
# The embedding tool on a small page tree: every file below ui/ is embedded, subfolders included,
# with no list to keep; text is stored compressed, what Brotli cannot shrink (an image) and the
# application configuration stay plain. Usage: embed_test.sh EMBED_TOOL
set -u
tool=$1
root=$(mktemp -d "${TMPDIR:-/tmp}/zvn-embed.XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/ui/views/deep" "$root/app-config"
for i in $(seq 1 200); do echo "<p>Line $i of the page</p>"; done >"$root/ui/index.html"
for i in $(seq 1 200); do echo "export const line$i = 'fonts';"; done >"$root/ui/views/deep/fonts.js"
head -c 3000 /dev/urandom >"$root/ui/picture.png"
echo '{"productName": "Zelvane"}' >"$root/app-config/zelvane.conf.json"

"$tool" "$root" "$root/out.cc" || { echo "FAIL: the tool failed"; exit 1; }
failures=0
expect_entry() {  # expect_entry PATH COMPRESSED
    grep -q "EmbeddedFile{\"$1\", std::span<unsigned char const>{file_[0-9]*, [0-9]*}, $2}," "$root/out.cc" ||
        { echo "FAIL: no entry for $1 stored with brotli=$2"; failures=$((failures + 1)); }
}
expect_entry ui/index.html true
expect_entry ui/views/deep/fonts.js true
expect_entry ui/picture.png false
expect_entry app-config/zelvane.conf.json false
[ "$(grep -c 'EmbeddedFile{' "$root/out.cc")" -eq 4 ] || { echo "FAIL: other entries"; failures=$((failures + 1)); }
# Compressed means smaller: the page's text is stored in far fewer bytes than it has.
size=$(sed -n 's/.*EmbeddedFile{"ui\/index.html", std::span<unsigned char const>{file_[0-9]*, \([0-9]*\)}.*/\1/p' "$root/out.cc")
[ "$size" -lt $(($(wc -c <"$root/ui/index.html") / 4)) ] || { echo "FAIL: index.html stored in $size bytes"; failures=$((failures + 1)); }

# Run again over an unchanged tree: the output is left as it was, so nothing is rebuilt.
touch -d '2000-01-01' "$root/out.cc"
"$tool" "$root" "$root/out.cc" || { echo "FAIL: the second run failed"; exit 1; }
[ "$(date -r "$root/out.cc" +%Y)" = 2000 ] || { echo "FAIL: unchanged output rewritten"; failures=$((failures + 1)); }
[ "$failures" -eq 0 ] && echo "all cases passed"
[ "$failures" -eq 0 ]
