# Sourced after fenster_umgebung.sh by the scripts that look into the program's page: runs a script in
# the page through the evaluation probe and reads what the page told back in the bridge log.
sichtbar() { xdotool search --onlyvisible --name "^$1\$"; }

mkdir -m 700 "$tmp/probe"
export ZV_EVAL_PROBE="$tmp/probe"
# Runs a script in the page and waits until it sent the event probe://NAME.
probe() {
  local name="$1" code="$2" i=0 ende=$((SECONDS + 120))
  # A block of its own (the page evaluates every script in the same global scope), run once in a
  # page however often it is given.
  printf '{\nif (!(window.__zvProben ??= new Set()).has("%s")) {\nwindow.__zvProben.add("%s")\n%s\n}\n}' \
    "$name" "$name" "$code" >"$tmp/probe/run.js"
  rm -f "$tmp/probe/status.txt"
  touch "$tmp/probe/trigger"
  # Two minutes by the clock, however slowly the looks at the log go on a loaded machine.
  while [ "$SECONDS" -lt "$ende" ]; do
    i=$((i + 1))
    im_log "emit cockpit probe://$name " && return 0
    grep -q '^Fehler' "$tmp/probe/status.txt" 2>/dev/null && break
    # A page under load has left a script unrun: once the program has taken the trigger and the
    # page has not run the script, it is given again every 10 s.
    if [ $((i % 50)) = 0 ] && [ ! -e "$tmp/probe/trigger" ] && [ ! -e "$tmp/probe/status.txt" ]; then
      touch "$tmp/probe/trigger"
    fi
    sleep 0.2
  done
  fail "no answer $name from the page: $(cat "$tmp/probe/status.txt" 2>/dev/null)"
}
antwort() { grep -F "emit cockpit probe://$1 " "$ZV_BRIDGE_LOG" | tail -1 | sed 's/^.*probe:\/\/[a-z0-9-]* [^ ]* //'; }

# Page helpers: waiting for an element, and telling the test what happened.
# A script may arrive while the page still loads, before its bridge exists.
helfer='const until = async (f) => { for (let i = 0; i < 150; i++) { const v = f(); if (v) return v; await new Promise((r) => setTimeout(r, 100)) } return null }
const tell = async (name, payload) => (await until(() => window.__zvBridgeApi)).emit("probe://" + name, payload)'
