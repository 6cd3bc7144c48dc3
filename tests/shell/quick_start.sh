#!/usr/bin/env bash
# The README's two commands work in either order: the program's build folder differs from the
# test build's, and configuring the test build over a folder set up without tests turns them on.
# Usage: quick_start.sh SOURCE_DIR
set -uo pipefail
src="$1"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

dir_of() { python3 -c "import json,sys; print([p['binaryDir'] for p in json.load(open(sys.argv[1]))['configurePresets'] if p['name']==sys.argv[2]][0])" "$src/CMakePresets.json" "$1"; }
[ "$(dir_of app)" != "$(dir_of ci)" ] || fail "scripts/run and scripts/test share a build folder"
grep -q -- '--preset app' "$src/scripts/run" || fail "scripts/run does not build with the preset app"
grep -q -- '--preset ci' "$src/scripts/test" || fail "scripts/test does not build with the preset ci"

cd "$src"
cmake -S "$src" -B "$tmp/b" -G Ninja -DZV_BUILD_TESTS=OFF -DZV_BUILD_SHELL=OFF >"$tmp/log" 2>&1 || { cat "$tmp/log"; fail "configure without tests"; }
cmake --preset ci -B "$tmp/b" >"$tmp/log" 2>&1 || { cat "$tmp/log"; fail "configure with the preset ci"; }
grep -q '^ZV_BUILD_TESTS:BOOL=ON' "$tmp/b/CMakeCache.txt" || fail "the preset ci left the tests off in a folder configured without them"
echo ok
