// Browser checks of the live cockpit against the real test host: a session started from a playlist,
// two simulated devices, and the projector page in a second window. The session binds the
// participant ports, so CTest runs this file under the participant_ports lock.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { openPage, screenshot, startHost, sharedBrowser } from './support/host.mjs'
import { device } from './support/device.mjs'
import { bus, eventually } from './support/bus.mjs'

let browser
sharedBrowser((b) => (browser = b))

const choices = (...texts) => texts.map((text_md, i) => ({ id: `c${i + 1}`, text_md }))
const QUESTIONS = [
  ['poll', 'Lieblingsfarbe', 'Welche Farbe magst du?', { choices: choices('Rot', 'Blau'), live_result: true }],
  ['mc_single', 'Hauptstadt', 'Welche Stadt ist die Hauptstadt von Frankreich?', { choices: choices('Paris', 'Lyon'), correct: ['c1'] }],
  ['open', 'Gedanke', `Was nimmst du mit?\n\n${Array.from({ length: 40 }, (_, i) => `Zeile ${i + 1} eines langen Auftrags.`).join('\n\n')}`, {}],
]

/** A playlist of the questions, started as a session; resolves to the host and the join data. */
async function started(locale) {
  const host = await startHost({ locale })
  const ids = []
  for (const [qtype, title, body_md, options] of QUESTIONS)
    ids.push(await host.invoke('question_create', { input: { qtype, title, body_md, options_json: JSON.stringify(options), time_budget_s: 90 } }))
  const bankOnly = await host.invoke('question_create', {
    input: { qtype: 'poll', title: 'Nachzügler', body_md: 'Später dazu?', options_json: JSON.stringify({ choices: choices('Ja', 'Nein') }) },
  })
  const rootId = await host.invoke('playlist_create', { name: 'Stunde' })
  const partTwo = await host.invoke('playlist_create', { parentId: rootId, name: 'Teil 2' })
  await host.invoke('playlist_add_questions', { playlistId: rootId, questionIds: ids.slice(0, 2) })
  await host.invoke('playlist_add_questions', { playlistId: partTwo, questionIds: ids.slice(2) })
  const tree = await host.invoke('playlist_tree', { rootId })
  const join = await host.invoke('session_prepare', {
    joinMode: 'anonymous',
    questionIds: tree.items.map((i) => i.question_id),
    playlistItemIds: tree.items.map((i) => i.id),
    playlistId: rootId,
    questionLang: locale,
  })
  return { host, rootId, tree, bankOnly, code: join.code, port: join.port }
}

const TEXTS = {
  de: {
    none: '0 von 2 Antworten',
    one: '1 von 2 Antworten',
    hidden: 'verborgen',
    copied: 'Adresse kopiert',
    merkDone: 'Alle gemerkten Einträge gespielt – weiter in Playlist-Reihenfolge.',
    ended: 'Die Session ist beendet.',
    section: 'Nachträglich hinzugefügt',
    otherSection: 'Added later',
    plus: '+1 min',
    run2: 'Durchlauf 2',
    connected: '2 verbunden',
    left: (s) => `noch ${s} s`,
  },
  en: {
    none: '0 of 2 answers',
    one: '1 of 2 answers',
    hidden: 'hidden',
    copied: 'Address copied',
    merkDone: 'All bookmarks played – back to playlist order.',
    ended: 'The session has ended.',
    section: 'Added later',
    otherSection: 'Nachträglich hinzugefügt',
    plus: '+1 min',
    run2: 'Run 2',
    connected: '2 connected',
    left: (s) => `${s} s left`,
  },
}

/** Records every command the page sends through its bridge. */
async function recordCalls(page) {
  await page.evaluate(() => {
    const b = window.__zvBridgeApi
    const orig = b.invoke.bind(b)
    window.__calls = []
    b.invoke = (name, args) => {
      window.__calls.push({ name, args: args ?? {} })
      return orig(name, args)
    }
  })
  return {
    all: (name) => page.evaluate((n) => window.__calls.filter((c) => c.name === n).map((c) => c.args), name),
    clear: () => page.evaluate(() => (window.__calls = [])),
  }
}

const pause = (ms) => new Promise((r) => setTimeout(r, ms))
/** The key of the plan entry whose text contains the title, once the plan shows it. */
const entryKey = (page, title) =>
  eventually(
    async () =>
      (await page.locator('[data-testid="live-plan"] [data-kind="entry"]').evaluateAll((els) => els.map((e) => [e.dataset.key, e.innerText]))).find(([, t]) =>
        t.includes(title),
      )?.[0],
  )
const mainKind = (page) => page.getByTestId('live-main').getAttribute('data-kind')
const statusOf = (page, key) => page.locator(`[data-testid="live-plan"] [data-key="${key}"]`).getAttribute('data-status')
/** Presses the space bar after the main action's 700 ms guard has passed. */
async function space(page) {
  await pause(750)
  await page.keyboard.press(' ')
}

for (const [lang, size, other] of [
  ['de', 'small', 'large'],
  ['en', 'large', 'small'],
]) {
  test(`the live cockpit runs a playlist session with two devices and the projector (${lang})`, async () => {
    const { host, rootId, bankOnly, code, port } = await started(lang)
    const cockpitBus = await bus(host)
    const devices = []
    try {
      // A section "Added later" in the other language exists already: adding reuses it.
      const existing = await host.invoke('playlist_create', { parentId: rootId, name: TEXTS[lang].otherSection })
      const prefs = { 'zentavio.locale': lang, 'session.beamerFitDefault': '0' }
      const page = await openPage(browser, host, '/cockpit/live', { size, prefs })
      await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: host.url })
      const beamer = await openPage(browser, host, '/beamer', { label: 'beamer', size: 'small', prefs: { 'zentavio.locale': lang } })
      await page.getByTestId('live-header').waitFor()
      const calls = await recordCalls(page)

      // Header: code, address, copy notice, two devices connected.
      assert.match(await page.getByTestId('live-code').innerText(), new RegExp(`${code}$`))
      assert.match(await page.getByTestId('live-url').innerText(), new RegExp(`:${port}/j/${code}$`))
      devices.push(await device({ port, code, name: 'Ada' }), await device({ port, code, name: 'Bo' }))
      await Promise.all(devices.map((d) => d.joined()))
      await eventually(async () => (await page.getByTestId('live-connected').innerText()) === TEXTS[lang].connected)
      await page.getByTestId('live-copy').click()
      await page.getByText(TEXTS[lang].copied).waitFor()
      assert.match(await page.evaluate(() => navigator.clipboard.readText()), new RegExp(`/j/${code}$`))
      await screenshot(page, `live-header-${lang}-${size}`)

      // Space twice quickly opens exactly one question: the poll with its live chart.
      const poll = await entryKey(page, 'Lieblingsfarbe')
      await page.locator(`[data-testid="live-plan"] [data-key="${poll}"]`).click()
      await page.keyboard.press(' ')
      await page.keyboard.press(' ')
      await eventually(async () => (await statusOf(page, poll)) === 'open')
      await pause(800)
      assert.equal((await calls.all('session_open_question')).length, 1)
      const sq = Number(poll.slice(1))
      // Before anyone answers the count says none came, not the expected number twice.
      await eventually(async () => (await page.getByTestId('results-count').innerText()) === TEXTS[lang].none)

      // An answer reaches the feed (name hidden until switched on) and both live charts.
      await devices[0].answer(sq, { choice: 'c2' })
      await page.getByTestId('feed-panel').locator('.q-item').first().click()
      const card = page.getByTestId('feed-card').first()
      await card.waitFor()
      assert.equal(await card.getByTestId('feed-name').innerText(), TEXTS[lang].hidden)
      await page.getByTestId('feed-names').click()
      // An anonymous session labels the device itself; the label shows once names are on.
      await eventually(async () => (await card.getByTestId('feed-name').innerText()) !== TEXTS[lang].hidden).catch(() => {})
      const shown = await card.getByTestId('feed-name').innerText()
      assert.ok(shown && shown !== TEXTS[lang].hidden, shown)
      await eventually(
        async () => (await page.locator('[data-testid="cockpit-chart"] [data-testid="chart-bar"][data-key="c2"]').getAttribute('data-pct')) === '100',
      )
      assert.equal(await page.getByTestId('results-count').innerText(), TEXTS[lang].one)
      await eventually(async () => (await beamer.locator('[data-testid="chart-bar"][data-key="c2"]').getAttribute('data-pct')) === '100')
      await screenshot(page, `live-open-${lang}-${size}`)

      // Space closes, then reveals.
      await space(page)
      await eventually(async () => (await statusOf(page, poll)) === 'closed')
      assert.equal(await mainKind(page), 'reveal')
      await space(page)
      await eventually(async () => (await statusOf(page, poll)) === 'revealed')
      assert.equal((await calls.all('session_reveal')).at(-1).sqId, sq)

      // Timer: with nothing open, switching and changing the seconds send nothing.
      await calls.clear()
      await page.getByTestId('timer-on').click()
      await page.getByTestId('timer-seconds').fill('45')
      // Leaving the field hands the debounced seconds over at once, so the quiet time below counts.
      await page.evaluate(() => document.activeElement?.blur())
      await pause(700)
      assert.deepEqual(await calls.all('session_set_deadline'), [])
      await page.getByTestId('timer-seconds').fill('60')
      await pause(600)
      // Keys act only outside fields.
      await page.evaluate(() => document.activeElement?.blur())

      // Next in order opens with 60 s; "+1 min" adds a minute, "to zero" ends the time.
      await space(page)
      const mc = await eventually(async () => await page.locator('[data-testid="live-plan"] [data-status="open"]').getAttribute('data-key'))
      assert.equal((await calls.all('session_open_question')).at(-1).timerS, 60)
      await page.getByTestId('live-countdown').waitFor()
      await page.getByRole('button', { name: TEXTS[lang].plus }).click()
      // One deadline: the remaining time plus a minute.
      await eventually(async () => ((await calls.all('session_set_deadline')).at(-1)?.timerS ?? 0) > 100)
      await pause(300)
      const plus = await calls.all('session_set_deadline')
      assert.equal(plus.length, 1)
      assert.ok(plus[0].timerS > 100 && plus[0].timerS <= 121, JSON.stringify(plus))
      // Pause freezes the clock and the countdown.
      await page.getByTestId('live-pause').locator('button').first().click()
      await page.getByTestId('live-paused').waitFor()
      // The badge shows at once; the countdown stops at the time the backend parked, a moment later.
      const parked = await eventually(async () => {
        const ms = cockpitBus.snapshot()?.paused_remaining_ms
        return typeof ms === 'number' ? { ms } : null
      })
      await eventually(async () => (await page.getByTestId('live-countdown').innerText()) === TEXTS[lang].left(Math.ceil(parked.ms / 1000)))
      // The lesson clock's text follows the page's half-second tick; a timer of the page set now runs
      // after the next tick, so the text shows the stopped clock by then.
      await page.evaluate(() => new Promise((r) => setTimeout(r, 600)))
      const frozen = [await page.getByTestId('live-elapsed').innerText(), await page.getByTestId('live-countdown').innerText()]
      await pause(2200)
      assert.deepEqual([await page.getByTestId('live-elapsed').innerText(), await page.getByTestId('live-countdown').innerText()], frozen)
      await page.getByTestId('live-pause').locator('button').first().click()
      await page.getByTestId('live-paused').waitFor({ state: 'detached' })

      await page.getByTestId('timer-zero').click()
      await eventually(async () => (await calls.all('session_set_deadline')).at(-1)?.timerS === 0)
      await page.getByTestId('timer-on').click()
      await pause(500)

      // M bookmarks the long open question; after it the order resumes with the notice.
      await space(page)
      await eventually(async () => (await statusOf(page, mc)) === 'closed')
      const longQ = await entryKey(page, 'Gedanke')
      await page.locator(`[data-testid="live-plan"] [data-key="${longQ}"]`).click()
      await page.keyboard.press('m')
      await page.locator(`[data-key="${longQ}"] [data-testid="entry-mark"][data-on="1"]`).waitFor()
      // The closed question is revealed first; then the bookmark is next.
      await page.locator(`[data-testid="live-plan"] [data-key="${mc}"]`).click()
      await eventually(async () => (await mainKind(page)) === 'reveal').catch(() => {})
      assert.equal(await mainKind(page), 'reveal')
      await space(page)
      await eventually(async () => (await statusOf(page, mc)) === 'revealed')
      assert.equal(await mainKind(page), 'open')
      assert.match(await page.getByTestId('live-main').innerText(), /Gedanke/)
      await space(page)
      await eventually(async () => (await statusOf(page, longQ)) === 'open')
      await page.getByText(TEXTS[lang].merkDone).waitFor()

      // Page Down moves the projector to part 2, seen in beamer://view and the mirror.
      await eventually(async () => (cockpitBus.seen('beamer://view').at(-1)?.parts ?? 1) > 1)
      await page.keyboard.press('PageDown')
      await eventually(async () => cockpitBus.seen('beamer://view').at(-1)?.part === 2)
      await eventually(async () => /\b2\b/.test(await page.getByTestId('steer-part').innerText()))
      await screenshot(page, `live-steer-${lang}-${size}`)
      await space(page)
      await eventually(async () => (await statusOf(page, longQ)) === 'closed')

      // B puts a look-back of the revealed poll on the projector and takes it off.
      await page.locator(`[data-testid="live-plan"] [data-key="${poll}"]`).click()
      await page.keyboard.press('b')
      await eventually(async () => cockpitBus.seen('session://beamer_review').at(-1)?.sq_id === sq)
      await eventually(async () => (await beamer.locator('[data-page="BeamerPage"]').getAttribute('data-screen')) === 'revealed')
      await page.keyboard.press('b')
      await eventually(async () => cockpitBus.seen('session://beamer_review').at(-1) === null)

      // Ask again: the poll as run 2, opened at once.
      await page.getByTestId('live-ask-again').click()
      await page.getByText(TEXTS[lang].run2).waitFor()
      await eventually(async () => (await page.locator('[data-testid="live-plan"] [data-status="open"]').count()) === 1)
      await space(page)

      // Adding from the bank reuses the existing "Added later" section of the other language.
      await page.getByTestId('live-add').click()
      await page.getByTestId('addlater-search').fill('Nachzügler')
      await page.getByTestId('addlater-questions').getByText('Nachzügler').click()
      await page.getByTestId('addlater-ok').click()
      await eventually(async () => (await page.locator('[data-testid="live-plan"] [data-kind="entry"]').allInnerTexts()).some((t) => t.includes('Nachzügler')))
      let tree = await host.invoke('playlist_tree', { rootId })
      assert.deepEqual(
        tree.items.filter((i) => i.question_id === bankOnly).map((i) => i.playlist_id),
        [existing],
      )
      assert.equal(tree.nodes.filter((n) => n.parent_id === rootId && [TEXTS[lang].section, TEXTS[lang].otherSection].includes(n.name)).length, 1)

      // The exit ticket appends its three questions.
      const before = await page.locator('[data-testid="live-plan"] [data-kind="entry"]').count()
      await page.getByTestId('live-add').click()
      await page.getByTestId('addlater-mode').locator('.q-radio').nth(2).click()
      await page.getByTestId('addlater-ok').click()
      await eventually(async () => (await page.locator('[data-testid="live-plan"] [data-kind="entry"]').count()) === before + 3)
      await screenshot(page, `live-plan-${lang}-${size}`)

      // The other size, then the end with its notice; the bookmarks of this code are gone.
      await page.setViewportSize({ width: other === 'large' ? 1920 : 1280, height: other === 'large' ? 1080 : 800 })
      await screenshot(page, `live-plan-${lang}-${other}`)
      await page.getByTestId('live-end').click()
      await page.getByTestId('confirm-ok').click()
      await page.getByText(TEXTS[lang].ended).waitFor()
      await page.getByTestId('live-none').waitFor()
      assert.equal(await page.evaluate((c) => localStorage.getItem(`live.merk.${c}`), code), null)
      assert.deepEqual(page.errors, [])
      assert.deepEqual(beamer.errors, [])
    } finally {
      await Promise.all(devices.map((d) => d.close()))
      cockpitBus.close()
      await host.stop()
    }
  })
}

test('a survey session skips the results, R reveals; relay reasons, remote keys and suspending act as they should', async () => {
  const { host, code, port } = await started('en')
  const cockpitBus = await bus(host)
  const dev = await device({ port, code, name: 'Ada' })
  try {
    const cur = await host.invoke('session_current')
    const page = await openPage(browser, host, '/cockpit/live', {
      size: 'small',
      prefs: { 'zentavio.locale': 'en', [`session.ohneAufloesung.${cur.session_id}`]: '1' },
    })
    await page.getByTestId('live-header').waitFor()
    await dev.joined()

    // The remote's main key opens the selected question; a second main key closes it.
    await eventually(async () => (await page.getByTestId('live-main').getAttribute('data-kind')) === 'open')
    cockpitBus.emit('fernbedienung://taste', 'haupt')
    const open = await eventually(async () => page.locator('[data-testid="live-plan"] [data-status="open"]').getAttribute('data-key'))
    await dev.answer(Number(open.slice(1)), { choice: 'c1' })
    await pause(750)
    cockpitBus.emit('fernbedienung://taste', 'haupt')
    await eventually(async () => (await statusOf(page, open)) === 'closed')

    // Survey without reveal: the main action goes on to the next question; R still reveals.
    assert.equal(await mainKind(page), 'open')
    assert.equal(await page.getByTestId('live-hint').innerText(), 'Survey without reveal: R shows the results.')
    // A refused command shows its message and leaves the page as it was.
    await page.evaluate(() => {
      const b = window.__zvBridgeApi
      const orig = b.invoke.bind(b)
      let once = true
      b.invoke = (name, args) =>
        name === 'session_reveal' && once ? ((once = false), Promise.reject({ code: 'invalid', message: 'Nicht jetzt' })) : orig(name, args)
    })
    await page.keyboard.press('r')
    await page.getByText('Nicht jetzt').waitFor()
    assert.equal(await statusOf(page, open), 'closed')
    assert.equal(await mainKind(page), 'open')
    await page.keyboard.press('r')
    await eventually(async () => (await statusOf(page, open)) === 'revealed')

    // Keys do nothing with a modifier or inside a field.
    await page.keyboard.press('Control+m')
    assert.equal(await page.locator('[data-testid="entry-mark"][data-on="1"]').count(), 0)

    // Relay reasons: a known reason names its text, another its code; "replaced" stays.
    cockpitBus.emit('session://relay', { connected: false, reason: 'busy' })
    await eventually(async () => (await page.getByTestId('live-relay').innerText()).includes('The relay is busy.'))
    cockpitBus.emit('session://relay', { connected: false, reason: 'weird_code' })
    await eventually(async () => (await page.getByTestId('live-relay').innerText()).includes('Relay disconnected (weird_code)'))
    cockpitBus.emit('session://relay', { connected: true, reason: null })
    await page.getByText('Relay connected again').waitFor()
    await page.getByTestId('live-relay').waitFor({ state: 'detached' })
    cockpitBus.emit('session://relay', { connected: false, reason: 'replaced' })
    await page.getByText('The session was resumed on another computer. This desk no longer controls it.').waitFor()
    cockpitBus.emit('session://relay', { connected: true, reason: null })
    // The bus's events reach the page in order: once the view sent next shows, the relay event is handled.
    cockpitBus.emit('beamer://view', { part: 1, parts: 9 })
    await eventually(async () => /\b9\b/.test(await page.getByTestId('steer-part').innerText()))
    assert.match(await page.getByTestId('live-relay').innerText(), /another computer/)
    await screenshot(page, 'live-survey-en-small')

    // The look-back dialog puts a preview from the bank on the projector.
    await page.getByTestId('live-lookback-dialog').click()
    await page.getByTestId('lookback-dialog').getByText('From the question bank').click()
    await page.getByTestId('lookback-dialog').getByText('Hauptstadt').click()
    await page.getByTestId('lookback-ok').click()
    await eventually(async () => cockpitBus.seen('session://beamer_review').at(-1)?.title === 'Hauptstadt')

    // Suspending lists the session on the start page.
    await page.getByTestId('live-suspend').click()
    await page.getByTestId('confirm-ok').click()
    await page.waitForURL(/#\/cockpit$/)
    await page.getByTestId('start-suspended-session').waitFor()
    assert.deepEqual(page.errors, [])
  } finally {
    await dev.close()
    cockpitBus.close()
    await host.stop()
  }
})
