// Browser checks of the projector and overlay pages against the real test host and a real session,
// with simulated devices answering over the participant protocol. The session binds the
// participant ports, so CTest runs this file under the participant_ports lock.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { openPage, screenshot, startHost, sharedBrowser, startRelay } from './support/host.mjs'
import { device } from './support/device.mjs'
import { bus, eventually, shows } from './support/bus.mjs'

let browser
sharedBrowser((b) => (browser = b))

const choices = (...texts) => texts.map((text_md, i) => ({ id: `c${i + 1}`, text_md }))
const QUESTIONS = [
  ['mc_single', 'Hauptstadt', 'Welche Stadt ist die Hauptstadt von Frankreich?', { choices: choices('Paris', 'Lyon', 'Nizza'), correct: ['c1'] }],
  ['wordcloud', 'Ein Wort', 'Beschreibe die Vorlesung mit einem Wort.', { max_words: 5, max_terms: 10 }],
  ['numeric', 'Erdbeschleunigung', 'Wie groß ist g?', { answer: 9.81, tolerance: 0.5, unit: 'm/s²' }],
  ['scale', 'Zufriedenheit', 'Wie zufrieden bist du?', { label_min: 'gar nicht', label_max: 'sehr' }],
]

async function liveSession(questionLang) {
  const host = await startHost()
  const questionIds = []
  for (const [qtype, title, body_md, options] of QUESTIONS)
    questionIds.push(await host.invoke('question_create', { input: { qtype, title, body_md, options_json: JSON.stringify(options) } }))
  const playlistId = await host.invoke('playlist_create', { name: 'Stunde' })
  await host.invoke('playlist_add_questions', { playlistId, questionIds })
  const join = await host.invoke('session_prepare', { joinMode: 'anonymous', questionIds, playlistId, questionLang })
  return { host, code: join.code, port: join.port }
}

const screenOf = (page) => page.locator('[data-page="BeamerPage"]').getAttribute('data-screen')
const waitScreen = (page, kind) => eventually(async () => (await screenOf(page)) === kind)

const TEXTS = {
  de: {
    sentOf: '1 von 2 abgegeben',
    correct: 'richtig',
    answers: '2 Antworten',
    mean: 'Mittelwert: 9,9 m/s²',
    joined: '2 Personen dabei',
    pct: (n) => `${n}\u00a0%`,
  },
  en: { sentOf: '1 of 2 submitted', correct: 'correct', answers: '2 answers', mean: 'Mean: 9.9 m/s²', joined: '2 people joined', pct: (n) => `${n}%` },
}

for (const [lang, size] of [
  ['de', 'large'],
  ['en', 'small'],
]) {
  test(`the projector follows a real session from the lobby to the results (${lang}, ${size})`, async () => {
    const { host, code, port } = await liveSession(lang)
    const cockpit = await bus(host)
    const devices = []
    try {
      const page = await openPage(browser, host, '/beamer', { label: 'beamer', size })
      await waitScreen(page, 'lobby')
      // The lobby is also what shows before the first snapshot, which brings the question language.
      await shows(() => page.locator('html').getAttribute('lang'), lang)

      // Lobby: QR, "Code" with the code, the address, and who joined.
      devices.push(await device({ port, code, name: 'Ada' }), await device({ port, code, name: 'Bo' }))
      await Promise.all(devices.map((d) => d.joined()))
      const lobby = page.getByTestId('screen-lobby')
      await eventually(async () => (await lobby.getByTestId('joined').innerText()) === TEXTS[lang].joined)
      await eventually(async () => (await page.getByTestId('join-qr').locator('svg').count()) === 1)
      assert.match(await page.getByTestId('join-code').innerText(), new RegExp(`^Code\\s+${code}$`))
      assert.match(await page.getByTestId('join-url').innerText(), new RegExp(`:${port}/`))
      await screenshot(page, `beamer-lobby-${lang}-${size}`)

      // The open question: options A to C, one answer of two expected, the corner QR.
      await host.invoke('session_open_question', { sqId: 1 })
      await waitScreen(page, 'open')
      assert.deepEqual(await page.getByTestId('option').locator('b').allInnerTexts(), ['A', 'B', 'C'])
      await devices[0].answer(1, { choice: 'c1' })
      await eventually(async () => (await page.getByTestId('open-footer').innerText()) === TEXTS[lang].sentOf)
      await page.getByTestId('corner-qr').waitFor()
      await screenshot(page, `beamer-open-${lang}-${size}`)

      // The result: bars in chart order with shares, the correct tag and the count line.
      await devices[1].answer(1, { choice: 'c1' })
      await host.invoke('session_close_question', { sqId: 1 })
      await host.invoke('session_reveal', { sqId: 1 })
      await waitScreen(page, 'revealed')
      const bars = page.getByTestId('chart-bar')
      assert.deepEqual(await bars.evaluateAll((els) => els.map((e) => [e.dataset.key, e.dataset.pct, e.dataset.correct])), [
        ['c1', '100', '1'],
        ['c2', '0', '0'],
        ['c3', '0', '0'],
      ])
      assert.deepEqual(await page.getByTestId('bar-value').allInnerTexts(), [100, 0, 0].map(TEXTS[lang].pct))
      assert.deepEqual(await page.getByTestId('bar-correct').allInnerTexts(), [TEXTS[lang].correct])
      assert.match(await page.getByTestId('chart-count').innerText(), new RegExp(`^${TEXTS[lang].answers} · ${TEXTS[lang].pct(100)}`))
      await screenshot(page, `beamer-result-${lang}-${size}`)

      // A drawn name covers everything for five seconds, then the result returns.
      const pickedAt = Date.now()
      cockpit.emit('session://picked', { label: 'Ada' })
      await waitScreen(page, 'picked')
      assert.equal(await page.getByTestId('picked-name').innerText(), 'Ada')
      await waitScreen(page, 'revealed')
      assert.ok(Date.now() - pickedAt >= 4500, 'the name stays about five seconds')

      // Word cloud: only visible terms, at most max_terms.
      await host.invoke('session_open_question', { sqId: 2 })
      await waitScreen(page, 'open')
      // Twelve terms from three devices (five words each at most), one of them hidden.
      devices.push(await device({ port, code, name: 'Cy' }))
      await devices[2].joined()
      const words = ['eins', 'zwei', 'drei', 'vier', 'fünf', 'sechs', 'sieben', 'acht', 'neun', 'zehn', 'elf', 'geheim']
      await devices[0].answer(2, { words: words.slice(0, 5) })
      await devices[1].answer(2, { words: words.slice(5, 10) })
      await devices[2].answer(2, { words: words.slice(10) })
      await host.invoke('session_wordcloud_hide', { sqId: 2, key: 'geheim', hidden: true })
      await host.invoke('session_close_question', { sqId: 2 })
      await host.invoke('session_reveal', { sqId: 2 })
      await eventually(async () => (await page.locator('[data-testid="result-chart"]').getAttribute('data-kind')) === 'wordcloud')
      const terms = await page.getByTestId('cloud-term').allInnerTexts()
      assert.equal(terms.length, 10, `ten of the eleven visible terms: ${terms}`)
      assert.ok(!terms.includes('geheim'), 'a hidden term is never shown')

      // Numeric: the mean to at most two decimals in the question language, and the unit.
      await host.invoke('session_open_question', { sqId: 3 })
      await waitScreen(page, 'open')
      await devices[0].answer(3, { value: 9.8 })
      await devices[1].answer(3, { value: 10 })
      await host.invoke('session_close_question', { sqId: 3 })
      await host.invoke('session_reveal', { sqId: 3 })
      await eventually(async () => (await page.getByTestId('chart-mean').innerText()) === TEXTS[lang].mean)

      // Scale without a range: the steps are 1 to 5, on the question and in the result.
      await host.invoke('session_open_question', { sqId: 4 })
      await waitScreen(page, 'open')
      assert.deepEqual(await page.getByTestId('scale-step').allInnerTexts(), ['1', '2', '3', '4', '5'])
      await devices[0].answer(4, { value: 4 })
      await host.invoke('session_close_question', { sqId: 4 })
      await host.invoke('session_reveal', { sqId: 4 })
      await eventually(async () => (await page.locator('[data-kind="scale"] [data-testid="bar-letter"]').allInnerTexts()).join() === '1,2,3,4,5')
      assert.equal(await page.locator('[data-kind="scale"] [data-key="4"]').getAttribute('data-pct'), '100')

      // Closed joining drops the corner and the large QR; the lobby keeps the count.
      cockpit.emit('session://beamer_qr_big', { on: true })
      await page.getByTestId('big-qr').waitFor()
      await page.getByTestId('corner-qr').waitFor()
      await host.invoke('session_set_join_closed', { closed: true })
      await page.getByTestId('big-qr').waitFor({ state: 'detached' })
      assert.equal(await page.getByTestId('corner-qr').count(), 0)

      // The beamer reports its view once per change; the last part is at the bottom.
      const views = cockpit.seen('beamer://view')
      assert.ok(views.length > 0, 'a view was reported')
      for (let i = 1; i < views.length; i++) assert.notDeepEqual(views[i], views[i - 1], 'no repeated view report')
      const last = views.at(-1)
      assert.equal(last.w, size === 'large' ? 1920 : 1280)
      assert.ok(last.part >= 1 && last.part <= last.parts)
      assert.deepEqual(page.errors, [])
    } finally {
      await Promise.all(devices.map((d) => d.close()))
      cockpit.close()
      await host.stop()
    }
  })
}

// Several picks each: the projector shows a choice's share of the people who answered, as every
// screen and the evaluation do (2 of 2 people is 100 %, not 2 of 4 selections).
test("a revealed multiple choice shows each choice's share of the people", async () => {
  const host = await startHost()
  const devices = []
  try {
    const q = await host.invoke('question_create', {
      input: {
        qtype: 'mc_multi',
        title: 'Primzahlen',
        body_md: 'Welche?',
        options_json: JSON.stringify({ choices: choices('2', '4', '7'), correct: ['c1', 'c3'] }),
      },
    })
    const playlistId = await host.invoke('playlist_create', { name: 'Stunde' })
    await host.invoke('playlist_add_questions', { playlistId, questionIds: [q] })
    const { code, port } = await host.invoke('session_prepare', { joinMode: 'anonymous', questionIds: [q], playlistId, questionLang: 'de' })
    const page = await openPage(browser, host, '/beamer', { label: 'beamer', size: 'large' })
    devices.push(await device({ port, code, name: 'Ada' }), await device({ port, code, name: 'Bo' }))
    await Promise.all(devices.map((d) => d.joined()))
    await host.invoke('session_open_question', { sqId: 1 })
    await waitScreen(page, 'open')
    await devices[0].answer(1, { choices: ['c1', 'c3'] })
    await devices[1].answer(1, { choices: ['c1', 'c2'] })
    await host.invoke('session_close_question', { sqId: 1 })
    await host.invoke('session_reveal', { sqId: 1 })
    await waitScreen(page, 'revealed')
    await shows(() => page.getByTestId('bar-value').allInnerTexts(), ['100\u00a0%', '50\u00a0%', '50\u00a0%'])
    assert.match(await page.getByTestId('chart-count').innerText(), /^4 Auswahlen von 2 Personen/)
    assert.deepEqual(page.errors, [])
    await screenshot(page, 'beamer-mehrfachauswahl-de')
  } finally {
    await Promise.all(devices.map((d) => d.close()))
    await host.stop()
  }
})

test('a mirror shows the look-back at once from the state, never reports a view and leaves no subscription', async () => {
  const { host, code, port } = await liveSession('de')
  const cockpit = await bus(host)
  const dev = await device({ port, code, name: 'Ada' })
  try {
    await dev.joined()
    await host.invoke('session_open_question', { sqId: 1 })
    await dev.answer(1, { choice: 'c2' })
    await host.invoke('session_close_question', { sqId: 1 })
    const beamer = await openPage(browser, host, '/beamer', { label: 'beamer', size: 'large' })
    await waitScreen(beamer, 'open')
    // The look-back carries its question and chart as the cockpit sends it.
    const snapshotReview = {
      sq_id: 1,
      title: 'Rückblick',
      qtype: 'mc_single',
      options: QUESTIONS[0][3],
      chart: { kind: 'choices', choices: ['c1', 'c2', 'c3'], counts: [0, 1, 0], respondents: 1, correct: ['c1'], score: 0, round: 1, grouped: false },
    }
    await eventually(async () => {
      cockpit.emit('session://beamer_review', snapshotReview)
      return (await screenOf(beamer)) === 'revealed'
    })

    // The cockpit's projector preview: the beamer page in a frame of a cockpit window.
    const preview = await openPage(browser, host, '/cockpit', { label: 'cockpit', size: 'large' })
    await preview.evaluate(() => {
      const f = document.createElement('iframe')
      f.id = 'mirror'
      f.style.cssText = 'width:1280px;height:720px'
      f.src = `${location.pathname}${location.search}#/beamer?spiegel=1`
      document.body.appendChild(f)
    })
    const frame = preview.frameLocator('#mirror')
    // "At once" counts from the mirror's start, not from loading the interface into the frame.
    await frame.locator('[data-page="BeamerPage"]').waitFor({ state: 'attached' })
    await eventually(async () => (await frame.locator('[data-page="BeamerPage"]').getAttribute('data-screen')) === 'revealed', 1500)
    assert.equal(await frame.locator('[data-testid="chart-bar"][data-key="c2"]').getAttribute('data-pct'), '100')
    // Whatever the mirror sent at its start (mount, first layout, fonts) goes through the parent's
    // connection before a marker sent there afterwards; the bus sees them in that order.
    const mirrorFrame = await (await preview.$('#mirror')).contentFrame()
    await mirrorFrame.evaluate(async () => {
      await document.fonts?.ready
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))
    })
    await preview.evaluate(() => window.__zvBridgeApi.emit('e2e://marker', { n: 1 }))
    await eventually(async () => cockpit.seen('e2e://marker').length === 1)
    const viewsBefore = cockpit.seen('beamer://view').filter((v) => v.w === 1280).length
    assert.equal(viewsBefore, 0, 'the mirror never sends its own view')
    assert.ok(await preview.evaluate(() => window.__zvSpiegelAbos?.count() > 0), 'the mirror subscribed through the parent')
    await preview.evaluate(() => document.getElementById('mirror').remove())
    await eventually(() => preview.evaluate(() => window.__zvSpiegelAbos.count() === 0))
    assert.deepEqual(beamer.errors, [])
  } finally {
    await dev.close()
    cockpit.close()
    await host.stop()
  }
})

/** The beamer page as the cockpit's projector preview embeds it, in a frame of the given id. */
async function addMirror(page, id) {
  await page.evaluate((frameId) => {
    const f = document.createElement('iframe')
    f.id = frameId
    f.style.cssText = 'width:1280px;height:720px'
    f.src = `${location.pathname}${location.search}#/beamer?spiegel=1`
    document.body.appendChild(f)
  }, id)
  return page.frameLocator(`#${id}`)
}

test('a mirror without a beamer reads the session itself after 1.5 s; with one it has the code at once', async () => {
  const { host, code } = await liveSession('en')
  try {
    const preview = await openPage(browser, host, '/cockpit', { label: 'cockpit', size: 'large' })
    const frame = await addMirror(preview, 'mirror')
    // The 1.5 s are counted from the mirror's start, not from loading the interface into the frame.
    await frame.locator('[data-page="BeamerPage"]').waitFor({ state: 'attached' })
    await eventually(async () => (await frame.locator('[data-testid="join-qr"] svg').count()) === 1, 5000)
    assert.match(await frame.getByTestId('join-code').innerText(), new RegExp(code))

    // With the projector running, a new mirror takes the code with the projector's state at once,
    // before any device joined: it never waits for the session the projector shows.
    const beamer = await openPage(browser, host, '/beamer', { label: 'beamer', size: 'large' })
    await beamer.getByTestId('join-code').waitFor()
    await preview.evaluate(() => document.getElementById('mirror').remove())
    const second = await addMirror(preview, 'mirror2')
    await second.locator('[data-page="BeamerPage"]').waitFor({ state: 'attached' })
    await eventually(async () => (await second.getByTestId('join-code').count()) === 1, 1400)
    assert.match(await second.getByTestId('join-code').innerText(), new RegExp(code))
    assert.equal(await second.getByTestId('no-session').count(), 0)
  } finally {
    await host.stop()
  }
})

test('the overlay page: nothing when off, the small card, the scaled mirror, a transparent page', async () => {
  const { host, code, port } = await liveSession('de')
  const dev = await device({ port, code, name: 'Ada' })
  const cockpit = await bus(host)
  try {
    await dev.joined()
    const page = await openPage(browser, host, '/overlay', { label: 'overlay', size: 'small' })
    const root = page.locator('[data-page="OverlayPage"]')
    await root.waitFor()
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgba(0, 0, 0, 0)')
    // Sent again until the page has subscribed.
    const mode = (m) =>
      eventually(async () => {
        cockpit.emit('overlay://modus', m)
        return (await root.getAttribute('data-modus')) === m
      })
    await mode('aus')
    assert.equal(await page.getByTestId('overlay-card').count(), 0)

    await mode('klein')
    await page.getByTestId('overlay-card').waitFor()
    await eventually(async () => (await page.getByTestId('overlay-code').innerText()).includes(code))
    await eventually(async () => (await page.getByTestId('overlay-connected').innerText()) === '1 verbunden')
    await host.invoke('session_open_question', { sqId: 1, timerS: 60 })
    await eventually(async () => (await page.getByTestId('overlay-answers').innerText()) === '0 / 1 Antwort')
    await dev.answer(1, { choice: 'c1' })
    await eventually(async () => (await page.getByTestId('overlay-answers').innerText()) === '1 / 1 Antwort')
    await eventually(async () => /^noch \d+ s$/.test(await page.getByTestId('overlay-time').innerText()))
    await screenshot(page, 'overlay-klein-de')

    await mode('gross')
    const frame = page.locator('.zv-overlay__frame')
    await frame.waitFor()
    const scale = await frame.evaluate((f) => new DOMMatrix(getComputedStyle(f).transform).a)
    assert.ok(Math.abs(scale - (1280 - 32) / 1280) < 0.001, `scaled to the width: ${scale}`)
    await eventually(() => page.evaluate(() => window.__zvSpiegelAbos?.count() > 0))
    await mode('klein')
    await frame.waitFor({ state: 'detached' })
    await eventually(() => page.evaluate(() => window.__zvSpiegelAbos.count() === 0))
    // Off: the shared tick stops, the mirror's included.
    await mode('aus')
    await eventually(() => page.evaluate(() => window.__zvSpiegelTakt.running() === false))
    assert.deepEqual(page.errors, [])
  } finally {
    await dev.close()
    cockpit.close()
    await host.stop()
  }
})

// The room's way in and the relay's side by side, as the overlay's large mirror shows the wall: the
// relay's address (with its key) breaks inside its half and each QR code sits centred over its address.
test('two ways in on the wall: a long relay address stays inside its half and both QR codes sit centred', async () => {
  const relay = await startRelay()
  assert.ok(relay, 'ZV_RELAY names the relay service')
  const host = await startHost()
  const cockpit = await bus(host)
  try {
    const q = await host.invoke('question_create', { input: { qtype: 'open', title: 'Warum', body_md: 'Warum?', options_json: '{}' } })
    await host.invoke('session_prepare', { joinMode: 'anonymous', questionIds: [q], relayUrl: relay.url, saal: true, questionLang: 'de' })
    const page = await openPage(browser, host, '/overlay', { label: 'overlay', size: 'small' })
    const root = page.locator('[data-page="OverlayPage"]')
    await root.waitFor()
    await eventually(async () => {
      cockpit.emit('overlay://modus', 'gross')
      return (await root.getAttribute('data-modus')) === 'gross'
    })
    const wall = page.frameLocator('.zv-overlay__frame')
    await wall.locator('.zv-join--two').waitFor()
    await eventually(async () => (await wall.locator('.zv-join__way .zv-qr svg').count()) === 2)
    const layout = await wall.getByTestId('join').evaluate((el) => {
      const box = (e) => e.getBoundingClientRect()
      return {
        width: document.documentElement.clientWidth,
        url: [...el.querySelectorAll('.zv-join__way')].at(-1).lastElementChild.textContent,
        ways: [...el.querySelectorAll('.zv-join__way')].map((w) => {
          const way = box(w)
          const qr = box(w.querySelector('.zv-qr'))
          const url = box(w.lastElementChild)
          return { left: way.left, right: way.right, mid: (way.left + way.right) / 2, qrMid: (qr.left + qr.right) / 2, urlRight: url.right }
        }),
      }
    })
    assert.ok(layout.url.startsWith(relay.url) && layout.url.length > 60, layout.url)
    assert.equal(layout.ways.length, 2)
    for (const w of layout.ways) {
      assert.ok(w.left >= 0 && w.right <= layout.width && w.urlRight <= layout.width, `a way in leaves the wall: ${JSON.stringify(w)}`)
      assert.ok(Math.abs(w.mid - w.qrMid) < 2, `a QR code off its way's centre: ${JSON.stringify(w)}`)
    }
    // Side by side, not one under the other: the two halves share the row.
    assert.ok(layout.ways[0].right <= layout.ways[1].left, JSON.stringify(layout.ways))
    await screenshot(page, 'overlay-gross-relay-de')
    assert.deepEqual(page.errors, [])
  } finally {
    await host.invoke('session_end').catch(() => {})
    cockpit.close()
    await host.stop()
    relay.stop()
  }
})

test('what the cockpit puts on the wall: solution, curated answers, clusters, scenario, people, large QR', async () => {
  const { host, code, port } = await liveSession('de')
  const cockpit = await bus(host)
  const dev = await device({ port, code, name: 'Ada' })
  try {
    await dev.joined()
    const page = await openPage(browser, host, '/beamer', { label: 'beamer', size: 'large' })
    await host.invoke('session_open_question', { sqId: 1 })
    await dev.answer(1, { choice: 'c1' })
    await host.invoke('session_close_question', { sqId: 1 })
    await host.invoke('session_reveal', { sqId: 1 })
    await waitScreen(page, 'revealed')
    // ready: what marks this view when the screen kind stays the same as before.
    const show = async (event, payload, kind, shot, ready = null) => {
      await eventually(async () => {
        cockpit.emit(event, payload)
        return (await screenOf(page)) === kind && (!ready || (await ready.count()) > 0)
      })
      await screenshot(page, `beamer-${shot}-de`)
    }
    await eventually(async () => {
      cockpit.emit('session://beamer_solution', { show: true })
      return (await page.getByTestId('solution').count()) === 1
    })
    await screenshot(page, 'beamer-solution-de')

    await show('session://beamer_answer', { text: 'Weil **Paris** <b>die</b> Hauptstadt ist', label: 'Ada', index: 0, total: 2 }, 'curated', 'curated-text')
    const curated = page.getByTestId('curated-text')
    assert.equal(await curated.locator('strong').innerText(), 'Paris')
    assert.equal(await curated.locator('b').count(), 0, 'no raw HTML from participants')
    assert.match(await page.getByTestId('screen-curated').innerText(), /Antwort 1 von 2/i)
    await show(
      'session://beamer_answer',
      { sketch: { v: 1, w: 1000, h: 700, s: [{ c: 1, p: [100, 100, 900, 600] }] }, index: 1, total: 2 },
      'curated',
      'curated-sketch',
      page.getByTestId('sketch'),
    )
    assert.equal(await page.getByTestId('sketch').locator('polyline').getAttribute('stroke'), '#1565c0')

    // Each view is ended by the cockpit before the next one, as the screens have an order.
    cockpit.emit('session://beamer_answer', {})
    await show(
      'session://beamer_clusters',
      {
        title: 'Gruppen',
        groups: [
          { name: 'Hauptstädte', count: 3 },
          { name: 'Sonstiges', count: 1 },
        ],
        ungrouped: 2,
      },
      'clusters',
      'clusters',
    )
    assert.deepEqual(await page.getByTestId('bar-label').allInnerTexts(), ['Hauptstädte', 'Sonstiges'])
    cockpit.emit('session://beamer_clusters', {})
    await show('session://beamer_scenario', { title: 'Fall', text: 'Eine *Reise* nach Paris.' }, 'scenario', 'scenario')
    cockpit.emit('session://beamer_scenario', {})
    await show('session://beamer_people', { show: true, mode: 'all' }, 'people', 'people')
    assert.equal((await page.getByTestId('person').allInnerTexts()).length, 1, 'the one participant')
    await show('session://beamer_clear', null, 'revealed', 'cleared')
    assert.equal(await page.getByTestId('solution').count(), 0, 'clear hides the solution')

    cockpit.emit('session://beamer_qr_big', { on: true })
    await page.getByTestId('big-qr').waitFor()
    assert.match(await page.getByTestId('big-qr').innerText(), new RegExp(`Code\\s+${code}`))
    await screenshot(page, 'beamer-bigqr-de')
    assert.deepEqual(page.errors, [])
  } finally {
    await dev.close()
    cockpit.close()
    await host.stop()
  }
})
