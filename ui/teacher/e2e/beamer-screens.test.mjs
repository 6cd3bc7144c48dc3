// Browser checks of the projector's screens beyond question and result, in a real session with
// simulated devices: podium, a question from the audience, the two pauses, the discussion between
// two rounds, an information question's link, the plenary answer, and the group, station, block and
// comparison views. Each screen is kept in both sizes; the file runs once per question language.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { openPage, screenshot, startHost, SIZES, sharedBrowser } from './support/host.mjs'
import { device } from './support/device.mjs'
import { bus, eventually } from './support/bus.mjs'

let browser
sharedBrowser((b) => (browser = b))

const choices = (...texts) => texts.map((text_md, i) => ({ id: `c${i + 1}`, text_md }))
const ORDER = {
  items: [
    { id: 'i1', text_md: 'Eins' },
    { id: 'i2', text_md: 'Zwei' },
  ],
  correct_order: ['i1', 'i2'],
}
// [qtype, title, body, options, in the block]
const QUESTIONS = [
  ['mc_single', 'Hauptstadt', 'Welche Stadt ist die Hauptstadt von Frankreich?', { choices: choices('Paris', 'Lyon', 'Nizza'), correct: ['c1'] }, false],
  ['info', 'Skript', 'Das Skript zur Vorlesung.', { url: 'mailto:kurs@example.org', url_label: 'Schreib uns' }, false],
  ['mc_single', 'Peer', 'Stimmt das?', { choices: choices('Ja', 'Nein'), correct: ['c1'] }, false],
  ['order', 'Reihe', 'Bring in die richtige Reihenfolge.', ORDER, true],
]

/** A playlist with three questions (the third a peer-instruction pair) and a block of one task. */
async function liveSession(host, questionLang) {
  const root = await host.invoke('playlist_create', { name: 'Stunde' })
  const block = await host.invoke('playlist_create', { parentId: root, name: 'Werkstatt' })
  await host.invoke('playlist_set_complex', { id: block, complex: true, preambleMd: 'Arbeitet **gemeinsam**.', i18nJson: '{}' })
  await host.invoke('playlist_rename', { id: block, name: 'Werkstatt', i18nJson: JSON.stringify({ en: { name: 'Workshop' } }) })
  const ids = []
  for (const [qtype, title, body_md, options, inBlock] of QUESTIONS) {
    const id = await host.invoke('question_create', { input: { qtype, title, body_md, options_json: JSON.stringify(options) } })
    await host.invoke('playlist_add_questions', { playlistId: inBlock ? block : root, questionIds: [id] })
    ids.push(id)
  }
  const { items } = await host.invoke('playlist_tree', { rootId: root })
  const join = await host.invoke('session_prepare', {
    joinMode: 'anonymous',
    questionIds: items.map((i) => i.question_id),
    playlistItemIds: items.map((i) => i.id),
    peerInstructionIds: [ids[2]],
    playlistId: root,
    questionLang,
  })
  return join
}

const TEXTS = {
  de: {
    podiumGraded: '1 bewertete Frage',
    podiumScore: '1 Punkt',
    podiumPeople: '1 Person',
    votes: '0 Stimmen',
    pause: 'Pause',
    joined: '2 Personen dabei',
    round1to2: 'Runde 1 ist vorbei – gleich kommt Runde 2',
    plenum: 'Plenum',
    members: '1 Mitglied',
    block: 'Werkstatt',
    closed: 'Die Abgabe ist geschlossen.',
  },
  en: {
    podiumGraded: '1 graded question',
    podiumScore: '1 point',
    podiumPeople: '1 person',
    votes: '0 votes',
    pause: 'Break',
    joined: '2 people joined',
    round1to2: 'Round 1 is over – round 2 comes next',
    plenum: 'Plenary',
    members: '1 member',
    block: 'Workshop',
    closed: 'Submissions are closed.',
  },
}

const screenOf = (page) => page.locator('[data-page="BeamerPage"]').getAttribute('data-screen')
const waitScreen = (page, kind) => eventually(async () => (await screenOf(page)) === kind)
const texts = (page, id) => page.getByTestId(id).allInnerTexts()

/** One screenshot per size; the page goes back to the large size afterwards. */
async function shots(page, name, lang) {
  for (const size of ['small', 'large']) {
    await page.setViewportSize(SIZES[size])
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))))
    await screenshot(page, `beamer-${name}-${lang}-${size}`)
  }
}

for (const lang of ['de', 'en']) {
  test(`the projector's other screens in a real session (${lang})`, async () => {
    const T = TEXTS[lang]
    const host = await startHost()
    const cockpit = await bus(host)
    const devices = []
    try {
      const { code, port } = await liveSession(host, lang)
      const page = await openPage(browser, host, '/beamer', { label: 'beamer', size: 'large' })
      await waitScreen(page, 'lobby')
      devices.push(await device({ port, code, name: 'Ada' }), await device({ port, code, name: 'Bo' }))
      await Promise.all(devices.map((d) => d.joined()))
      const [ada, bo] = devices
      const sqOf = (title, round = 1) => cockpit.snapshot()?.playlist.find((e) => e.title === title && e.round === round)?.sq_id
      await eventually(async () => sqOf('Reihe'))

      // The plenary answer: its mark on the option, then on the bar, and the answer written out.
      await host.invoke('session_open_question', { sqId: 1 })
      await waitScreen(page, 'open')
      await ada.answer(1, { choice: 'c1' })
      await host.invoke('session_record_plenum_answer', { sqId: 1, payload: { choice: 'c2' } })
      await eventually(async () => {
        cockpit.emit('session://plenum', { sq_id: 1, payload: { choice: 'c2' } })
        return (await page.getByTestId('plenum-answer').count()) === 1
      })
      assert.deepEqual(await texts(page, 'option-plenum'), [T.plenum])
      assert.equal(
        await page
          .getByTestId('option')
          .filter({ has: page.getByTestId('option-plenum') })
          .locator('b')
          .first()
          .innerText(),
        'B',
      )
      assert.match(await page.getByTestId('plenum-answer').innerText(), new RegExp(`^${T.plenum}\\s+B$`))
      await shots(page, 'open-plenum', lang)
      await host.invoke('session_close_question', { sqId: 1 })
      await host.invoke('session_reveal', { sqId: 1 })
      await waitScreen(page, 'revealed')
      assert.equal(await page.locator('[data-testid="chart-bar"][data-key="c2"] [data-testid="bar-plenum"]').count(), 1)
      assert.equal(await page.getByTestId('bar-plenum').count(), 1)
      assert.match(await page.getByTestId('plenum-answer').innerText(), /B$/)
      await shots(page, 'result-plenum', lang)

      // Podium: places in the order 2, 1, 3, with names and score, or only how many people.
      await host.invoke('session_podium', { show: true, names: true })
      await waitScreen(page, 'podium')
      assert.equal(await page.getByTestId('podium-graded').innerText(), T.podiumGraded)
      assert.deepEqual(await page.getByTestId('podium-col').evaluateAll((els) => els.map((e) => e.dataset.place)), ['2', '1', '3'])
      const first = page.locator('[data-testid="podium-col"][data-place="1"]')
      assert.equal((await first.getByTestId('podium-name').allInnerTexts()).length, 1)
      assert.equal(await first.getByTestId('podium-score').innerText(), T.podiumScore)
      await shots(page, 'podium', lang)
      await host.invoke('session_podium', { show: true, names: false })
      await eventually(async () => (await first.getByTestId('podium-count').count()) === 1)
      assert.equal(await first.getByTestId('podium-count').innerText(), T.podiumPeople)
      assert.equal(await page.getByTestId('podium-name').count(), 0)
      await host.invoke('session_podium', { show: false })
      await waitScreen(page, 'revealed')

      // A question from the audience on the wall: the post as text, Markdown without raw HTML.
      await host.invoke('session_qa_set', { enabled: true, moderated: false, allAllowed: true })
      ada.send('qa_ask', { text: 'Warum *Paris* <b>nicht</b> Lyon?', reach: 'all' })
      const post = await eventually(async () => cockpit.snapshot()?.qa?.items?.[0])
      await host.invoke('session_qa_action', { id: post.id, action: 'show' })
      await waitScreen(page, 'qa')
      const qa = page.getByTestId('qa-text')
      assert.equal(await qa.locator('em').innerText(), 'Paris')
      assert.equal(await qa.locator('b').count(), 0, 'no raw HTML from a participant')
      assert.match(await qa.innerText(), /<b>nicht<\/b>/)
      assert.equal(await page.getByTestId('qa-votes').innerText(), T.votes)
      await shots(page, 'qa', lang)
      await host.invoke('session_qa_action', { id: post.id, action: 'unshow' })
      await waitScreen(page, 'revealed')

      // A pause, then a talk pause: the join block stays, the talk pause adds the hint and the count.
      await host.invoke('session_pause', { paused: true, talk: false })
      await waitScreen(page, 'pause')
      assert.equal(await page.getByTestId('pause-title').innerText(), T.pause)
      assert.match(await page.getByTestId('join-code').innerText(), new RegExp(code))
      assert.equal(await page.getByTestId('pause-hint').count(), 0)
      await shots(page, 'pause', lang)
      await host.invoke('session_pause', { paused: false, talk: false })
      await waitScreen(page, 'revealed')
      await host.invoke('session_pause', { paused: true, talk: true })
      await waitScreen(page, 'pause')
      await page.getByTestId('pause-marke').waitFor()
      assert.equal(await page.getByTestId('pause-title').count(), 0)
      await eventually(async () => (await page.getByTestId('joined').innerText()) === T.joined)
      await shots(page, 'pause-talk', lang)
      await host.invoke('session_pause', { paused: false, talk: false })
      await eventually(async () => (await screenOf(page)) !== 'pause')

      // The discussion between the two rounds of a peer-instruction question.
      const round1 = sqOf('Peer')
      await host.invoke('session_open_question', { sqId: round1 })
      await waitScreen(page, 'open')
      await ada.answer(round1, { choice: 'c2' })
      await host.invoke('session_close_question', { sqId: round1 })
      await waitScreen(page, 'discussion')
      assert.match(await page.getByTestId('screen-discussion').textContent(), new RegExp(T.round1to2))
      assert.equal(await page.getByTestId('discussion-title').innerText(), 'Peer')
      await shots(page, 'discussion', lang)
      await host.invoke('session_dismiss_discussion')

      // An information question: its address as a QR code, the label, "mailto:" not shown.
      const info = sqOf('Skript')
      await host.invoke('session_open_question', { sqId: info })
      await eventually(async () => (await page.getByTestId('info-qr').locator('svg').count()) === 1)
      assert.equal(await page.getByTestId('info-label').innerText(), 'Schreib uns')
      assert.equal(await page.getByTestId('info-url').innerText(), 'kurs@example.org')
      assert.equal(await page.getByTestId('open-footer').innerText(), '', 'no count without an acknowledgement')
      await shots(page, 'info', lang)
      await host.invoke('session_close_question', { sqId: info })

      // Groups: one card per group with its task and its members; without names only the count.
      await host.invoke('session_groups_plan', { nGroups: 2 })
      const block = sqOf('Reihe')
      await host.invoke('session_groups_round', {
        round: 1,
        taskAssignments: [
          [1, 0],
          [block, 1],
        ],
      })
      const phase = await eventually(async () => cockpit.snapshot()?.group_phase)
      cockpit.emit('session://beamer_groups_show')
      await eventually(async () => {
        if ((await screenOf(page)) !== 'people') cockpit.emit('session://beamer_groups_show')
        return (await page.getByTestId('group-card').count()) === 2
      })
      assert.deepEqual(
        await texts(page, 'group-name'),
        phase.groups.map((g) => g.name),
      )
      assert.deepEqual(await texts(page, 'group-tasks'), ['Hauptstadt', T.block])
      assert.deepEqual(await page.getByTestId('group-member').evaluateAll((els) => els.map((e) => e.dataset.connected)), ['1', '1'])
      await shots(page, 'groups', lang)
      cockpit.emit('session://beamer_groups', { names: false, tasks: true })
      await eventually(async () => (await texts(page, 'group-count')).join() === `${T.members},${T.members}`)
      cockpit.emit('session://beamer_people', { show: false })
      cockpit.emit('session://beamer_groups', { names: true, tasks: true })

      // Stations: the block for the first group; its box fills once that group submitted.
      const firstGroup = phase.groups[0].member_ids[0] === ada.clientId ? ada : bo
      const complexId = cockpit.snapshot().playlist.find((e) => e.sq_id === block).complex_id
      await host.invoke('session_open_stations', { assignments: [[complexId, 0]], timerS: 120 })
      await waitScreen(page, 'stations')
      assert.equal(await page.getByTestId('station-groups').innerText(), phase.groups[0].name)
      assert.equal(await page.getByTestId('station-title').innerText(), T.block)
      assert.deepEqual(await page.getByTestId('station-task').evaluateAll((els) => els.map((e) => [e.textContent.trim(), e.dataset.done])), [['Reihe', '0']])
      await firstGroup.answer(block, { order: ['i2', 'i1'] })
      await eventually(async () => (await page.getByTestId('station-task').getAttribute('data-done')) === '1')
      await page.getByTestId('countdown').waitFor()
      await shots(page, 'stations', lang)

      // The comparison names the items of the group's order, not their ids.
      await eventually(async () => {
        cockpit.emit('session://beamer_compare', { sq_id: block, question: { sq_id: block, title: 'Reihe', qtype: 'order', options: ORDER } })
        return (await screenOf(page)) === 'compare'
      })
      // The group's answer comes with the snapshots, the comparison with the cockpit's event.
      await eventually(async () => (await texts(page, 'compare-name')).length > 0).catch(() => {})
      assert.deepEqual(await texts(page, 'compare-name'), [phase.groups[0].name])
      assert.equal(await page.getByTestId('compare-answer').innerText(), 'Zwei → Eins')
      await shots(page, 'compare', lang)
      cockpit.emit('session://beamer_compare', { sq_id: null })
      await waitScreen(page, 'stations')
      await host.invoke('session_close_stations')
      await page.getByTestId('stations-closed').waitFor()
      assert.equal(await page.getByTestId('stations-closed').innerText(), T.closed)
      await host.invoke('session_groups_end')

      // A running block: title and preamble, then the chosen task with its items, and the matrix.
      await host.invoke('session_open_unit', { complexId })
      await waitScreen(page, 'unit')
      assert.equal(await page.getByTestId('unit-title').innerText(), T.block)
      assert.equal(await page.getByTestId('unit-preamble').locator('strong').innerText(), 'gemeinsam')
      assert.equal(await page.getByTestId('unit-row').count(), 2)
      await ada.answer(block, { order: ['i1', 'i2'] })
      await eventually(async () => (await page.locator('[data-testid="unit-row"] .zv-unit__mark--done').count()) === 1)
      cockpit.emit('session://beamer_unit', { mode: 'task', sq_id: block })
      await eventually(async () => (await page.getByTestId('question-body').count()) === 1)
      assert.deepEqual(await texts(page, 'unit-task'), ['Reihe'])
      await shots(page, 'unit', lang)
      await host.invoke('session_close_unit', { complexId })
      assert.deepEqual(page.errors, [])
    } finally {
      await Promise.all(devices.map((d) => d.close()))
      cockpit.close()
      await host.stop()
    }
  })
}
