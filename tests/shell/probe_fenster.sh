#!/usr/bin/env bash
# The evaluation probe that the window checks drive the page with, in the real program window under a
# virtual display: a script that the page lost in a reload is given again, even when the answer of
# the script before it came late; a script that still waits in the page is neither run twice nor given
# up on while its waits go on.
# Usage: probe_fenster.sh ZENTAVIO OUTDIR [SIZE LOCALE]
set -uo pipefail
source "$(dirname "$0")/../support/fenster_cockpit.sh" "$@"

# The first script answers at once but ends only when the second lets it: its end reaches the
# program after the second script was given.
probe eins "$helfer
;(async () => {
  tell('eins', { ok: true })
  await until(() => window.__zvDarf)
})()"
# The second, the first time it runs, lets the first end and reloads the page without answering, as a
# script does that arrived just before the page went.
probe zwei "$helfer
;(async () => {
  if (!sessionStorage.getItem('zwei')) {
    sessionStorage.setItem('zwei', '1')
    window.__zvDarf = true
    setTimeout(() => location.reload(), 500)
    return
  }
  tell('zwei', { neu: true })
})()"
antwort zwei | grep -q '"neu":true' || fail "the second script did not run in the reloaded page: $(antwort zwei)"

# A script that waits for 15 s by the clock: looked at while it waits, it is left to run.
probe lang "$helfer
;(async () => {
  window.__zvLaeufe = (window.__zvLaeufe ?? 0) + 1
  const bis = Date.now() + 15000
  await until(() => Date.now() > bis)
  while (Date.now() < bis) await until(() => Date.now() > bis)
  tell('lang', { laeufe: window.__zvLaeufe })
})()"
antwort lang | grep -q '"laeufe":1' || fail "the waiting script ran more than once: $(antwort lang)"

kill "$pid"; wait "$pid" 2>/dev/null
echo "PASS $sprache $groesse"
