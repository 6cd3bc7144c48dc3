// The participant page on emulated phones against the real test host: joining, answering every
// question type (the host's own validation accepts or refuses), drawing, reconnecting, deadlines
// and uploads.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import { eventPage, eventually, launchBrowser, phone, prepareSession, screenshot, sentFrames, startHost } from './support/session.mjs'

let browser
before(async () => {
  browser = await launchBrowser()
})
after(async () => {
  await browser?.close()
})

const click = (page, sel, i = 0) => page.locator(sel).nth(i).click()
const question = (page, title) => page.locator('[data-test=title]', { hasText: title }).waitFor()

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

describe('a live session on phones', () => {
  let host, session, cockpit, page
  before(async () => {
    host = await startHost()
    session = await prepareSession(host, {
      extra: [
        ['open', 'Skizze', 'Zeichnen Sie den Verlauf.', { sketch: true }],
        ['open', 'Abgabe', 'Laden Sie das Blatt hoch.', { upload: true, upload_types: ['pdf'] }],
      ],
    })
    cockpit = await eventPage(browser, host)
    page = await phone(browser, session)
  })
  after(async () => {
    await host?.stop()
  })

  it('joins anonymously and waits for the first question', async () => {
    await page.locator('[data-test=waiting]').waitFor()
    await eventually(async () => (await page.locator('[data-test=status].on').count()) === 1)
    const joins = await sentFrames(page, 'join')
    assert.equal(joins[0].resume, false)
    assert.equal(joins[0].session_code, session.code)
    assert.match(joins[0].client_id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
    await screenshot(page, 'waiting')
  })

  for (const qtype of Object.keys(ANSWER)) {
    it(`answers ${qtype} and the host accepts it`, async () => {
      const sqId = session.sqOf[qtype]
      await host.invoke('session_open_question', { sqId })
      await page.locator(`[data-test=question]`).first().waitFor()
      await eventually(async () => (await page.locator('[data-test=question]').getAttribute('data-qtype')) === qtype)
      await ANSWER[qtype](page)
      await page.locator('[data-test=send]').click()
      await page.locator('[data-test=sent]').waitFor()
      const arrived = await eventually(async () => (await cockpit.events('session://answer_in')).find((a) => a.sq_id === sqId))
      assert.equal(await page.locator('[data-test=rejected]').count(), 0)
      // The acknowledgement leaves nothing pending.
      await eventually(() => page.evaluate((code) => JSON.parse(localStorage.getItem(`zv_pending_${code}`) ?? '{}'), session.code).then((p) => !p[sqId]))
      if (qtype === 'mc_multi') {
        const sent = (await sentFrames(page, 'answer_submit')).find((a) => a.sq_id === sqId)
        assert.deepEqual(sent.payload, { choices: ['c3', 'c1'] })
      }
      assert.ok(arrived.payload !== undefined)
      await screenshot(page, `answered-${qtype}`)
    })
  }

  it('counts the answers in the cockpit snapshot', async () => {
    const states = await cockpit.events('session://state')
    assert.ok(states.length > 0)
    assert.ok(JSON.stringify(states.at(-1)).includes('"answer'), 'the snapshot lists answers')
    assert.deepEqual(page.errors, [])
  })

  it('accepts a drawing made with the mouse', async () => {
    await host.invoke('session_open_question', { sqId: session.sqOf.extra0 })
    const canvas = page.locator('[data-test=sketch-canvas]')
    await canvas.waitFor()
    const box = await canvas.boundingBox()
    await page.mouse.move(box.x + 20, box.y + 20)
    await page.mouse.down()
    for (let i = 1; i <= 10; i++) await page.mouse.move(box.x + 20 + i * 15, box.y + 20 + i * 8)
    await page.mouse.up()
    await page.locator('[data-test=send]').click()
    const arrived = await eventually(async () => (await cockpit.events('session://answer_in')).find((a) => a.sq_id === session.sqOf.extra0))
    assert.equal(arrived.payload.sketch.v, 1)
    assert.ok(arrived.payload.sketch.s[0].p.length >= 4)
  })

  it('draws nothing for a hand resting on the screen after the pen', async () => {
    await page.locator('[data-test=change]').click()
    const strokes = () => page.locator('[data-test=sketch-canvas] polyline').count()
    const before = await strokes()
    const draw = (pointerType, pointerId) =>
      page.locator('[data-test=sketch-canvas]').evaluate(
        (svg, [type, id]) => {
          const r = svg.getBoundingClientRect()
          const ev = (name, x, y) => svg.dispatchEvent(new PointerEvent(name, { pointerType: type, pointerId: id, clientX: r.left + x, clientY: r.top + y, bubbles: true, button: 0, isPrimary: true }))
          ev('pointerdown', 30, 30)
          ev('pointermove', 60, 50)
          ev('pointermove', 90, 70)
          ev('pointerup', 90, 70)
        },
        [pointerType, pointerId],
      )
    await draw('pen', 7)
    assert.equal(await strokes(), before + 1)
    await draw('touch', 8)
    assert.equal(await strokes(), before + 1)
  })

  it('reconnects with resume true after a broken connection and resends the pending answer', async () => {
    await host.invoke('session_open_question', { sqId: session.sqOf.poll })
    await eventually(async () => (await page.locator('[data-test=question]').getAttribute('data-qtype')) === 'poll')
    if (await page.locator('[data-test=change]').count()) await page.locator('[data-test=change]').click()
    await page.evaluate(() => (window.__holdAnswers = true))
    await click(page, '[data-test=choice]', 0)
    await page.locator('[data-test=send]').click()
    const held = (await sentFrames(page, 'answer_submit')).at(-1)
    await page.evaluate(() => {
      window.__holdAnswers = false
      window.__breakSocket()
    })
    await eventually(async () => (await sentFrames(page, 'join')).length >= 2)
    const joins = await sentFrames(page, 'join')
    assert.equal(joins.at(-1).resume, true)
    await eventually(async () => (await sentFrames(page, 'answer_submit')).filter((a) => a.submit_id === held.submit_id).length >= 2)
    await eventually(async () => (await cockpit.events('session://answer_in')).some((a) => a.sq_id === session.sqOf.poll && a.payload.choice === 'c1'))
  })

  it('maps the upload answers 400 and 413 of the LAN server', async () => {
    await host.invoke('session_open_question', { sqId: session.sqOf.extra1 })
    await page.locator('[data-test=upload-input]').waitFor({ state: 'attached' })
    // Not a PDF although it says so: the server refuses it with 400.
    await page.locator('[data-test=upload-input]').setInputFiles({ name: 'blatt.pdf', mimeType: 'application/pdf', buffer: Buffer.from('kein pdf') })
    await page.locator('[data-test=send]').click()
    await page.locator('[data-test=upload-error]', { hasText: 'Diese Dateiart ist hier nicht möglich.' }).waitFor()
    await page.route('**/upload/**', (route) => route.fulfill({ status: 413, body: 'Payload Too Large' }))
    await page.locator('[data-test=send]').click()
    await page.locator('[data-test=upload-error]', { hasText: 'Die Datei ist größer als 20 MB.' }).waitFor()
    await page.unroute('**/upload/**')
  })

  it('sends a selected choice when a locked deadline runs out', async (t) => {
    const bound = await host.commands()
    if (!bound.get('session_set_deadline_lock')) return t.skip('the deadline lock cannot be set through this host yet')
    await host.invoke('session_set_deadline_lock', { lock: true })
    await host.invoke('session_open_question', { sqId: session.sqOf.mc_single, timerS: 3 })
    await eventually(async () => (await page.locator('[data-test=countdown]').count()) === 1)
    if (await page.locator('[data-test=change]').count()) await page.locator('[data-test=change]').click()
    await click(page, '[data-test=choice]', 2)
    await page.locator('[data-test=time-up]').waitFor({ timeout: 10000 })
    await eventually(async () => (await cockpit.events('session://answer_in')).some((a) => a.sq_id === session.sqOf.mc_single && a.payload.choice === 'c3'))
  })
})

describe('joining', () => {
  it('takes "#r=a007" as a device-switch code and removes it from the address', async () => {
    const host = await startHost()
    try {
      const session = await prepareSession(host)
      const page = await phone(browser, session, { hash: '#r=a007' })
      await eventually(async () => (await sentFrames(page, 'join')).length > 0)
      assert.equal((await sentFrames(page, 'join'))[0].rejoin_code, 'A007')
      assert.ok(!page.url().includes('r='))
      // The host does not know the code: the page falls back and joins without it.
      await page.locator('[data-test=waiting], [data-test=join]').first().waitFor()
    } finally {
      await host.stop()
    }
  })

  it('joins with a pseudonym', async () => {
    const host = await startHost()
    try {
      const session = await prepareSession(host, { joinMode: 'pseudonym' })
      const page = await phone(browser, session)
      await page.fill('[data-test=pseudonym]', 'Fuchs')
      await page.locator('[data-test=join-button]').click()
      await page.locator('[data-test=waiting]').waitFor()
      assert.equal((await sentFrames(page, 'join')).at(-1).name, 'Fuchs')
    } finally {
      await host.stop()
    }
  })

  for (const mode of ['named', 'verified']) {
    it(`joins in ${mode} mode from the course list`, async () => {
      const host = await startHost()
      try {
        const courseId = await host.invoke('course_create', { name: 'Kurs', semester: 'WS', description: '' })
        await host.invoke('participant_add', { courseId, name: 'Ada Lovelace', importRef: '123456' })
        const { ids } = await import('../../teacher/e2e/support/seed.mjs').then((m) => m.seedAllTypes(host, 'Kursfragen'))
        const questionIds = [ids.poll]
        const join = await host.invoke('session_prepare', { courseId, joinMode: mode, questionIds, allowGuests: false })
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
