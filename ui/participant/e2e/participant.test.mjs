// The participant page on emulated phones against the real test host: joining, answering every
// question type (the host's own validation accepts or refuses), drawing, reconnecting, deadlines
// and uploads.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import { isDeepStrictEqual } from 'node:util'
import { eventually, launchBrowser, liveSession, phone, questionsOfEveryType, screenshot, sentFrames, startHost } from './support/session.mjs'

let browser
before(async () => {
  browser = await launchBrowser()
})
after(async () => {
  await browser?.close()
})

const click = (page, sel, i = 0) => page.locator(sel).nth(i).click()

/** Polls read() until it gives want, then asserts it, so that a mismatch shows both sides. */
async function settles(read, want) {
  await eventually(async () => isDeepStrictEqual(await read(), want)).catch(() => {})
  assert.deepEqual(await read(), want)
}

/** Two frames of the page: what its last events changed is drawn by then. */
const painted = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))

/** Whether a cockpit snapshot lists the question `sqId` with one answer. */
function counted(snapshot, sqId) {
  if (!snapshot || typeof snapshot !== 'object') return false
  if (snapshot.sq_id === sqId && snapshot.answers === 1) return true
  return Object.values(snapshot).some((v) => counted(v, sqId))
}

// What a participant does for each type; the title identifies the question on the phone.
const ANSWER = {
  mc_single: async (p) => click(p, '[data-test=choice]', 0),
  mc_multi: async (p) => {
    await click(p, '[data-test=choice]', 2)
    await click(p, '[data-test=choice]', 0)
  },
  open: async (p) => p.fill('[data-test=open-text]', 'Die Pause.'),
  poll: async (p) => click(p, '[data-test=choice]', 1),
  poll_multi: async (p) => click(p, '[data-test=choice]', 1),
  numeric: async (p) => p.fill('[data-test=number]', '9.81'),
  estimate: async (p) => p.fill('[data-test=number]', '3.6'),
  order: async (p) => click(p, '[data-test=order] button[aria-label]', 3),
  matching: async (p) => {
    await click(p, '[data-test=match-choice]', 0)
    await click(p, '[data-test=match-choice]', 3)
  },
  cloze: async (p) => {
    const gap = p.locator('[data-gap]').first()
    if ((await gap.evaluate((el) => el.tagName)) === 'SELECT') await gap.selectOption({ index: 1 })
    else await gap.fill('Rom')
  },
  scale: async (p) => click(p, '[data-test=scale-step]', 3),
  wordcloud: async (p) => p.locator('[data-test=word]').first().fill('spannend'),
  hotspot: async (p) => p.locator('[data-test=hotspot-image]').click({ position: { x: 5, y: 5 } }),
  ranking: async (p) => click(p, '[data-test=order] button[aria-label]', 1),
  budget: async (p) => {
    const inputs = p.locator('[data-test=budget-input]')
    await inputs.nth(0).fill('60')
    await inputs.nth(0).blur()
    await inputs.nth(1).fill('40')
    await inputs.nth(1).blur()
  },
  ideas: async (p) => p.locator('[data-test=word]').first().fill('Eine Umfrage im Haus'),
  grid: async (p) => {
    const field = p.locator('[data-test=grid-field]')
    await field.click({ position: { x: 20, y: 20 } })
    await field.click({ position: { x: 100, y: 60 } })
  },
  formula: async (p) => p.fill('[data-test=formula-input]', '2x'),
  info: async () => {},
}

// The host opens one question at a time and closing is not a command of every build, so each
// check runs its own session; their hosts take any free port, so three run at once.
describe('every question type on a phone', { concurrency: 3 }, () => {
  for (const qtype of Object.keys(ANSWER)) {
    it(`answers ${qtype} and the host accepts it`, async () => {
      const live = await liveSession(browser, (image) => questionsOfEveryType(image).filter(([t]) => t === qtype))
      try {
        const page = await phone(browser, live.session)
        await eventually(
          async () =>
            (await page
              .locator('[data-test=question]')
              .getAttribute('data-qtype')
              .catch(() => null)) === qtype,
        )
        const joins = await sentFrames(page, 'join')
        assert.equal(joins[0].resume, false)
        assert.match(joins[0].client_id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
        await ANSWER[qtype](page)
        await page.locator('[data-test=send]').click()
        await page.locator('[data-test=sent]').waitFor()
        const arrived = await eventually(async () => (await live.cockpit.events('session://answer_in')).find((a) => a.sq_id === 1))
        // The acknowledgement leaves nothing pending, and nothing was refused.
        await eventually(() => page.evaluate((code) => JSON.parse(localStorage.getItem(`zv_pending_${code}`) ?? '{}'), live.session.code).then((p) => !p[1]))
        assert.equal(await page.locator('[data-test=rejected]').count(), 0)
        const sent = (await sentFrames(page, 'answer_submit')).at(-1)
        assert.deepEqual(arrived.payload, sent.payload)
        if (qtype === 'mc_multi') assert.deepEqual(sent.payload, { choices: ['c3', 'c1'] })
        // The cockpit's snapshot counts the answer.
        await eventually(async () => counted((await live.cockpit.events('session://state')).at(-1), 1))
        assert.deepEqual(page.errors, [])
        await screenshot(page, `answered-${qtype}`)
      } finally {
        await live.stop()
      }
    })
  }
})

// What the phone shows after the host reveals each type: the chart comes from the host's own builders.
const REVEALED = {
  mc_single: ['choices', /1 Antwort[\s\S]*Paris[\s\S]*Richtig[\s\S]*100\u00a0%/],
  mc_multi: ['choices', /2 [\s\S]*von 1/],
  open: ['open', /Die Pause\./],
  poll: ['choices', /1 Antwort[\s\S]*Blau[\s\S]*100\u00a0%/],
  poll_multi: ['choices', /1 Antwort[\s\S]*Schwimmen/],
  numeric: ['numeric', /9,81 m\/s²[\s\S]*Mittelwert: 9,81/],
  estimate: ['estimate', /3,7 Mio\.[\s\S]*Mittelwert: 3,6/],
  order: ['order', /von 1 vollständig richtig[\s\S]*Platz/],
  matching: ['matching', /vollständig richtig[\s\S]*Paris → Frankreich/],
  cloze: ['cloze', /von 1 vollständig richtig[\s\S]*Rom/],
  scale: ['scale', /Mittelwert 4 · Median 4/],
  wordcloud: ['wordcloud', /1 Antwort[\s\S]*spannend/],
  hotspot: ['hotspot', /von 1 im Zielbereich/],
  ranking: ['ranking', /Mittlerer Rang/],
  budget: ['budget', /Mittelwert 60 \(60\u00a0%\)/],
  ideas: ['ideas', /1 Idee[\s\S]*Eine Umfrage im Haus/],
  grid: ['grid', /Die Punkte aller Antworten im Feld/],
  formula: ['formula', /gleichwertig[\s\S]*1 von 1 gleichwertig/],
  info: ['info', /1 von \d+ ha(t|ben) „Verstanden“ gedrückt/],
}

describe("reveal views from the host's charts", { concurrency: 3 }, () => {
  for (const qtype of Object.keys(REVEALED)) {
    it(`shows the revealed ${qtype} next to the own answer`, async () => {
      const live = await liveSession(browser, (image) => questionsOfEveryType(image).filter(([t]) => t === qtype))
      try {
        const page = await phone(browser, live.session)
        await page.locator('[data-test=question]').waitFor()
        await ANSWER[qtype](page)
        await page.locator('[data-test=send]').click()
        await page.locator('[data-test=sent]').waitFor()
        await eventually(() => page.evaluate((code) => JSON.parse(localStorage.getItem(`zv_pending_${code}`) ?? '{}'), live.session.code).then((p) => !p[1]))
        await live.host.invoke('session_close_question', { sqId: 1 })
        await live.host.invoke('session_reveal', { sqId: 1 })
        const [kind, shown] = REVEALED[qtype]
        const view = page.locator(`[data-test=reveal][data-kind=${kind}]`)
        await view.waitFor()
        await eventually(async () => shown.test(await view.innerText()))
        assert.deepEqual(page.errors, [])
        await screenshot(page, `revealed-${qtype}`)
      } finally {
        await live.stop()
      }
    })
  }
})

// A German phone types a decimal comma; the closed question shows the own number the same way,
// while the host (run under LANG=de_DE.UTF-8 by CTest) receives the plain number.
describe('numbers on a German phone', { concurrency: 2 }, () => {
  for (const [qtype, typed, value, line] of [
    ['numeric', '9,81', 9.81, /^9,81\b/],
    ['estimate', '1,25', 1.25, /^1,25\b/],
  ]) {
    it(`reads ${typed} for ${qtype} and shows it once the question is closed`, async () => {
      const live = await liveSession(browser, (image) => questionsOfEveryType(image).filter(([t]) => t === qtype))
      try {
        const page = await phone(browser, live.session)
        await page.locator('[data-test=question]').waitFor()
        await page.fill('[data-test=number]', typed)
        await page.locator('[data-test=send]').click()
        await page.locator('[data-test=sent]').waitFor()
        const arrived = await eventually(async () => (await live.cockpit.events('session://answer_in')).find((a) => a.sq_id === 1))
        assert.deepEqual(arrived.payload, { value })
        await live.host.invoke('session_close_question', { sqId: 1 })
        const own = page.locator('[data-test=own-line]')
        await own.waitFor()
        await eventually(async () => line.test(await own.innerText()))
        assert.match(await own.innerText(), line)
        assert.deepEqual(page.errors, [])
        await screenshot(page, `closed-${qtype}-german`)
      } finally {
        await live.stop()
      }
    })
  }
})

describe('drawing and attachments', () => {
  let live, page
  before(async () => {
    live = await liveSession(browser, [['open', 'Skizze', 'Zeichnen Sie den Verlauf.', { sketch: true, upload: true, upload_types: ['pdf'] }]])
    page = await phone(browser, live.session)
    await page.locator('[data-test=sketch-canvas]').waitFor()
  })
  after(async () => {
    await live?.stop()
  })

  it('accepts a drawing made with the mouse', async () => {
    const canvas = page.locator('[data-test=sketch-canvas]')
    const box = await canvas.boundingBox()
    await page.mouse.move(box.x + 20, box.y + 20)
    await page.mouse.down()
    for (let i = 1; i <= 10; i++) await page.mouse.move(box.x + 20 + i * 15, box.y + 20 + i * 8)
    await page.mouse.up()
    await page.locator('[data-test=send]').click()
    const arrived = await eventually(async () => (await live.cockpit.events('session://answer_in')).find((a) => a.sq_id === 1))
    assert.equal(arrived.payload.sketch.v, 1)
    assert.ok(arrived.payload.sketch.s[0].p.length >= 4)
  })

  it('draws nothing for a hand resting on the screen after the pen', async () => {
    await page.locator('[data-test=change]').click()
    // The answer is open for change again once its send button is back.
    await page.locator('[data-test=send]').waitFor()
    const strokes = () => page.locator('[data-test=sketch-canvas] polyline').count()
    const before = await strokes()
    const draw = (pointerType, pointerId) =>
      page.locator('[data-test=sketch-canvas]').evaluate(
        (svg, [type, id]) => {
          const r = svg.getBoundingClientRect()
          const ev = (name, x, y) =>
            svg.dispatchEvent(
              new PointerEvent(name, { pointerType: type, pointerId: id, clientX: r.left + x, clientY: r.top + y, bubbles: true, button: 0, isPrimary: true }),
            )
          ev('pointerdown', 30, 30)
          ev('pointermove', 60, 50)
          ev('pointermove', 90, 70)
          ev('pointerup', 90, 70)
        },
        [pointerType, pointerId],
      )
    await draw('pen', 7)
    await settles(strokes, before + 1)
    await draw('touch', 8)
    await painted(page)
    assert.equal(await strokes(), before + 1)
  })

  it('maps the upload answers 400 and 413 of the LAN server', async () => {
    // Not a PDF although it says so: the server refuses it with 400.
    await page.locator('[data-test=upload-input]').setInputFiles({ name: 'blatt.pdf', mimeType: 'application/pdf', buffer: Buffer.from('kein pdf') })
    await page.locator('[data-test=send]').click()
    await page.locator('[data-test=upload-error]', { hasText: 'Diese Dateiart ist hier nicht möglich.' }).waitFor()
    // A body over the server's limit is answered with 413; the route stands in for 50 MB.
    await page.route('**/upload/**', (route) => route.fulfill({ status: 413, body: 'Payload Too Large' }))
    await page.locator('[data-test=send]').click()
    await page.locator('[data-test=upload-error]', { hasText: 'Die Datei ist größer als 20 MB.' }).waitFor()
    await page.unroute('**/upload/**')
  })
})

describe('connection', () => {
  it('reconnects with resume true after a broken connection and resends the pending answer', async () => {
    const live = await liveSession(browser, [
      [
        'poll',
        'Farbe',
        'Welche Farbe?',
        {
          choices: [
            { id: 'c1', text_md: 'Rot' },
            { id: 'c2', text_md: 'Blau' },
          ],
        },
      ],
    ])
    try {
      const page = await phone(browser, live.session)
      await page.locator('[data-test=choice]').first().waitFor()
      await page.evaluate(() => (window.__holdAnswers = true))
      await page.locator('[data-test=choice]').first().click()
      await page.locator('[data-test=send]').click()
      // The page may prepare the answer before it hands the frame to the socket.
      const held = await eventually(async () => (await sentFrames(page, 'answer_submit')).at(-1))
      await page.evaluate(() => {
        window.__holdAnswers = false
        window.__breakSocket()
      })
      await eventually(async () => (await sentFrames(page, 'join')).length >= 2)
      assert.equal((await sentFrames(page, 'join')).at(-1).resume, true)
      await eventually(async () => (await sentFrames(page, 'answer_submit')).filter((a) => a.submit_id === held.submit_id).length >= 2)
      const arrived = await eventually(async () => (await live.cockpit.events('session://answer_in')).find((a) => a.sq_id === 1))
      assert.deepEqual(arrived.payload, { choice: 'c1' })
    } finally {
      await live.stop()
    }
  })

  it('shows the pause of the lesson over the open question, also after a broken connection', async () => {
    const live = await liveSession(browser, [
      [
        'poll',
        'Farbe',
        'Welche Farbe?',
        {
          choices: [
            { id: 'c1', text_md: 'Rot' },
            { id: 'c2', text_md: 'Blau' },
          ],
        },
      ],
    ])
    try {
      const page = await phone(browser, live.session)
      const banner = page.locator('[data-test=pause-banner]')
      await page.locator('[data-test=choice]').first().waitFor()
      await live.host.invoke('session_pause', { paused: true, talk: false })
      await banner.waitFor()
      assert.match(await banner.innerText(), /^Pause\s+Die Lehrperson hat die Stunde angehalten/)
      await page.evaluate(() => window.__breakSocket())
      await eventually(async () => (await sentFrames(page, 'join')).length >= 2)
      await page.locator('[data-test=choice]').first().waitFor()
      await banner.waitFor()
      await live.host.invoke('session_pause', { paused: false, talk: false })
      await banner.waitFor({ state: 'detached' })
      assert.deepEqual(page.errors, [])
    } finally {
      await live.stop()
    }
  })

  it('sends a selected choice when a locked deadline runs out', async (t) => {
    const live = await liveSession(
      browser,
      [
        [
          'poll',
          'Schnell',
          'Jetzt!',
          {
            choices: [
              { id: 'c1', text_md: 'A' },
              { id: 'c2', text_md: 'B' },
            ],
          },
        ],
      ],
      { open: false },
    )
    try {
      const bound = await live.host.commands()
      if (!bound.get('session_set_deadline_lock')) return t.skip('the deadline lock cannot be set through this build yet')
      await live.host.invoke('session_set_deadline_lock', { lock: true })
      // The phone is in before the question opens, so a slow page load cannot eat the short deadline.
      const page = await phone(browser, live.session)
      await page.locator('[data-test=waiting]').waitFor()
      await live.host.invoke('session_open_question', { sqId: 1, timerS: 4 })
      await page.locator('[data-test=countdown]').waitFor()
      await page.locator('[data-test=choice]').nth(1).click()
      await page.locator('[data-test=time-up]').waitFor({ timeout: 10000 })
      const arrived = await eventually(async () => (await live.cockpit.events('session://answer_in')).find((a) => a.sq_id === 1))
      assert.deepEqual(arrived.payload, { choice: 'c2' })
    } finally {
      await live.stop()
    }
  })
})

describe('joining', () => {
  const poll = [
    [
      'poll',
      'Farbe',
      'Welche Farbe?',
      {
        choices: [
          { id: 'c1', text_md: 'Rot' },
          { id: 'c2', text_md: 'Blau' },
        ],
      },
    ],
  ]

  it('takes "#r=a007" as a device-switch code and removes it from the address', async () => {
    const live = await liveSession(browser, poll, { open: false })
    try {
      const page = await phone(browser, live.session, { hash: '#r=a007' })
      await eventually(async () => (await sentFrames(page, 'join')).length > 0)
      assert.equal((await sentFrames(page, 'join'))[0].rejoin_code, 'A007')
      assert.ok(!page.url().includes('r='))
      // The host does not know the code: the join form says so, and its button joins without it.
      assert.equal(await page.locator('[data-test=join-error]').textContent(), 'Diese Kennung gibt es in dieser Session nicht.')
      await page.locator('[data-test=join-button]').click()
      await page.locator('[data-test=waiting]').waitFor()
      const joins = await sentFrames(page, 'join')
      assert.equal(joins.length, 2)
      assert.equal(joins[1].rejoin_code, null)
      assert.deepEqual(page.errors, [])
    } finally {
      await live.stop()
    }
  })

  it('joins with a pseudonym', async () => {
    const live = await liveSession(browser, poll, { joinMode: 'pseudonym', open: false })
    try {
      const page = await phone(browser, live.session)
      await page.fill('[data-test=pseudonym]', 'Fuchs')
      await page.locator('[data-test=join-button]').click()
      await page.locator('[data-test=waiting]').waitFor()
      assert.equal((await sentFrames(page, 'join')).at(-1).name, 'Fuchs')
    } finally {
      await live.stop()
    }
  })

  it('joins anonymously without a form', async () => {
    const live = await liveSession(browser, poll, { open: false })
    try {
      const page = await phone(browser, live.session)
      await page.locator('[data-test=waiting]').waitFor()
      assert.equal((await sentFrames(page, 'join'))[0].name, null)
      await screenshot(page, 'waiting')
    } finally {
      await live.stop()
    }
  })

  for (const mode of ['named', 'verified']) {
    it(`joins in ${mode} mode from the course list`, async () => {
      const host = await startHost()
      try {
        const courseId = await host.invoke('course_create', { name: 'Kurs', semester: 'WS', description: '' })
        await host.invoke('participant_add', { courseId, name: 'Ada Lovelace', importRef: '123456' })
        const questionId = await host.invoke('question_create', {
          input: { qtype: 'poll', title: 'Farbe', body_md: '', options_json: JSON.stringify(poll[0][3]) },
        })
        const join = await host.invoke('session_prepare', { courseId, joinMode: mode, questionIds: [questionId], allowGuests: false })
        const page = await phone(browser, { code: join.code, port: join.port })
        if (mode === 'named') {
          await page.locator('[data-test=name-choice]', { hasText: 'Ada Lovelace' }).click()
        } else {
          await page.fill('[data-test=family]', 'Lovelace')
          await page.fill('[data-test=matrikel]', '123456')
          await page.locator('[data-test=join-button]').click()
        }
        await page.locator('[data-test=waiting]').waitFor()
        await screenshot(page, `joined-${mode}`)
      } finally {
        await host.stop()
      }
    })
  }
})
