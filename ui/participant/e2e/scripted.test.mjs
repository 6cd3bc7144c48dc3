// The participant page against a scripted host: groups, the questions wall, pace, files, the
// "your turn" notice, the podium, and the review of a peer-instruction pair with its saved file.
import assert from 'node:assert/strict'
import { readFile } from 'node:fs/promises'
import { isDeepStrictEqual } from 'node:util'
import { after, before, describe, it } from 'node:test'
import { eventually, launchBrowser, screenshot } from './support/session.mjs'
import { CODE, scriptedPhone } from './support/scripted.mjs'

let browser
before(async () => {
  browser = await launchBrowser()
})
after(async () => {
  await browser?.close()
})

const text = (page, sel) => page.locator(sel).innerText()

/** Polls read() until it gives want, then asserts it, so that a mismatch shows both sides. */
async function settles(read, want) {
  await eventually(async () => isDeepStrictEqual(await read(), want)).catch(() => {})
  assert.deepEqual(await read(), want)
}

/** Resolves once the page has handled every message sent before: it answers a ping in order. */
async function handled(host) {
  const pongs = host.frames('pong').length
  host.send('ping')
  await eventually(() => host.frames('pong').length > pongs)
}
const question = (sq, extra = {}) => ({
  sq_id: sq,
  qtype: 'mc_single',
  title: 'Hauptstadt',
  body_md: 'Welche Stadt? ![Karte](media/karte.png)',
  round: 1,
  options: {
    choices: [
      { id: 'a', text_md: 'Rom' },
      { id: 'b', text_md: 'Mailand' },
    ],
  },
  deadline_ms: null,
  server_now_ms: Date.now(),
  lang: 'de',
  ...extra,
})

describe('groups', () => {
  it('creates and joins free groups, shows the letter and a banner over a question', async () => {
    const { page, host, context } = await scriptedPhone(browser, {
      state: { free_groups: { open: true, groups: [{ letter: 'A', members: ['Teilnehmer 1', 'Teilnehmer 2'] }] } },
    })
    try {
      await page.locator('[data-test=fg-create]').waitFor()
      assert.match(await text(page, '[data-test=fg-join]'), /A\s*· 2 Mitglieder/)
      await page.locator('[data-test=fg-join]').click()
      await eventually(() => host.frames('group_join').length === 1)
      assert.deepEqual(host.frames('group_join'), [{ letter: 'A' }])
      host.send('free_groups', { open: true, groups: [{ letter: 'A', members: ['Teilnehmer 1', 'Teilnehmer 2', 'Teilnehmer 3'] }], mine: 'A' })
      assert.equal(await text(page, '[data-test=fg-letter]'), 'A')
      assert.equal(await text(page, '[data-test=head-group]'), 'A')
      await page.locator('[data-test=fg-leave]').click()
      await eventually(() => host.frames('group_leave').length === 1)
      host.send('question_open', question(1))
      await page.locator('[data-test=fg-banner]').waitFor()
      assert.match(await text(page, '[data-test=fg-banner]'), /Ihre Gruppe: A/)
      host.send('free_groups', { open: false, groups: [] })
      await page.locator('[data-test=fg-banner]').waitFor({ state: 'detached' })
      // A planned group: its name, the round and the other members without the own label.
      host.send('group_info', { group_name: 'Gruppe 2', round: 1, rounds_total: 2, members: ['Teilnehmer 3', 'Teilnehmer 5'] })
      const banner = await text(page, '[data-test=group-banner]')
      assert.match(banner, /Gruppe 2 · Gruppenrunde 1 von 2/)
      assert.match(banner, /Teilnehmer 5/)
      assert.doesNotMatch(banner, /Teilnehmer 3/)
      assert.deepEqual(page.errors, [])
    } finally {
      await context.close()
    }
  })
})

describe('the phone header of a grouped phone', () => {
  // A first and last name beside the group badge and the header's buttons, on a narrow phone.
  for (const [label, group] of [
    ['Sophie Krüger-Hoffmann', 'Gruppe 4'],
    ['Maximilian Oberländer', 'Messmethoden'],
    ['Teilnehmer 3', 'B'],
  ]) {
    it(`shows all of "${label}" beside "${group}" at 360 px`, async () => {
      const { page, context } = await scriptedPhone(browser, {
        state: {
          label,
          my_code: 'K7Q2',
          free_groups: { open: true, groups: [{ letter: group, members: [label] }], mine: group },
          qa: { enabled: true, all_allowed: true, items: [], own: [], voted: [] },
        },
      })
      try {
        await page.setViewportSize({ width: 360, height: 740 })
        await page.locator('[data-test=head-group]').waitFor()
        const brand = await page
          .locator('[data-test=label]')
          .evaluate((el) => ({ text: el.innerText, w: el.scrollWidth - el.clientWidth, h: el.scrollHeight - el.clientHeight }))
        assert.equal(brand.text.replace(/\s+/g, ' '), label)
        assert.ok(brand.w <= 1 && brand.h <= 1, JSON.stringify(brand))
        const row = await page.locator('header.zv-head').evaluate((el) => el.scrollWidth - el.clientWidth)
        assert.ok(row <= 1, `the header runs ${row} px past the screen`)
        await screenshot(page, `scripted-head-${group}`)
      } finally {
        await context.close()
      }
    })
  }
})

describe('the questions wall', () => {
  const wall = { enabled: true, all_allowed: true, attach_allowed: true, items: [], own: [], voted: [] }
  let page, host, context
  before(async () => {
    ;({ page, host, context } = await scriptedPhone(browser, {
      state: { qa: wall, free_groups: { open: true, groups: [{ letter: 'B', members: ['Teilnehmer 3'] }], mine: 'B' } },
    }))
    await page.locator('[data-test=qa-button]').click()
    await page.locator('[data-test=qa-text]').waitFor()
  })
  after(async () => {
    await context?.close()
  })
  const fill = (value) =>
    page.locator('[data-test=qa-text]').evaluate((el, v) => {
      el.value = v
      el.dispatchEvent(new Event('input', { bubbles: true }))
    }, value)

  it('keeps the phone header on one line at 390 px beside the wall button', async () => {
    await page.setViewportSize({ width: 390, height: 844 })
    const brand = await page
      .locator('[data-test=label]')
      .evaluate((el) => ({ h: el.getBoundingClientRect().height, line: parseFloat(getComputedStyle(el).fontSize) * 1.6, text: el.innerText }))
    assert.ok(brand.h <= brand.line, JSON.stringify(brand))
    const tops = await page
      .locator('header.zv-head > *')
      .evaluateAll((els) => els.map((e) => Math.round(e.getBoundingClientRect().top + e.getBoundingClientRect().height / 2)))
    assert.ok(Math.max(...tops) - Math.min(...tops) <= 2, JSON.stringify(tops))
  })

  it('counts code points with white-space runs collapsed and blocks a text over 280', async () => {
    for (const [value, shown] of [
      ['  Warum   ist\n\n das so?  ', '17/280'],
      ['😀'.repeat(280), '280/280'],
      [`${'x'.repeat(140)}    ${'y'.repeat(140)}`, '281/280'],
    ]) {
      await fill(value)
      assert.equal(await text(page, '[data-test=qa-count]'), shown)
    }
    assert.equal(await page.locator('[data-test=qa-send]').isDisabled(), true)
    await fill('😀'.repeat(280))
    assert.equal(await page.locator('[data-test=qa-send]').isDisabled(), false)
  })

  it('falls back to the reach "teacher" when the group ends, and shows pending until approval', async () => {
    await page.locator('[data-test=qa-reach-group]').click()
    host.send('free_groups', { open: false, groups: [] })
    await page.locator('[data-test=qa-reach-group]').waitFor({ state: 'detached' })
    assert.equal(await page.locator('[data-test=qa-reach-teacher]').getAttribute('aria-checked'), 'true')
    await fill('Wann ist Pause?')
    await page.locator('[data-test=qa-send]').click()
    await eventually(() => host.frames('qa_ask').length === 1)
    assert.deepEqual(host.frames('qa_ask')[0], { text: 'Wann ist Pause?', reach: 'teacher' })
    host.send('qa_reply', { ok: true, id: 5, pending: true })
    host.send('qa_mine', { own: [{ id: 5, status: 'pending' }] })
    await eventually(async () => (await text(page, '[data-test=qa-reply]')).includes('nach der Freigabe'))
    assert.equal(await page.locator('[data-test=qa-text]').inputValue(), '')
    host.send('qa_mine', { own: [{ id: 5, status: 'approved' }] })
    await eventually(async () => (await text(page, '[data-test=qa-reply]')) === 'Frage gesendet.')
  })

  it('uploads again after a "qa_file_" refusal and reuses the upload after another refusal', async () => {
    await page.locator('[data-test=qa-file]').setInputFiles({ name: 'tafel.png', mimeType: 'image/png', buffer: Buffer.alloc(2048, 1) })
    await fill('Siehe Bild')
    const before = host.uploads
    for (const [reason, uploads] of [
      ['qa_too_fast', 1],
      ['qa_file_failed', 1],
      [null, 2],
    ]) {
      const asks = host.frames('qa_ask').length
      await page.locator('[data-test=qa-send]').click()
      await eventually(() => host.frames('qa_ask').length === asks + 1)
      assert.equal(host.uploads - before, uploads)
      assert.equal(host.frames('qa_ask').at(-1).file.path, `upload/${host.uploads}.png`)
      if (reason) {
        host.send('qa_reply', { ok: false, pending: false, reason })
        await eventually(async () => (await page.locator('[data-test=qa-send]').isDisabled()) === false)
      }
    }
    host.send('qa_reply', { ok: true, id: 6, pending: false })
    await eventually(async () => (await text(page, '[data-test=qa-reply]')) === 'Frage gesendet.')
  })

  it('allows sending again when no reply came within 6 s', async () => {
    await fill('Noch eine Frage')
    await page.locator('[data-test=qa-send]').click()
    assert.equal(await page.locator('[data-test=qa-send]').isDisabled(), true)
    await page.locator('[data-test=qa-noreply]').waitFor({ timeout: 8000 })
    assert.equal(await page.locator('[data-test=qa-send]').isDisabled(), false)
  })

  it('lists items with votes that flip at once and are closed for own items', async () => {
    host.send('qa', {
      enabled: true,
      all_allowed: true,
      attach_allowed: true,
      items: [
        { id: 5, label: 'Teilnehmer 3', reach: 'all', text: 'Wann ist Pause?', answered: false, votes: 0, down: 0 },
        { id: 7, label: 'Teilnehmer 4', reach: 'all', text: 'Gibt es Folien?', answered: false, votes: 2, down: 0 },
      ],
    })
    await eventually(async () => (await page.locator('[data-test=qa-item]').count()) === 2)
    assert.equal(await page.locator('[data-test=qa-vote]').nth(0).isDisabled(), true)
    await page.locator('[data-test=qa-vote]').nth(1).click()
    assert.equal(await page.locator('[data-test=qa-vote]').nth(1).getAttribute('aria-pressed'), 'true')
    await page.locator('[data-test=qa-down]').nth(1).click()
    assert.equal(await page.locator('[data-test=qa-vote]').nth(1).getAttribute('aria-pressed'), 'false')
    // The votes reach the scripted host through the browser's socket, after the page flipped them.
    await settles(() => host.frames('qa_vote'), [{ id: 7, up: true }])
    await settles(() => host.frames('qa_down'), [{ id: 7, down: true }])
    assert.deepEqual(page.errors, [])
    await screenshot(page, 'scripted-wall')
  })

  it('names the asker only where the host names one', async () => {
    host.send('qa', {
      enabled: true,
      all_allowed: true,
      attach_allowed: true,
      items: [
        { id: 8, reach: 'teacher', text: 'Warum ist g am Äquator kleiner?', answered: false },
        { id: 9, label: 'Teilnehmer 4', reach: 'group', group: 'Gruppe 2', text: 'Wer misst?', answered: false, votes: 0 },
        { id: 10, label: 'Teilnehmer 5', reach: 'all', text: 'Gibt es Folien?', answered: false, votes: 1 },
      ],
    })
    host.send('qa_mine', { own: [{ id: 8, status: 'approved' }] })
    await eventually(async () => (await page.locator('[data-test=qa-item]').count()) === 3)
    const lines = await page
      .locator('[data-test=qa-item]')
      .evaluateAll((els) => els.map((el) => el.querySelector('[data-test=qa-item-by]')?.textContent ?? null))
    assert.deepEqual(lines, [null, 'Teilnehmer 4 · Gruppe 2: ', 'Teilnehmer 5: '])
    assert.match(await text(page, '[data-test=qa-item] >> nth=0'), /^Warum ist g am Äquator kleiner\?/)
  })
})

describe('a closed question on a device that comes back', () => {
  const chart = { kind: 'choices', choices: ['a', 'b'], counts: [6, 2], respondents: 8, correct: ['a'], grouped: false }
  // What the host sends a device after a resume: the standing question closed, its reveal alone.
  const CASES = [
    ['answered and revealed', { mine: { 1: { choice: 'a' } } }, { answered: [1], reveal: { sq_id: 1, chart } }, { reveal: true, wait: false, own: true }],
    ['not answered, revealed', {}, { reveal: { sq_id: 1, chart } }, { reveal: true, wait: false, own: false }],
    ['answered, waiting for the reveal', { mine: { 1: { choice: 'b' } } }, { answered: [1] }, { reveal: false, wait: true, own: true }],
    ['not answered, waiting for the reveal', {}, {}, { reveal: false, wait: true, own: false }],
  ]
  for (const [name, stored, state, want] of CASES) {
    it(`shows the state of the question: ${name}`, async () => {
      const { page, context } = await scriptedPhone(browser, { stored, state: { active: question(1, { closed: true }), ...state } })
      try {
        await page.locator('[data-test=question]').waitFor()
        await settles(
          async () => ({
            reveal: (await page.locator('[data-test=reveal][data-kind=choices]').count()) === 1,
            wait: (await page.locator('[data-test=closed-wait]').count()) === 1,
            own: (await text(page, '[data-test=question]')).includes('Ihre Antwort'),
          }),
          want,
        )
        if (want.reveal) assert.match(await text(page, '[data-test=reveal]'), /8 Antworten[\s\S]*Rom[\s\S]*75\s?%/)
        assert.deepEqual(page.errors, [])
      } finally {
        await context.close()
      }
    })
  }
})

describe('a question on a 390 px phone', () => {
  it('breaks a long word of the title inside the card and shows the question before the pace card and the code notice', async () => {
    const { page, host, context } = await scriptedPhone(browser, { state: { tempo: { enabled: true, mine: '' }, my_code: 'K7Q2' } })
    try {
      await page.setViewportSize({ width: 390, height: 844 })
      host.send('question_open', question(1, { title: 'Fallbeschleunigungsmessgerätekalibrierung', body_md: 'Wie groß ist sie?' }))
      await page.locator('[data-test=question]').waitFor()
      const box = await page.evaluate(() => {
        const rect = (sel) => document.querySelector(sel)?.getBoundingClientRect() ?? null
        const title = rect('[data-test=title]')
        const card = rect('[data-test=question]')
        return { titleRight: title.right, cardRight: card.right, scrollWidth: document.documentElement.scrollWidth, width: window.innerWidth }
      })
      assert.ok(box.titleRight <= box.cardRight + 0.5, JSON.stringify(box))
      assert.ok(box.scrollWidth <= box.width, JSON.stringify(box))
      // The question stands above the pace card and the device code's notice.
      const tops = await page.evaluate(() =>
        Object.fromEntries(['question', 'tempo', 'code-hint'].map((t) => [t, document.querySelector(`[data-test=${t}]`)?.getBoundingClientRect().top ?? null])),
      )
      assert.ok(tops.tempo !== null, JSON.stringify(tops))
      assert.ok(tops.question < tops.tempo, JSON.stringify(tops))
      if (tops['code-hint'] !== null) assert.ok(tops.question < tops['code-hint'], JSON.stringify(tops))
      assert.deepEqual(page.errors, [])
      await screenshot(page, 'scripted-long-title')
    } finally {
      await context.close()
    }
  })
})

describe("the wall's hint tells who sees the author", () => {
  // Classmates see the author's label beside a question for everyone: a name, a pseudonym or a number.
  const CASES = [
    ['named', 'de-DE', 'Sophie Krüger', 'Alle sehen die Frage mit Ihrem Namen.'],
    ['verified', 'de-DE', 'Sophie Krüger', 'Alle sehen die Frage mit Ihrem Namen.'],
    ['pseudonym', 'de-DE', 'Blauwal', 'Alle sehen die Frage mit Ihrem Pseudonym.'],
    ['anonymous', 'de-DE', '', 'Alle sehen die Frage mit Ihrer Teilnehmernummer statt eines Namens.'],
    ['named', 'en-US', 'Sophie Krüger', 'Everyone sees the question with your name.'],
    ['anonymous', 'en-US', '', 'Everyone sees the question with your participant number instead of a name.'],
  ]
  for (const [mode, locale, name, hint] of CASES) {
    it(`for reach "all" with ${mode} join (${locale})`, async () => {
      const wall = { enabled: true, all_allowed: true, attach_allowed: false, items: [], own: [], voted: [] }
      const { page, context } = await scriptedPhone(browser, {
        mode,
        stored: name ? { name } : {},
        locale,
        state: { label: name || 'Teilnehmer 3', lang: locale.slice(0, 2), qa: wall },
      })
      try {
        await page.locator('[data-test=qa-button]').click()
        await page.locator('[data-test=qa-reach-all]').click()
        assert.equal(await text(page, '[data-test=qa-panel] p.muted >> nth=0'), hint)
        assert.deepEqual(page.errors, [])
      } finally {
        await context.close()
      }
    })
  }
})

describe('pace, files, the notice and the podium', () => {
  let page, host, context
  before(async () => {
    ;({ page, host, context } = await scriptedPhone(browser, {
      state: {
        tempo: { enabled: true, mine: '' },
        files: [{ id: 1, text: 'Die **Folien**', files: [{ path: 'datei/folien.pdf', name: 'folien.pdf', mime: 'application/pdf', size: 4096 }] }],
      },
    }))
  })
  after(async () => {
    await context?.close()
  })

  it('opens the files dialog only for a higher message number, and downloads a file', async () => {
    await page.getByRole('dialog', { name: 'Dateien' }).waitFor()
    const download = page.waitForEvent('download')
    await page.locator('[data-test=files-download]').click()
    assert.equal((await download).suggestedFilename(), 'folien.pdf')
    await page.getByRole('dialog', { name: 'Dateien' }).getByRole('button', { name: 'Schließen' }).click()
    host.send('files', { id: 1, text: 'nochmal', files: [] })
    host.send('files', { id: 0, text: 'älter', files: [] })
    // Both messages are in (the older one adds to the list); a dialog would open at once.
    await settles(() => text(page, '[data-test=files-button]'), '📎 2')
    await new Promise((r) => setTimeout(r, 300))
    assert.equal(await page.getByRole('dialog', { name: 'Dateien' }).count(), 0)
    assert.equal(await text(page, '[data-test=files-button]'), '📎 2')
    host.send('files', { id: 2, text: 'Neu', files: [] })
    await page.getByRole('dialog', { name: 'Dateien' }).waitFor()
    assert.equal(await page.locator('[data-test=files-message]').count(), 3)
    await page.keyboard.press('Escape')
    await page.getByRole('dialog', { name: 'Dateien' }).getByRole('button', { name: 'Schließen' }).click()
  })

  it('sends "ok" and then "" when "ok" is pressed twice', async () => {
    await page.locator('[data-test=tempo-ok]').click()
    await page.locator('[data-test=tempo-ok]').click()
    await eventually(() => host.frames('tempo').length === 2)
    assert.deepEqual(
      host.frames('tempo').map((d) => d.value),
      ['ok', ''],
    )
  })

  it('shows the notice when picked until dismissed or the next question', async () => {
    host.send('picked')
    await page.locator('[data-test=picked]').waitFor()
    await page
      .getByRole('dialog', { name: /dran|ausgewählt|gewählt/i })
      .getByRole('button', { name: 'OK' })
      .click()
    await page.locator('[data-test=picked]').waitFor({ state: 'detached' })
    host.send('picked')
    await page.locator('[data-test=picked]').waitFor()
    host.send('question_open', question(3))
    await page.locator('[data-test=picked]').waitFor({ state: 'detached' })
  })

  it('shows the podium with the own place until dismissed, and again when it changes', async () => {
    const podium = {
      places: [
        { place: 1, label: 'Teilnehmer 1', right: 3 },
        { place: 2, right: 2 },
      ],
      graded: 4,
      more: 0,
    }
    host.send('podium', podium)
    host.send('podium_mine', { place: 2, total: 5, right: 2, graded: 4 })
    await page.locator('[data-test=podium-mine]').waitFor()
    assert.equal(await page.locator('[data-test=podium-place]').count(), 2)
    await page.locator('[data-test=podium-ok]').click()
    await page.locator('[data-test=podium]').waitFor({ state: 'detached' })
    host.send('podium', podium)
    // The same podium again: once the page has handled it, it would show at once.
    await handled(host)
    await new Promise((r) => setTimeout(r, 300))
    assert.equal(await page.locator('[data-test=podium]').count(), 0)
    host.send('podium', { ...podium, more: 2 })
    await page.locator('[data-test=podium]').waitFor()
    await page.keyboard.press('Escape')
    await page.locator('[data-test=podium]').waitFor({ state: 'detached' })
    host.send('podium', null)
    host.send('podium', { ...podium, more: 3 })
    await page.locator('[data-test=podium]').waitFor()
    assert.equal(await page.locator('[data-test=podium-mine]').count(), 0)
    assert.deepEqual(page.errors, [])
  })
})

describe('review of a peer-instruction pair', () => {
  it('shows one entry with two answer blocks and saves a standalone file with embedded pictures', async () => {
    const { page, host, context } = await scriptedPhone(browser, { state: { review: true, run: 3 } })
    try {
      const answer = async (sq, letter) => {
        await page.locator(`[data-test=choice]:has-text("${letter}")`).first().click()
        await page.locator('[data-test=send]').click()
        await eventually(() => host.frames('answer_submit').some((d) => d.sq_id === sq))
        host.send('answer_ack', { submit_id: host.frames('answer_submit').find((d) => d.sq_id === sq).submit_id })
        await page.locator('[data-test=sent]').waitFor()
      }
      host.send('question_open', question(1))
      await answer(1, 'Mailand')
      host.send('question_close', { sq_id: 1, discussion: true })
      await page.locator('[data-test=closed-wait]').waitFor()
      host.send('question_open', question(2, { round: 2 }))
      await answer(2, 'Rom')
      host.send('question_close', { sq_id: 2, discussion: false })
      host.send('reveal', {
        sq_id: 2,
        solution_md: 'Rom ist die Hauptstadt.',
        chart: { kind: 'choices', choices: ['a', 'b'], counts: [3, 1], prev_counts: [1, 3], respondents: 4, correct: ['a'], grouped: false },
      })
      await page.locator('[data-test=reveal][data-kind=choices]').waitFor()
      assert.match(await text(page, '[data-test=reveal]'), /Runde 1: 25\u00a0% → Runde 2: 75\u00a0%/)
      host.send('score', { sq_id: 2, correct: true, right: 1, graded: 1 })
      host.send('followup', { days: 45, items: [] })
      await page.locator('[data-test=review-bar]').click()
      assert.equal(await page.locator('[data-test=review-entry]').count(), 1)
      const blocks = page.locator('[data-test=review-answer]')
      assert.equal(await blocks.count(), 2)
      assert.match(await blocks.nth(0).innerText(), /Runde 1[\s\S]*Mailand/)
      assert.match(await blocks.nth(1).innerText(), /Runde 2[\s\S]*Rom/)
      await screenshot(page, 'scripted-review')
      // The picture is kept in the background; until then the file embeds the original instead.
      await eventually(() =>
        page.evaluate(
          (code) => /^data:image\/jpeg;/.test(JSON.parse(localStorage.getItem(`zv_review_${code}_img`) ?? '{"b":{}}').b?.['media/karte.png'] ?? ''),
          CODE,
        ),
      )
      const download = page.waitForEvent('download')
      await page.locator('[data-test=review-file]').click()
      const file = await download
      assert.match(file.suggestedFilename(), /^ZentaVio-Rueckblick-\d{4}-\d{2}-\d{2}\.html$/)
      assert.equal(file.suggestedFilename(), `ZentaVio-Rueckblick-${new Date().toISOString().slice(0, 10)}.html`)
      const html = await readFile(await file.path(), 'utf8')
      assert.match(html, /^<!doctype html>\n<html lang="de">/)
      // The follow-up keeps the PNG as JPEG drawn on white, and the file embeds it.
      assert.match(html, /<img [^>]*src="data:image\/jpeg;base64,/)
      assert.doesNotMatch(html, /src="\/?media\//)
      assert.doesNotMatch(html, /<button/)
      const stored = await page.evaluate((code) => JSON.parse(localStorage.getItem(`zv_review_${code}`)), CODE)
      assert.equal(stored.tage, 30)
      assert.equal(stored.e[0].r1.sq_id, 1)
      const pictures = await page.evaluate((code) => JSON.parse(localStorage.getItem(`zv_review_${code}_img`)), CODE)
      assert.match(pictures.b['media/karte.png'], /^data:image\/jpeg;base64,/)
      assert.deepEqual(page.errors, [])
    } finally {
      await context.close()
    }
  })
})

describe('a pause of the lesson', () => {
  const cases = [
    { locale: 'de-DE', lang: 'de', shown: /^Pause\s+Die Lehrperson hat die Stunde angehalten — es geht gleich weiter\.$/ },
    { locale: 'en-US', lang: 'en', shown: /^Break\s+The teacher has paused the lesson — it continues shortly\.$/ },
  ]
  for (const { locale, lang, shown } of cases) {
    it(`shows the notice over the open question and from a state after a reconnect (${lang})`, async () => {
      const { page, host, context } = await scriptedPhone(browser, { locale, state: { active: question(1, { lang }), lang } })
      try {
        const banner = page.locator('[data-test=pause-banner]')
        await page.locator('[data-test=question]').waitFor()
        host.send('pause', { paused: true })
        await banner.waitFor()
        assert.match(await banner.innerText(), shown)
        // The question stays answerable below the notice.
        assert.equal(await page.locator('[data-test=question]').count(), 1)
        await screenshot(page, `scripted-pause-${lang}`)
        host.send('pause', { paused: false })
        await banner.waitFor({ state: 'detached' })
        // A device that comes back during a pause learns of it from its state alone.
        host.send('state', {
          label: 'Teilnehmer 3',
          phase: 'active',
          active: null,
          answered: [],
          discussion: false,
          server_now_ms: Date.now(),
          lang,
          group: null,
          paused: true,
        })
        await banner.waitFor()
        host.send('state', {
          label: 'Teilnehmer 3',
          phase: 'active',
          active: null,
          answered: [],
          discussion: false,
          server_now_ms: Date.now(),
          lang,
          group: null,
        })
        await banner.waitFor({ state: 'detached' })
        host.send('pause', { paused: true })
        await banner.waitFor()
        host.send('session_suspended')
        await page.locator('[data-test=suspended]').waitFor()
        assert.equal(await banner.count(), 0)
        assert.deepEqual(page.errors, [])
      } finally {
        await context.close()
      }
    })
  }
})

describe('the hotspot hint', () => {
  // The arrow keys are named where a keyboard is at hand: on a computer at once, on a phone once keys are used.
  const CASES = [
    ['Pixel 5', false],
    ['Desktop Chrome', true],
  ]
  for (const [device, atOnce] of CASES) {
    it(`names the arrow keys ${atOnce ? 'at once' : 'only after a key'} on ${device}`, async () => {
      const hotspot = question(1, { qtype: 'hotspot', options: { image: 'media/bild.png', alt: 'Pendel', regions: [] } })
      const { page, context } = await scriptedPhone(browser, { device, state: { active: hotspot } })
      try {
        const hint = page.locator('[data-test=hotspot-hint]')
        await hint.waitFor()
        assert.equal((await hint.innerText()).includes('Pfeiltasten'), atOnce)
        await page.locator('[data-test=hotspot-image]').focus()
        await page.keyboard.press('ArrowRight')
        await eventually(async () => (await hint.innerText()).includes('Pfeiltasten'))
        assert.deepEqual(page.errors, [])
      } finally {
        await context.close()
      }
    })
  }
})
