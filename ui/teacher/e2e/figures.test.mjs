// One figure reads one way on every screen: a real session with simulated devices and a real phone
// page, its results on the cockpit, the projector, the phone and in the evaluation.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { devices as phones } from 'playwright-core'
import { launchBrowser, openPage, screenshot, startHost } from './support/host.mjs'
import { device } from './support/device.mjs'
import { shows } from './support/bus.mjs'
import { PNG_BASE64 } from './support/seed.mjs'

let browser
before(async () => {
  browser = await launchBrowser()
})
after(async () => {
  await browser?.close()
})

const choices = (...texts) => texts.map((text_md, i) => ({ id: `c${i + 1}`, text_md }))

/** A session over the given questions ([qtype, title, body_md, options]) in German. */
async function lesson(questions) {
  const host = await startHost()
  const questionIds = []
  for (const [qtype, title, body_md, options] of questions)
    questionIds.push(await host.invoke('question_create', { input: { qtype, title, body_md, options_json: JSON.stringify(options) } }))
  const playlistId = await host.invoke('playlist_create', { name: 'Stunde' })
  await host.invoke('playlist_add_questions', { playlistId, questionIds })
  const join = await host.invoke('session_prepare', { joinMode: 'anonymous', questionIds, playlistId, questionLang: 'de' })
  return { host, questionIds, code: join.code, port: join.port }
}

/** The participant page on an emulated German phone. */
async function phonePage({ port, code }) {
  const context = await browser.newContext({ ...phones['Pixel 5'], locale: 'de-DE' })
  const page = await context.newPage()
  page.errors = []
  page.on('pageerror', (e) => page.errors.push(String(e)))
  await page.goto(`http://127.0.0.1:${port}/j/${code}`)
  return page
}

// Two people tick four boxes: each choice's share is of the two people on every screen (100 %,
// 50 %, 50 %), not of the four ticks (50 %, 25 %, 25 %), and the line says what it is of.
test('a multiple choice shows the share of people who chose each choice on cockpit, projector, phone and evaluation', async () => {
  const { host, questionIds, code, port } = await lesson([
    ['mc_multi', 'Primzahlen', 'Welche sind Primzahlen?', { choices: choices('2', '4', '7'), correct: ['c1', 'c3'] }],
  ])
  const ada = await device({ port, code, name: 'Ada' })
  try {
    const cockpit = await openPage(browser, host, '/cockpit/live', { size: 'large', prefs: { 'zentavio.locale': 'de' } })
    const beamer = await openPage(browser, host, '/beamer', { label: 'beamer', size: 'large' })
    await ada.joined()
    const phone = await phonePage({ port, code })
    await host.invoke('session_open_question', { sqId: 1 })
    await phone.locator('[data-test=question]').waitFor()
    await phone.locator('[data-test=choice]').nth(0).click()
    await phone.locator('[data-test=choice]').nth(1).click()
    await phone.locator('[data-test=send]').click()
    await phone.locator('[data-test=sent]').waitFor()
    await ada.answer(1, { choices: ['c1', 'c3'] })
    await host.invoke('session_close_question', { sqId: 1 })
    await host.invoke('session_reveal', { sqId: 1 })

    const shares = ['100\u00a0%', '50\u00a0%', '50\u00a0%']
    await shows(() => beamer.getByTestId('bar-value').allInnerTexts(), shares, 'projector')
    assert.match(await beamer.getByTestId('chart-count').innerText(), /^4 Auswahlen von 2 Personen · Prozent der Personen, die so gewählt haben/)
    const cockpitChart = cockpit.getByTestId('cockpit-chart')
    await shows(() => cockpitChart.getByTestId('bar-value').allInnerTexts(), shares, 'cockpit')
    const reveal = phone.locator('[data-test=reveal][data-kind=choices]')
    await reveal.waitFor()
    await shows(async () => (await reveal.locator('[data-test=reveal-share]').allInnerTexts()).map((t) => t.split('· ')[1]), shares, 'phone')
    assert.match(await reveal.locator('[data-test=reveal-head]').innerText(), /Prozent der Personen, die so gewählt haben/)
    await screenshot(beamer, 'figures-choices-beamer')
    await screenshot(phone, 'figures-choices-phone')

    // The evaluation's question detail reads the same.
    await host.invoke('session_end')
    await host.invoke('stats_mindestgroesse_set', { n: 1 })
    const archive = await openPage(browser, host, '/cockpit/archive', {
      size: 'large',
      prefs: { 'zentavio.locale': 'de', 'stats.preset': 'all', 'hinweis.archive': '0', 'archive.tab': 'questions' },
    })
    await archive.locator('[data-table="questions"] [data-col="title"]', { hasText: 'Primzahlen' }).click()
    const detail = archive.getByTestId('question-detail')
    await detail.waitFor()
    await shows(() => detail.getByTestId('bar-value').allInnerTexts(), shares, 'evaluation')
    assert.equal(questionIds.length, 1)
    for (const page of [cockpit, beamer, phone, archive]) assert.deepEqual(page.errors, [])
  } finally {
    await ada.close()
    await host.stop()
  }
})

// After a group round its answers are the groups': the cockpit counts them as groups, as phones and
// projector say "von 2 Gruppen", not as 2 of the 4 people in the room.
test('after a group round the cockpit counts its answers as the groups that gave them', async () => {
  const { host, code, port } = await lesson([['mc_single', 'Einheit', 'Die Einheit der Kraft?', { choices: choices('N', 'J'), correct: ['c1'] }]])
  const devices = []
  try {
    for (const name of ['Ada', 'Ben', 'Cem', 'Dora']) devices.push(await device({ port, code, name }))
    for (const d of devices) await d.joined()
    const cockpit = await openPage(browser, host, '/cockpit/live', { size: 'small', prefs: { 'zentavio.locale': 'de' } })
    await host.invoke('session_groups_plan', { nGroups: 2, scope: 'connected' })
    await host.invoke('session_groups_round', { round: 1 })
    await host.invoke('session_open_question', { sqId: 1 })
    for (const d of devices) await d.answer(1, { choice: 'c1' })
    await host.invoke('session_groups_end')
    await host.invoke('session_close_question', { sqId: 1 })
    await host.invoke('session_reveal', { sqId: 1 })
    await shows(() => cockpit.getByTestId('results-count').innerText(), 'Antworten von 2 Gruppen', 'cockpit')
    await screenshot(cockpit, 'figures-group-count-cockpit')
    assert.deepEqual(cockpit.errors, [])
  } finally {
    for (const d of devices) await d.close()
    await host.stop()
  }
})

// After a group round "Abgaben" ticks every member for its group's answer. A group's answer is judged
// where it is stored, under the group: "Nicht werten" on the card a member
// sent marks that card and turns into "Werten" (the old card kept offering "Nicht werten" and could
// not take it back), and a grade given to the group shows on its card, not on the other group's;
// a grade typed "62,5" is 63 %.
test('the cockpit ticks and judges a group answer under the group that gave it', async () => {
  const { host, code, port } = await lesson([['open', 'Gedanke', 'Was nimmst du mit?', {}]])
  const devices = []
  try {
    for (const name of ['Ada', 'Ben', 'Cem', 'Dora']) devices.push(await device({ port, code, name }))
    for (const d of devices) await d.joined()
    const cockpit = await openPage(browser, host, '/cockpit/live', {
      size: 'large',
      prefs: { 'zentavio.locale': 'de', 'live.feedOpen': '1', 'live.matrixOpen': '1' },
    })
    await host.invoke('session_groups_plan', { nGroups: 2, scope: 'connected' })
    await host.invoke('session_groups_round', { round: 1 })
    await host.invoke('session_open_question', { sqId: 1 })
    for (const [i, d] of devices.entries()) await d.answer(1, { text: `Gedanke ${i + 1}` })
    await host.invoke('session_groups_end')
    const cards = cockpit.getByTestId('feed-card')
    await shows(() => cards.count(), 2, 'one card per group')
    // Every member answered through its group, also once the round is over.
    const ticks = async () => (await cockpit.getByTestId('matrix-cell').evaluateAll((cells) => cells.map((c) => c.dataset.done))).join('')
    await shows(ticks, '1111', 'Abgaben after the round')
    const [judged, beside] = [cards.nth(0), cards.nth(1)]
    const judgedText = await judged.getByTestId('feed-answer').innerText()
    const menu = () => cockpit.getByTestId('feed-card').filter({ hasText: judgedText }).getByTestId('feed-menu').click()

    await menu()
    await cockpit.getByTestId('feed-exclude').click()
    await shows(() => judged.getByTestId('feed-excluded').count(), 1, 'marked as not counted')
    assert.equal(await beside.getByTestId('feed-excluded').count(), 0)
    await menu()
    await shows(() => cockpit.getByTestId('feed-exclude').innerText(), 'Werten', 'offered back')
    await cockpit.getByTestId('feed-exclude').click()
    await shows(() => judged.getByTestId('feed-excluded').count(), 0, 'counted again')

    // The member's device id, as the card carries it: the engine finds the group's answer.
    const member = await beside.getAttribute('data-client')
    await host.invoke('session_grade_answer', { sqId: 1, clientId: member, grade: 50, comment: 'halb' })
    await shows(() => beside.getByTestId('feed-grade').innerText(), '50 % · halb', 'the grade on its card')
    assert.equal(await judged.getByTestId('feed-grade').count(), 0)
    // Graded through the card's menu, typed as a German teacher writes it.
    await menu()
    await cockpit
      .getByRole('menuitem')
      .or(cockpit.locator('.q-item'))
      .filter({ hasText: /^Bewerten$/ })
      .first()
      .click()
    // The grade's dialog, then the comment's, each found by its title.
    for (const [title, typed] of [
      ['Bewertung (%)', '62,5'],
      ['Kommentar', ''],
    ]) {
      const dialog = cockpit.locator('.q-dialog').filter({ hasText: title })
      await dialog.locator('input').fill(typed)
      await dialog.getByRole('button', { name: 'OK' }).click()
    }
    await shows(() => judged.getByTestId('feed-grade').innerText(), '63 %', 'the typed grade')
    await screenshot(cockpit, 'figures-group-judged')
    assert.deepEqual(cockpit.errors, [])
  } finally {
    for (const d of devices) await d.close()
    await host.stop()
  }
})

// Answers given before "Unterbrechen" stand after "Fortsetzen": the cockpit that opens on the resumed
// lesson lists them beside those given since (stored and counted before, but not listed), and so
// does a cockpit reloaded in the middle of the lesson.
test('the cockpit lists the answers given before a break after the lesson is resumed', async () => {
  const { host, code, port } = await lesson([['open', 'Gedanke', 'Was nimmst du mit?', {}]])
  const before = [await device({ port, code, name: 'Ada' }), await device({ port, code, name: 'Bo' })]
  const after = []
  const prefs = { 'zentavio.locale': 'de', 'live.feedOpen': '1' }
  try {
    await Promise.all(before.map((d) => d.joined()))
    await host.invoke('session_open_question', { sqId: 1 })
    await before[0].answer(1, { text: 'Die Reibung' })
    await before[1].answer(1, { text: 'Der Impuls' })
    const answersShown = async (page) => (await page.getByTestId('feed-answer').allInnerTexts()).map((t) => t.trim()).sort()
    // A reload in the middle of the lesson: the page saw none of them come in.
    const reloaded = await openPage(browser, host, '/cockpit/live', { size: 'large', prefs })
    await shows(() => answersShown(reloaded), ['Der Impuls', 'Die Reibung'], 'reloaded cockpit')
    await reloaded.context().close()

    await host.invoke('session_suspend')
    await Promise.all(before.map((d) => d.close()))
    const [suspended] = await host.invoke('session_suspended_list')
    const resumed = await host.invoke('session_resume', { sessionId: suspended.id })
    const cockpit = await openPage(browser, host, '/cockpit/live', { size: 'large', prefs })
    await shows(() => answersShown(cockpit), ['Der Impuls', 'Die Reibung'], 'after the resume')
    after.push(await device({ port: resumed.port, code: resumed.code, name: 'Cem' }))
    await after[0].joined()
    await after[0].answer(1, { text: 'Die Energie' })
    await shows(() => answersShown(cockpit), ['Der Impuls', 'Die Energie', 'Die Reibung'], 'and one more since')
    await screenshot(cockpit, 'figures-after-break')
    assert.deepEqual(cockpit.errors, [])
  } finally {
    await Promise.all([...before, ...after].map((d) => d.close().catch(() => {})))
    await host.stop()
  }
})

// A ranking's mean ranks read "Mittlerer Rang 1,5" on the projector, the cockpit and the phone alike.
test('a ranking shows its mean rank in one form on projector, cockpit and phone', async () => {
  const items = [
    { id: 'a', text_md: 'Lesen' },
    { id: 'b', text_md: 'Rechnen' },
    { id: 'c', text_md: 'Schreiben' },
  ]
  const { host, code, port } = await lesson([['ranking', 'Wichtig', 'Was ist am wichtigsten?', { items }]])
  const people = [await device({ port, code, name: 'Ada' }), await device({ port, code, name: 'Bo' })]
  try {
    const cockpit = await openPage(browser, host, '/cockpit/live', { size: 'large', prefs: { 'zentavio.locale': 'de' } })
    const beamer = await openPage(browser, host, '/beamer', { label: 'beamer', size: 'large' })
    await Promise.all(people.map((d) => d.joined()))
    const phone = await phonePage({ port, code })
    await host.invoke('session_open_question', { sqId: 1 })
    await phone.locator('[data-test=question]').waitFor()
    await people[0].answer(1, { order: ['b', 'a', 'c'] })
    await people[1].answer(1, { order: ['a', 'b', 'c'] })
    await host.invoke('session_close_question', { sqId: 1 })
    await host.invoke('session_reveal', { sqId: 1 })
    const ranks = ['Mittlerer Rang 1,5', 'Mittlerer Rang 1,5', 'Mittlerer Rang 3']
    await shows(async () => (await beamer.getByTestId('bar-value').allInnerTexts()).map((t) => t.trim()), ranks, 'projector')
    await shows(async () => (await cockpit.getByTestId('cockpit-chart').getByTestId('bar-value').allInnerTexts()).map((t) => t.trim()), ranks, 'cockpit')
    await shows(() => phone.locator('[data-test=reveal-rank-value]').allInnerTexts(), ranks, 'phone')
    for (const page of [cockpit, beamer, phone]) assert.deepEqual(page.errors, [])
  } finally {
    await Promise.all(people.map((d) => d.close()))
    await host.stop()
  }
})

// Two pupils write the same idea: each phone marks only its own as its own.
test('the phone marks its own idea by who wrote it, not by its text', async () => {
  const { host, code, port } = await lesson([['ideas', 'Energie', 'Woher kommt Strom?', { max_ideas: 2, max_len: 80 }]])
  const ada = await device({ port, code, name: 'Ada' })
  try {
    await ada.joined()
    const phone = await phonePage({ port, code })
    await host.invoke('session_open_question', { sqId: 1 })
    await phone.locator('[data-test=question]').waitFor()
    await phone.locator('[data-test=word]').first().fill('Sonne')
    await phone.locator('[data-test=send]').click()
    await phone.locator('[data-test=sent]').waitFor()
    await ada.answer(1, { ideas: ['Sonne', 'Wind'] })
    await host.invoke('session_close_question', { sqId: 1 })
    await host.invoke('session_reveal', { sqId: 1 })
    const reveal = phone.locator('[data-test=reveal][data-kind=ideas]')
    await reveal.waitFor()
    await shows(async () => (await reveal.locator('li').allInnerTexts()).sort(), ['Sonne', 'Sonne', 'Wind'])
    assert.deepEqual(await reveal.locator('li[data-mine]').allInnerTexts(), ['Sonne'])
    assert.deepEqual(phone.errors, [])
  } finally {
    await ada.close()
    await host.stop()
  }
})

// A photo handed in without a word shows as the file in the cockpit's list, not as its JSON; beside a
// text the file is named under it. Equal notations of one formula share one bar.
test('the cockpit lists a photo answer by its file and a formula by the term it means', async () => {
  const { host, code, port } = await lesson([
    ['open', 'Tafelbild', 'Fotografieren Sie Ihr Heft.', { upload: true, upload_types: ['png'] }],
    ['formula', 'Fallweg', 'Der Fallweg nach der Zeit t?', { answers: ['0.5*g*t^2'], variables: ['g', 't'] }],
  ])
  const people = [await device({ port, code, name: 'Ada' }), await device({ port, code, name: 'Bo' }), await device({ port, code, name: 'Cem' })]
  try {
    await Promise.all(people.map((d) => d.joined()))
    const cockpit = await openPage(browser, host, '/cockpit/live', { size: 'large', prefs: { 'zentavio.locale': 'de', 'live.feedOpen': '1' } })
    await host.invoke('session_open_question', { sqId: 1 })
    const upload = async (name) => {
      const r = await fetch(`http://127.0.0.1:${port}/upload/${code}`, {
        method: 'POST',
        headers: { 'Content-Type': 'image/png', 'X-File-Name': encodeURIComponent(name) },
        body: Buffer.from(PNG_BASE64, 'base64'),
      })
      assert.equal(r.status, 200, await r.clone().text())
      return r.json()
    }
    await people[0].answer(1, { text: '', file: await upload('heft.png') })
    await people[1].answer(1, { text: 'Mein Heft', file: await upload('seite.png') })
    const shown = async () => (await cockpit.getByTestId('feed-answer').allInnerTexts()).map((t) => t.trim()).sort()
    await shows(shown, ['Mein Heft\n\n📎 seite.png', '📎 heft.png'])
    await host.invoke('session_close_question', { sqId: 1 })

    await host.invoke('session_open_question', { sqId: 2 })
    for (const [d, text] of [
      [people[0], '0.5gt^2'],
      [people[1], '0,5 g t^2'],
      [people[2], '0,5*g*t^2'],
    ])
      await d.answer(2, { text })
    await host.invoke('session_close_question', { sqId: 2 })
    await host.invoke('session_reveal', { sqId: 2 })
    const beamer = await openPage(browser, host, '/beamer', { label: 'beamer', size: 'large' })
    await shows(async () => (await beamer.getByTestId('bar-value').allInnerTexts()).length, 1, 'one bar for one term')
    assert.deepEqual(beamer.errors, [])
    assert.deepEqual(cockpit.errors, [])
    await screenshot(cockpit, 'figures-photo-formula')
  } finally {
    await Promise.all(people.map((d) => d.close()))
    await host.stop()
  }
})
