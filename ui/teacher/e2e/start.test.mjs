// e2e: participant ports
// The start page and the connection assistant in Debian's Chromium against the real test host:
// what needs attention is read from real data (playlists played through real sessions, suspended
// sessions, courses past their retention) and acted on through the page.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { createServer } from 'node:net'
import { isDeepStrictEqual } from 'node:util'
import { eventually } from './support/bus.mjs'
import { openPage, screenshot, scrollsSideways, browserAndHosts, closedPort, startRelay } from './support/host.mjs'
import { device } from './support/device.mjs'

let browser
const freshHost = browserAndHosts((b) => (browser = b))

const choices = JSON.stringify({
  choices: [
    { id: 'c1', text_md: 'Newton' },
    { id: 'c2', text_md: 'Joule' },
  ],
  correct: ['c1'],
})

/** Two playlists: "Stunde A" with two questions (one section each), "Stunde B" with one. */
async function seedPlaylists(host) {
  const topicId = await host.invoke('topic_create', { parentId: null, name: 'Mechanik' })
  const q = (title) => host.invoke('question_create', { input: { topic_id: topicId, qtype: 'mc_single', title, body_md: `${title}?`, options_json: choices } })
  const kraft = await q('Kraft')
  const arbeit = await q('Arbeit')
  const a = await host.invoke('playlist_create', { parentId: null, name: 'Stunde A' })
  const a1 = await host.invoke('playlist_create', { parentId: a, name: 'Einstieg' })
  const a2 = await host.invoke('playlist_create', { parentId: a, name: 'Vertiefung' })
  await host.invoke('playlist_add_questions', { playlistId: a1, questionIds: [kraft] })
  await host.invoke('playlist_add_questions', { playlistId: a2, questionIds: [arbeit] })
  const b = await host.invoke('playlist_create', { parentId: null, name: 'Stunde B' })
  await host.invoke('playlist_add_questions', { playlistId: b, questionIds: [kraft] })
  return { a, a1, a2, b, kraft, arbeit }
}

/** A real session over a playlist's items; "played" opens and closes each question, then ends. */
async function runSession(host, rootId, how) {
  const tree = await host.invoke('playlist_tree', { rootId })
  await host.invoke('session_prepare', {
    joinMode: 'anonymous',
    questionIds: tree.items.map((i) => i.question_id),
    playlistId: rootId,
    playlistItemIds: tree.items.map((i) => i.id),
  })
  if (how === 'played') {
    for (let sq = 1; sq <= tree.items.length; sq++) {
      await host.invoke('session_open_question', { sqId: sq })
      await host.invoke('session_close_question', { sqId: sq })
    }
    await host.invoke('session_end')
  } else await host.invoke('session_suspend')
}

async function startPage(host, { locale = 'de', size = 'small', prefs = {} } = {}) {
  const page = await openPage(browser, host, '/cockpit', {
    size,
    prefs: { 'zentavio.locale': locale, 'content.lang': locale, 'update.checkOnStart': '0', 'onboarding.done': '1', ...prefs },
  })
  await page.locator('[data-page="StartPage"]').waitFor()
  await page.waitForLoadState('networkidle')
  return page
}

/** Polls read() until it gives want, then asserts it, so that a mismatch shows both sides. */
async function settles(read, want) {
  await eventually(async () => isDeepStrictEqual(await read(), want)).catch(() => {})
  assert.deepEqual(await read(), want)
}

const playlistRow = (page, name) => page.locator(`[data-testid="start-playlist"][data-name=${JSON.stringify(name)}]`)
const notice = (page, text) => page.locator('.q-notification', { hasText: text })

test('the start page shows next entries, suspended sessions and due courses, in both languages', async () => {
  const host = await freshHost()
  const pl = await seedPlaylists(host)
  await runSession(host, pl.b, 'played')
  await runSession(host, pl.a, 'suspended')
  const courseId = await host.invoke('course_create', { name: 'Physik 1', semester: 'WS 26', description: '', purgeAfter: '2020-01-01' })
  await host.invoke('participant_add', { courseId, name: 'Anna Test' })

  for (const [locale, size, next, played, resume, since] of [
    ['de', 'small', 'Als Nächstes: Einstieg', 'Alles gespielt', 'Fortsetzen', 'Frist seit 01.01.2020'],
    ['en', 'large', 'Next: Einstieg', 'Everything played', 'Resume', 'Due since Jan 1, 2020'],
  ]) {
    const page = await startPage(host, { locale, size })
    // Playlists, suspended sessions and due courses are each read by commands of their own.
    await settles(() => playlistRow(page, 'Stunde A').getByTestId('start-playlist-next').innerText(), next)
    await settles(() => playlistRow(page, 'Stunde B').getByTestId('start-playlist-next').innerText(), played)
    const suspended = page.getByTestId('start-suspended-session')
    await settles(() => suspended.count(), 1)
    assert.match(await suspended.innerText(), /Stunde A/)
    assert.equal((await suspended.getByTestId('start-suspended-resume').innerText()).trim(), resume)
    assert.match(await page.getByTestId('start-purge-course').innerText(), /Physik 1/)
    // The day in the language's form, not as stored.
    assert.ok((await page.getByTestId('start-purge-course').innerText()).includes(since))
    assert.equal(await scrollsSideways(page), false)
    await screenshot(page, `start-${locale}-${size}`)
    assert.deepEqual(page.errors, [])
    await page.context().close()
  }
})

test('a pinned entry wins, and archiving a playlist offers undo', async () => {
  const host = await freshHost()
  const pl = await seedPlaylists(host)
  await host.invoke('playlist_set_next', { rootId: pl.a, nodeId: pl.a2, itemId: null })
  const page = await startPage(host)
  await settles(() => playlistRow(page, 'Stunde A').getByTestId('start-playlist-next').innerText(), 'Als Nächstes: Vertiefung')
  await playlistRow(page, 'Stunde B').getByTestId('start-playlist-archive').click()
  await playlistRow(page, 'Stunde B').waitFor({ state: 'detached' })
  assert.equal((await host.invoke('playlist_roots')).find((r) => r.id === pl.b).archived, true)
  await notice(page, '„Stunde B“ archiviert.').getByRole('button', { name: 'Rückgängig' }).click()
  await playlistRow(page, 'Stunde B').waitFor()
  assert.equal((await host.invoke('playlist_roots')).find((r) => r.id === pl.b).archived, false)
  await page.context().close()
})

test('a suspended session is resumed into the live page, another one ended', async () => {
  const host = await freshHost()
  const pl = await seedPlaylists(host)
  await runSession(host, pl.b, 'suspended')
  await runSession(host, pl.a, 'suspended')
  const page = await startPage(host, { prefs: { 'conn.mode': 'wifi' } })
  const rows = page.getByTestId('start-suspended-session')
  await rows.nth(1).waitFor()
  assert.equal(await rows.count(), 2)
  // Ending one asks first and names it.
  const b = rows.filter({ hasText: 'Stunde B' })
  await b.getByTestId('start-suspended-end').click()
  await page.locator('.q-dialog', { hasText: '„Stunde B“ wird beendet' }).getByRole('button', { name: 'Beenden' }).click()
  await b.waitFor({ state: 'detached' })
  const left = await host.invoke('session_suspended_list')
  assert.equal(left.length, 1)
  assert.equal(left[0].playlist_name, 'Stunde A')
  await rows.first().getByTestId('start-suspended-resume').click()
  await page.waitForURL(/#\/cockpit\/live/)
  const current = await host.invoke('session_current')
  assert.equal(current.playlist_id, pl.a)
  await host.invoke('session_end')
  await page.context().close()
})

test('a due course is put off by 30 days, another one purged after a confirmation that counts what goes', async () => {
  const host = await freshHost()
  const later = await host.invoke('course_create', { name: 'Später', semester: '', description: '', purgeAfter: '2020-01-01' })
  const now = await host.invoke('course_create', { name: 'Jetzt', semester: '', description: '', purgeAfter: '2020-02-01' })
  for (const name of ['Anna Test', 'Ben Test']) await host.invoke('participant_add', { courseId: now, name })
  const page = await startPage(host)
  const row = (name) => page.locator(`[data-testid="start-purge-course"][data-name="${name}"]`)
  await row('Später').getByTestId('start-purge-snooze').click()
  await row('Später').waitFor({ state: 'detached' })
  const snoozed = (await host.invoke('course_list')).find((c) => c.id === later)
  const in30 = new Date(Date.now() + 30 * 86400000).toISOString().slice(0, 10)
  assert.equal(snoozed.purge_after, in30)
  await row('Jetzt').getByTestId('start-purge-now').click()
  const dialog = page.locator('.q-dialog', { hasText: 'Namen von „Jetzt“ löschen?' })
  assert.match(await dialog.innerText(), /Gelöscht werden: 2 Namen/)
  await dialog.getByRole('button', { name: 'Namen jetzt löschen' }).click()
  await page.getByTestId('start-purge').waitFor({ state: 'detached' })
  assert.equal((await host.invoke('participant_list', { courseId: now })).length, 0)
  await page.context().close()
})

/** Holds the four participant ports, so that no session can start. */
async function holdParticipantPorts() {
  const servers = []
  for (const port of [8712, 8713, 8714, 8715]) {
    const s = createServer()
    // A port another program already holds is just as closed to a session.
    const held = await new Promise((resolve, reject) => {
      s.once('error', (e) => (e.code === 'EADDRINUSE' ? resolve(false) : reject(e)))
      s.listen(port, '0.0.0.0', () => resolve(true))
    })
    if (held) servers.push(s)
  }
  return () => Promise.all(servers.map((s) => new Promise((r) => s.close(r))))
}

test('a spontaneous session: its playlist goes again when the start fails, and no second one while one runs', async () => {
  const host = await freshHost({ realPorts: true })
  const release = await holdParticipantPorts()
  let page
  try {
    page = await startPage(host, { prefs: { 'conn.mode': 'wifi', 'playlists.joinMode': 'verified' } })
    await page.getByTestId('start-spontan').click()
    // A port another program holds is a refusal the teacher can mend: a warning, not an error.
    await page.locator('.q-notification--standard.bg-warning', { hasText: '8712' }).first().waitFor()
    // The refused start leaves no playlist, not even in the trash.
    assert.deepEqual(
      (await host.invoke('playlist_roots')).map((r) => r.name),
      [],
    )
    assert.deepEqual(await host.invoke('papierkorb_list'), [])
  } finally {
    await release()
  }
  await page.getByTestId('start-spontan').click()
  await page.waitForURL(/#\/cockpit\/live/)
  const roots = await host.invoke('playlist_roots')
  assert.equal(roots.length, 1)
  assert.match(roots[0].name, /^Spontan \d{2}\.\d{2}\.\d{4}$/)
  const current = await host.invoke('session_current')
  assert.equal(current.join_mode, 'named')
  assert.equal(current.playlist_id, roots[0].id)
  await page.goto(page.url().replace(/#.*$/, '#/cockpit'))
  await page.locator('[data-page="StartPage"]').waitFor()
  await page.waitForFunction(() => document.querySelector('[data-testid="start-spontan"]')?.disabled === true)
  await host.invoke('session_end')
  await page.context().close()
})

async function connPage(host, { locale = 'de', size = 'small', prefs = {} } = {}) {
  const page = await openPage(browser, host, '/cockpit/connection', {
    size,
    prefs: { 'zentavio.locale': locale, 'update.checkOnStart': '0', 'onboarding.done': '1', ...prefs },
  })
  await page.locator('[data-page="ConnectionAssistant"]').waitFor()
  await page.waitForLoadState('networkidle')
  return page
}

test('the connection assistant: four paths, the relay check both ways, adapters, and a self-test a device proves', async () => {
  const host = await freshHost()
  const relay = await startRelay()
  try {
    for (const [locale, size, ok, fail, plain] of [
      [
        'de',
        'small',
        'Der Relay-Dienst ist erreichbar.',
        (url) => `Der Relay-Dienst unter ${url} ist nicht erreichbar — `,
        'Achtung: Das Relay ist nur über http:// erreichbar.',
      ],
      [
        'en',
        'large',
        'The relay service can be reached.',
        (url) => `The relay service at ${url} cannot be reached — `,
        'Warning: the relay is only reachable over http://.',
      ],
    ]) {
      const page = await connPage(host, { locale, size, prefs: { 'conn.mode': 'relay' } })
      for (const m of ['hotspot', 'wifi', 'router', 'relay']) await page.getByTestId(`conn-card-${m}`).waitFor()
      const port = await closedPort()
      const bad = `http://127.0.0.1:${port}`
      await page.getByTestId('conn-relay-url').fill(`  ${bad}/ `)
      await page.getByTestId('conn-relay-check').click()
      const result = page.getByTestId('conn-relay-result')
      await result.waitFor()
      const text = await result.innerText()
      assert.ok(text.startsWith(fail(bad)) && text.length > fail(bad).length, text)
      if (relay) {
        await page.getByTestId('conn-relay-url').fill(`${relay.url}/`)
        await page.getByTestId('conn-relay-check').click()
        await page.locator('[data-testid="conn-relay-result"]', { hasText: ok }).waitFor()
        await page.getByTestId('conn-verified-relay').waitFor()
        // The same relay named by an address no browser counts as this device (0.0.0.0 reaches it
        // here): it answers, so the address is kept, and the check warns that phones cannot seal.
        const plainUrl = relay.url.replace('127.0.0.1', '0.0.0.0')
        await page.getByTestId('conn-relay-url').fill(plainUrl)
        await page.getByTestId('conn-relay-check').click()
        const warned = page.locator('[data-testid="conn-relay-result"][data-kind="warn"]')
        await warned.waitFor()
        const warning = await warned.innerText()
        assert.ok(warning.startsWith(`${ok} ${plain}`) && warning.includes('https://'), warning)
        await screenshot(page, `connection-plain-http-${locale}-${size}`)
        // A session started from the start page with that address runs over it, and the live
        // page says what the phones will meet.
        await page.evaluate(() => (location.hash = '#/cockpit'))
        await page.getByTestId('start-spontan').click()
        try {
          const banner = page.getByTestId('live-relay-warning')
          await banner.waitFor()
          assert.ok((await banner.innerText()).startsWith(plain), await banner.innerText())
          assert.ok((await page.getByTestId('live-url').innerText()).startsWith(`${plainUrl}/j/`))
          await screenshot(page, `live-plain-http-${locale}-${size}`)
        } finally {
          await host.invoke('session_end')
        }
        await page.evaluate(() => (location.hash = '#/cockpit/connection'))
        await page.locator('[data-page="ConnectionAssistant"]').waitFor()
      }
      // The adapter list names the automatic choice and each adapter as "name — address (kind)".
      await page.getByTestId('conn-adapter-select').click()
      // The menu opens with a transition; the adapters come from a command of their own.
      const adapterShown = (o) => / — \d+\.\d+\.\d+\.\d+ \(/.test(o)
      await eventually(async () => (await page.locator('.q-menu .q-item').allInnerTexts()).some(adapterShown)).catch(() => {})
      const options = await page.locator('.q-menu .q-item').allInnerTexts()
      assert.ok(options.some(adapterShown), options.join(' | '))
      await page.keyboard.press('Escape')
      await screenshot(page, `connection-${locale}-${size}`)
      assert.equal(await scrollsSideways(page), false)
      assert.deepEqual(page.errors, [])
      await page.context().close()
    }
  } finally {
    relay?.stop()
  }

  // Self-test on the local network: a GET of its address marks the path verified.
  const page = await connPage(host, { prefs: { 'conn.mode': 'wifi' } })
  await page.getByTestId('conn-selftest-start').click()
  const url = (await page.getByTestId('conn-selftest-url').innerText()).trim()
  assert.match(url, /^http:\/\//)
  await fetch(url)
  await page.getByTestId('conn-selftest-seen').waitFor()
  await page.getByTestId('conn-verified-wifi').waitFor()
  // Leaving the page stops the test.
  await page.evaluate(() => (location.hash = '#/cockpit'))
  await page.locator('[data-page="StartPage"]').waitFor()
  await page.waitForFunction(async () => (await (await fetch('/invoke/reachability_status', { method: 'POST', body: '{}' })).json()).running === false)
  await page.context().close()
})

test('the help dialog leads to pages and manual sections and shows the format cheat sheets', async () => {
  const host = await freshHost()
  const page = await startPage(host, { locale: 'en' })
  await page.getByTestId('help').click()
  const dialog = page.getByTestId('help-dialog')
  // The dialog and each tab render after the click that opens them.
  await settles(() => dialog.getByTestId('help-step').count(), 5)
  await page.getByTestId('help-tab-formula').click()
  const typeset = () => dialog.locator('.katex').count()
  await eventually(async () => (await typeset()) >= 5).catch(() => {})
  assert.ok((await typeset()) >= 5, 'formulas are typeset')
  await page.getByTestId('help-tab-markdown').click()
  await settles(() => dialog.locator('strong', { hasText: 'fett' }).count(), 1)
  await page.getByTestId('help-tab-guide').click()
  await page.getByTestId('help-chapter-3.2').click()
  await page.waitForURL(/#\/cockpit\/manual\?kapitel=3\.2/)
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

/**
 * The data-folder commands answered by the test instead of the backend: two versions meet, and
 * each call is recorded.
 */
async function scriptedFolder(ctx, status) {
  const calls = []
  const merged = { ...status, lage: 'verbunden' }
  const answers = {
    datenordner_status: () => status,
    datenordner_bestand: () => ({ fragen: 12, themen: 3, kurse: 1, sessions: 4, playlists: 2 }),
    datenordner_zusammenfuehren: () => ({
      status: merged,
      bericht: { tabellen: { topics: { neu: 1, gleich: 4 }, questions: { neu: 2, gleich: 30 } }, entdoppelt: 0 },
    }),
    datenordner_diesen_stand: () => merged,
  }
  await ctx.route('**/commands', async (route) => {
    const res = await route.fetch()
    const list = await res.json()
    await route.fulfill({
      response: res,
      json: list.map((c) => (c.name in answers ? { ...c, bound: true } : c.name === 'datenordner_ordner_stand' ? { ...c, bound: false } : c)),
    })
  })
  for (const [name, answer] of Object.entries(answers)) {
    await ctx.route(`**/invoke/${name}`, async (route) => {
      calls.push(name)
      await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(answer()) })
    })
  }
  return calls
}

test('when two versions meet, the data-folder dialog opens by itself and merges on request', async () => {
  const host = await freshHost()
  const ctx = await browser.newContext({ viewport: { width: 1280, height: 800 } })
  const calls = await scriptedFolder(ctx, {
    lage: 'zwei_staende',
    ordner: '/srv/lehre/zentavio',
    quelle: 'eigen',
    arbeit: '/home/x',
    sperre: null,
    gesichert: null,
    konfliktkopie: null,
    fehler: null,
  })
  const page = await openPage(browser, host, '/cockpit', {
    context: ctx,
    prefs: { 'zentavio.locale': 'de', 'update.checkOnStart': '0', 'onboarding.done': '1' },
  })
  const dialog = page.getByTestId('datenordner-dialog')
  await dialog.waitFor()
  assert.match(await dialog.getByTestId('datenordner-bestand').innerText(), /12 Fragen, 3 Themen, 1 Kurs, 4 Sessions, 2 Playlists/)
  // Only bound actions show: taking the folder's state is reported unbound here. The bound one
  // is awaited first, so that the actions are there when the missing one is looked for.
  await dialog.getByTestId('datenordner-diesen_stand').waitFor()
  assert.equal(await dialog.getByTestId('datenordner-ordner_stand').count(), 0)
  await screenshot(page, 'datenordner-de-small')
  await dialog.getByTestId('datenordner-zusammenfuehren').click()
  await dialog.waitFor({ state: 'detached' })
  await notice(page, 'Die Stände sind zusammengeführt. Neu: 1 Thema, 2 Fragen, 0 Kurse, 0 Sessions; schon vorhanden: 30 Fragen.').waitFor()
  assert.ok(calls.includes('datenordner_zusammenfuehren'))
  assert.equal(await page.getByTestId('datenordner-knopf').count(), 0)
  assert.deepEqual(page.errors, [])
  await ctx.close()
})

for (const [lang, shares] of [
  ['de', ['1 · 100\u00a0%', '0 · 0\u00a0%', '0 · 0\u00a0%']],
  ['en', ['1 · 100%', '0 · 0%', '0 · 0%']],
])
  test(`the first question without internet: two relay checks fail, the poll runs locally and shows its result (${lang})`, async () => {
    const relayUrl = `http://127.0.0.1:${await closedPort()}`
    process.env.ZENTAVIO_RELAY_URL = relayUrl
    let host
    try {
      host = await freshHost()
    } finally {
      delete process.env.ZENTAVIO_RELAY_URL
    }
    const ctx = await browser.newContext({ viewport: { width: 1280, height: 800 } })
    const checks = []
    await ctx.route('**/invoke/relay_check', async (route) => {
      checks.push(JSON.parse(route.request().postData() || '{}').url)
      await route.continue()
    })
    const page = await openPage(browser, host, '/cockpit', {
      context: ctx,
      prefs: { 'zentavio.locale': lang, 'update.checkOnStart': '0', 'onboarding.done': '0' },
    })
    const dialog = page.getByTestId('erste-frage')
    await dialog.waitFor()
    await page.getByTestId('erste-frage-start').click()
    await page.getByTestId('erste-frage-join').waitFor()
    assert.deepEqual(checks, [relayUrl, relayUrl])
    await page.getByTestId('erste-frage-lokal').waitFor()
    const code = (await page.getByTestId('erste-frage-code').innerText()).trim()
    const port = Number(new URL((await page.getByTestId('erste-frage-url').innerText()).trim()).port)
    const dev = await device({ port, code })
    try {
      await dev.joined()
      await page.getByTestId('erste-frage-ask').waitFor()
      const open = await dev.waitFor((f) => f.t === 'question_open' || (f.t === 'state' && f.d?.question))
      const q = open.d?.question ?? open.d
      const first = q?.options?.choices?.[0]?.id
      assert.ok(first, `no choices in ${JSON.stringify(open.d).slice(0, 300)}`)
      await dev.answer(q.sq_id, { choice: first })
      await page.getByTestId('erste-frage-result').waitFor()
      const values = await page.getByTestId('erste-frage-bar-value').allInnerTexts()
      assert.deepEqual(values, shares)
      assert.match(await page.getByTestId('erste-frage-zeit').innerText(), /\d+:\d{2}/)
      await screenshot(page, `erste-frage-${lang}-small`)
      await page.getByTestId('erste-frage-done').click()
      await dialog.waitFor({ state: 'detached' })
      assert.equal(await host.invoke('session_current'), null)
      assert.equal(await page.evaluate(() => localStorage.getItem('onboarding.done')), '1')
    } finally {
      await dev.close()
    }
    assert.deepEqual(page.errors, [])
    await ctx.close()
  })

test('a spontaneous session over an unreachable relay offers the local network, and starts there', async () => {
  const relayUrl = `http://127.0.0.1:${await closedPort()}`
  process.env.ZENTAVIO_RELAY_URL = relayUrl
  let host
  try {
    host = await freshHost()
  } finally {
    delete process.env.ZENTAVIO_RELAY_URL
  }
  for (const [locale, offer] of [
    ['en', 'Start on the local network'],
    ['de', 'Im lokalen Netz starten'],
  ]) {
    const page = await startPage(host, { locale, prefs: { 'conn.mode': 'relay' } })
    await page.getByTestId('start-spontan').click()
    const dialog = page.locator('.zv-local-start')
    await dialog.waitFor()
    await screenshot(page, `start-spontan-local-${locale}`)
    // Nothing runs while the teacher decides, and the playlist made for the refused start is gone.
    assert.equal(await host.invoke('session_current'), null)
    assert.equal((await host.invoke('playlist_roots')).length, 0)
    assert.deepEqual(await host.invoke('papierkorb_list'), [])
    await dialog.getByRole('button', { name: offer }).click()
    await page.waitForURL(/#\/cockpit\/live/)
    const current = await host.invoke('session_current')
    assert.notEqual(current, null)
    assert.equal((await host.invoke('playlist_roots')).length, 1)
    assert.deepEqual(await host.invoke('papierkorb_list'), [])
    assert.deepEqual(page.errors, [])
    await host.invoke('session_end')
    for (const r of await host.invoke('playlist_roots')) await host.invoke('playlist_delete', { id: r.id })
    await host.invoke('papierkorb_empty')
    await page.context().close()
  }
})

test('closing the first question half way ends its test session', async () => {
  const host = await freshHost()
  const page = await openPage(browser, host, '/cockpit', {
    prefs: { 'zentavio.locale': 'en', 'update.checkOnStart': '0', 'onboarding.done': '0', 'conn.mode': 'wifi' },
  })
  await page.getByTestId('erste-frage-start').click()
  await page.getByTestId('erste-frage-join').waitFor()
  assert.notEqual(await host.invoke('session_current'), null)
  await page.getByTestId('erste-frage-close').click()
  await page.getByTestId('erste-frage').waitFor({ state: 'detached' })
  await page.waitForFunction(async () => (await (await fetch('/invoke/session_current', { method: 'POST', body: '{}' })).text()) === 'null')
  await page.context().close()
})

// The first question opens by itself only until the teacher has dismissed it or run a session.
test('the first question stays away after "Später", also after a reload', async () => {
  const host = await freshHost()
  const page = await openPage(browser, host, '/cockpit', {
    prefs: { 'zentavio.locale': 'de', 'update.checkOnStart': '0', 'onboarding.done': '0', 'conn.mode': 'wifi' },
  })
  await page.getByTestId('erste-frage').waitFor()
  await page.getByTestId('erste-frage-later').click()
  await page.getByTestId('erste-frage').waitFor({ state: 'detached' })
  assert.equal(await page.evaluate(() => localStorage.getItem('onboarding.done')), '1')
  await page.reload()
  await page.locator('[data-page="StartPage"]').waitFor()
  await new Promise((r) => setTimeout(r, 1500))
  assert.equal(await page.getByTestId('erste-frage').count(), 0)
  // The start page still offers it.
  await page.getByTestId('start-erste-frage').click()
  await page.getByTestId('erste-frage').waitFor()
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

test('the first question does not open once a session has run, and remembers that', async () => {
  const host = await freshHost()
  await host.invoke('session_prepare', { joinMode: 'anonymous', questionIds: [], allowEmpty: true })
  await host.invoke('session_end')
  const page = await openPage(browser, host, '/cockpit', {
    prefs: { 'zentavio.locale': 'en', 'update.checkOnStart': '0', 'onboarding.done': '0', 'conn.mode': 'wifi' },
  })
  await page.locator('[data-page="StartPage"]').waitFor()
  await page.waitForFunction(() => localStorage.getItem('onboarding.done') === '1', null, { timeout: 10000 })
  assert.equal(await page.getByTestId('erste-frage').count(), 0)
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

test('"ask now" collects questions in today\'s spontaneous playlist and opens it to be started', async () => {
  const host = await freshHost()
  const pl = await seedPlaylists(host)
  const page = await openPage(browser, host, '/cockpit/pool', { prefs: { 'zentavio.locale': 'de', 'content.lang': 'de', 'update.checkOnStart': '0' } })
  await page.locator('[data-page="PoolPage"]').waitFor()
  const askNow = async (id) => {
    await page.goto(page.url().replace(/#.*$/, '#/cockpit/pool'))
    await page.locator('[data-page="PoolPage"]').waitFor()
    await page.locator('[data-testid="question-list"] tbody tr').first().waitFor()
    await page.getByTestId(`q-menu-${id}`).click()
    await page.locator('.q-menu [data-testid="q-act-ask-now"]').click()
    await page.waitForURL(/#\/cockpit\/playlists/)
  }
  await askNow(pl.kraft)
  await askNow(pl.kraft)
  await askNow(pl.arbeit)
  const today = (await host.invoke('playlist_roots')).filter((r) => /^Spontan \d{2}\.\d{2}\.\d{4}$/.test(r.name))
  assert.equal(today.length, 1)
  const tree = await host.invoke('playlist_tree', { rootId: today[0].id })
  // The same question, still unplayed, is not added twice.
  assert.deepEqual(tree.items.map((i) => i.question_id).sort(), [pl.kraft, pl.arbeit].sort())
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

// Four steps: topic and questions, course, playlist, session. With the relay chosen but unreachable,
// the session step starts the session on the local network instead.
for (const [label, hostOpts, prefs] of [
  ['on the shared Wi-Fi', {}, { 'conn.mode': 'wifi' }],
  ['with an unreachable relay', { env: { ZENTAVIO_RELAY_URL: 'http://127.0.0.1:9' } }, { 'conn.mode': 'relay' }],
])
  test(`the first-session assistant: a topic's questions in a chosen order, a new course of two, a new playlist, a named session ${label}`, async () => {
    const host = await freshHost(hostOpts)
    const topicId = await host.invoke('topic_create', { parentId: null, name: 'Optik' })
    const ids = []
    for (const title of ['Licht', 'Linse', 'Spiegel'])
      ids.push(await host.invoke('question_create', { input: { topic_id: topicId, qtype: 'mc_single', title, body_md: `${title}?`, options_json: choices } }))
    const page = await startPage(host, { prefs })
    await page.getByTestId('start-assistent').click()
    const dialog = page.getByTestId('assistent')
    await dialog.getByRole('radio', { name: 'Optik' }).click()
    await dialog.locator('[data-testid="assistent-questions"] [data-title="Spiegel"]').waitFor()
    // Spiegel first: two steps up.
    await page.getByTestId('assistent-up-2').click()
    await page.getByTestId('assistent-up-1').click()
    await page.getByTestId('assistent-next').click()
    await dialog.getByRole('radio', { name: 'Neuer Kurs' }).click()
    await page.getByTestId('assistent-course-name').fill('Physik 2')
    await page.getByTestId('assistent-names').fill('Anna Test\nBen Test\n')
    await page.getByTestId('assistent-next').click()
    // The topic has no playlist yet: a new one, named after the topic unless renamed.
    assert.equal(await page.getByTestId('assistent-playlist-name').inputValue(), 'Optik')
    await page.getByTestId('assistent-playlist-name').fill('Optik Stunde 1')
    await page.getByTestId('assistent-next').click()
    assert.match(await page.getByTestId('assistent-summary').innerText(), /^3 Fragen, Kurs: Physik 2, Playlist „Optik Stunde 1“\./)
    await page.getByTestId('assistent-start').click()
    await page.waitForURL(/#\/cockpit\/live/)
    const current = await host.invoke('session_current')
    assert.equal(current.join_mode, 'named')
    const course = (await host.invoke('course_list')).find((c) => c.name === 'Physik 2')
    assert.equal((await host.invoke('participant_list', { courseId: course.id })).length, 2)
    assert.equal(current.relay ?? false, false)
    const root = (await host.invoke('playlist_roots')).find((r) => r.topic_id === topicId)
    assert.equal(root.name, 'Optik Stunde 1')
    const tree = await host.invoke('playlist_tree', { rootId: root.id })
    const order = [...tree.items].sort((a, b) => a.playlist_id - b.playlist_id || a.sort_order - b.sort_order).map((i) => i.title)
    assert.deepEqual(order, ['Spiegel', 'Licht', 'Linse'])
    await host.invoke('session_end')
    assert.deepEqual(page.errors, [])
    await page.context().close()
  })

test('the projector window is shown when a session starts and hidden at its end, never by a second cockpit', async () => {
  const host = await freshHost()
  const pl = await seedPlaylists(host)
  const ctx = await browser.newContext({ viewport: { width: 1280, height: 800 } })
  const calls = []
  await ctx.route('**/invoke/beamer_set_visible', async (route) => {
    calls.push({ window: new URL(route.request().frame().url()).searchParams.get('window') ?? 'cockpit', args: JSON.parse(route.request().postData() || '{}') })
    await route.fulfill({ status: 200, contentType: 'application/json', body: 'null' })
  })
  const prefs = { 'zentavio.locale': 'de', 'update.checkOnStart': '0' }
  const main = await openPage(browser, host, '/cockpit', { context: ctx, prefs })
  const second = await openPage(browser, host, '/cockpit', { context: ctx, label: 'cockpit2', prefs })
  for (const p of [main, second]) await p.locator('[data-page="StartPage"]').waitFor()
  await main.waitForLoadState('networkidle')
  const seen = async (n) => {
    const deadline = Date.now() + 15000
    while (calls.length < n && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100))
  }
  // Both cockpits lock their spontaneous start while a session runs: that shows each has heard of it.
  const bothRunning = (running) =>
    Promise.all([main, second].map((p) => p.waitForFunction((r) => document.querySelector('[data-testid="start-spontan"]')?.disabled === r, running)))
  const tree = await host.invoke('playlist_tree', { rootId: pl.b })
  await host.invoke('session_prepare', {
    joinMode: 'anonymous',
    questionIds: tree.items.map((i) => i.question_id),
    playlistId: pl.b,
    playlistItemIds: tree.items.map((i) => i.id),
  })
  // The cockpit hears of the session through its state events; opening a question sends one.
  await host.invoke('session_open_question', { sqId: 1 })
  await bothRunning(true)
  await seen(1)
  await host.invoke('session_end')
  await bothRunning(false)
  await seen(2)
  // A moment more, so that a late call of the second cockpit would be seen too.
  await new Promise((r) => setTimeout(r, 1000))
  assert.deepEqual(
    calls.map((c) => `${c.window}:${c.args.visible}`),
    ['cockpit:true', 'cockpit:false'],
  )
  await ctx.close()
})

test('a lesson the program did not close is named at the next start until the teacher has seen it', async () => {
  const first = await freshHost()
  const pl = await seedPlaylists(first)
  const tree = await first.invoke('playlist_tree', { rootId: pl.a })
  await first.invoke('session_prepare', {
    joinMode: 'anonymous',
    questionIds: tree.items.map((i) => i.question_id),
    playlistId: pl.a,
    playlistItemIds: tree.items.map((i) => i.id),
  })
  await first.invoke('session_open_question', { sqId: 1 })
  // The files as a kill during the lesson leaves them: the session still running.
  const { copyFileSync, existsSync } = await import('node:fs')
  const { join } = await import('node:path')
  const prepare = (dir) => {
    for (const f of ['zentavio.db', 'zentavio.db-wal']) if (existsSync(join(first.dir, f))) copyFileSync(join(first.dir, f), join(dir, f))
  }
  const host = await freshHost({ prepare })
  for (const [locale, title, seen] of [
    ['de', 'Eine Session wurde nicht ordnungsgemäß beendet', 'Verstanden'],
    ['en', 'A session was not closed properly', 'Understood'],
  ]) {
    const page = await startPage(host, { locale })
    const card = page.getByTestId('start-unclosed')
    await card.waitFor()
    assert.match(await card.innerText(), new RegExp(title))
    assert.match(await card.getByTestId('start-unclosed-session').innerText(), /Stunde A/)
    assert.equal((await card.getByTestId('start-unclosed-seen').innerText()).trim(), seen)
    await screenshot(page, `start-unclosed-${locale}`)
    if (locale === 'en') {
      await card.getByTestId('start-unclosed-seen').click()
      await card.waitFor({ state: 'detached' })
      assert.deepEqual(await host.invoke('session_unclosed_list'), [])
    }
    assert.deepEqual(page.errors, [])
    await page.context().close()
  }
})
