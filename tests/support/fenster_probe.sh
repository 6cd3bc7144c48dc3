# Sourced after fenster_umgebung.sh by the scripts that look into the program's page: runs a script in
# the page through the evaluation probe and reads what the page told back in the bridge log.
sichtbar() { xdotool search --onlyvisible --name "^$1\$"; }

mkdir -m 700 "$tmp/probe"
export ZV_EVAL_PROBE="$tmp/probe"
# Hands a script to the program. The file is replaced whole: the program may take a trigger left from
# an earlier run at any moment and must never read half a script.
gib() {
  printf '%s' "$1" >"$tmp/probe/run.js.neu" && mv -f "$tmp/probe/run.js.neu" "$tmp/probe/run.js"
  rm -f "$tmp/probe/status.txt"
  touch "$tmp/probe/trigger"
}
# Runs a script in the page and waits until it sent the event probe://NAME. A script given to a page
# that was busy or moving on may be lost, and the page's timers may run far slower than their
# nominal time on a loaded machine: every 10 s without an answer the page itself is asked whether it
# runs the script and whether its waits have moved on since. A lost script is given again; the wait
# goes on while the page's waits move, and fails after 120 s in which they did not (or the page did
# not answer at all), or after 360 s in all.
probe() {
  local name="$1" code="$2" blick=0 stand="" a
  local ende=$((SECONDS + 120)) schluss=$((SECONDS + 360)) naechster=$((SECONDS + 10))
  # A block of its own (the page evaluates every script in the same global scope), run once in a
  # page however often it is given.
  local skript
  skript="$(printf '{\nif (!(window.__zvProben ??= new Set()).has("%s")) {\nwindow.__zvProben.add("%s")\nconst probeName = "%s"\n%s\n}\n}' \
    "$name" "$name" "$name" "$code")"
  gib "$skript"
  while [ "$SECONDS" -lt "$ende" ] && [ "$SECONDS" -lt "$schluss" ]; do
    im_log "emit cockpit probe://$name " && return 0
    grep -q '^Fehler' "$tmp/probe/status.txt" 2>/dev/null && break
    if [ "$SECONDS" -ge "$naechster" ]; then
      blick=$((blick + 1))
      a="$(frage "blick-$name-$blick" "{ lief: !!window.__zvProben?.has('$name'), schritte: window.__zvSchritte?.['$name'] ?? 0 }" "$name")"
      im_log "emit cockpit probe://$name " && return 0
      if [ -n "$a" ]; then
        if ! echo "$a" | grep -q '"lief":true'; then
          gib "$skript"
        elif [ "$a" != "$stand" ]; then
          stand="$a"
          ende=$((SECONDS + 120))
        fi
      fi
      naechster=$((SECONDS + 10))
    fi
    sleep 0.2
  done
  fail "no answer $name from the page: $(cat "$tmp/probe/status.txt" 2>/dev/null)$(seitenzustand)"
}
# Asks the page a question that it answers without waiting on a wait of its own (at most 30 s, less when the
# event probe://ALSO arrives first), and prints the answer.
frage() {
  local name="$1" ausdruck="$2" auch="${3:-}" ende=$((SECONDS + 30))
  gib "Promise.resolve($ausdruck).then((v) => window.__zvBridgeApi?.emit('probe://$name', v))"
  while [ "$SECONDS" -lt "$ende" ]; do
    im_log "emit cockpit probe://$name " && break
    [ -n "$auch" ] && im_log "emit cockpit probe://$auch " && break
    sleep 0.2
  done
  antwort "$name"
}
# What the page tells at once about itself after a script gave no answer: whether it ran the script,
# what it waits for, whether it counts as hidden, and how late its timers fire.
seitenzustand() {
  echo
  echo "the page (nothing when it answers nothing in 30 s): $(frage zustand "{ proben: [...(window.__zvProben ?? [])].slice(-3), schritte: window.__zvSchritte ?? null, wartet: window.__zvWartet ?? null, sichtbarkeit: document.visibilityState, fokus: document.hasFocus(), ort: location.href, jetzt: Date.now() }")"
  echo "its timers: $(frage takt "(async () => { const t0 = performance.now(); for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 100)); return { fuenfMal100ms: Math.round(performance.now() - t0) } })()")"
  echo "the clock here: $(date +%s%3N)"
}
antwort() { grep -F "emit cockpit probe://$1 " "$ZV_BRIDGE_LOG" | tail -1 | sed 's/^.*probe:\/\/[a-z0-9-]* [^ ]* //'; }

# Page helpers: waiting for an element, and telling the test what happened. Each look of a wait is
# counted for the script it runs in, so that the test can see the page move on however slowly.
# A script may arrive while the page still loads, before its bridge exists.
helfer='const until = async (f) => {
  for (let i = 0; i < 150; i++) {
    const v = f()
    if (v) return v
    const s = (window.__zvSchritte ??= {})
    s[probeName] = (s[probeName] ?? 0) + 1
    window.__zvWartet = { probe: probeName, auf: String(f).slice(0, 160), mal: i }
    await new Promise((r) => setTimeout(r, 100))
  }
  return null
}
const tell = async (name, payload) => (await until(() => window.__zvBridgeApi)).emit("probe://" + name, payload)'
