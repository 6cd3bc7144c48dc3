#!/usr/bin/env bash
# The README's run command starts a program that finds its samples and manuals: whatever target
# scripts/run builds, a freshly configured program folder builds the sample databases and the
# printed documents with it, into the resource folder beside the program it starts.
# Usage: quick_start_samples.sh SOURCE_DIR
set -uo pipefail
src="$1"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

run="$src/scripts/run"
build_line="$(grep -E '^[[:space:]]*cmake --build --preset app' "$run")" || fail "scripts/run builds no preset app"
target="$(sed -nE 's/.*--target[[:space:]]+([^[:space:]]+).*/\1/p' <<<"$build_line")"
target="${target:-all}"
grep -q 'build/app/zentavio' "$run" || fail "scripts/run does not start build/app/zentavio"
bin_dir="$(python3 -c "import json,sys; print([p['binaryDir'] for p in json.load(open(sys.argv[1]))['configurePresets'] if p['name']=='app'][0])" "$src/CMakePresets.json")"
[ "$bin_dir" = '${sourceDir}/build/app' ] || fail "the preset app builds into $bin_dir, not build/app"

cd "$src"
cmake --preset app -B "$tmp/app" >"$tmp/log" 2>&1 || { cat "$tmp/log"; fail "configure with the preset app"; }
ninja -C "$tmp/app" -t query zentavio >/dev/null 2>&1 || fail "no program zentavio in the program folder"
ninja -C "$tmp/app" -t commands "$target" >"$tmp/commands" 2>&1 || { cat "$tmp/commands"; fail "no build plan for $target"; }
# The program looks for <its folder>/resources.
grep -q "zv_beispieldaten [^ ]* $tmp/app/resources/beispieldaten\$" "$tmp/commands" ||
  fail "building $target does not write the sample databases into $tmp/app/resources/beispieldaten"
grep -q "handbuch-pdf.mjs [^ ]* $tmp/app/resources/handbuch\$" "$tmp/commands" ||
  fail "building $target does not print the manuals into $tmp/app/resources/handbuch"
echo ok
