// Browser checks of the live cockpit's classroom tools against the real test host: a real session of a
// course with simulated devices, the projector in a second window, data set up through invoke.
// The session binds the participant ports, so CTest runs this file under the participant_ports lock.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { openPage, screenshot, scrollsSideways, SIZES, startHost, sharedBrowser } from './support/host.mjs'
import { device } from './support/device.mjs'
import { bus, eventually } from './support/bus.mjs'

let browser
sharedBrowser((b) => (browser = b))

const TEXTS = {
  de: {
    preview: '4 verbundene Personen · 2 Gruppen',
    different: 'Verschiedene Aufgaben je Gruppe',
    stations: 'Stationenarbeit',
    same: 'Gleiche Aufgaben für alle',
    course: 'aus der Kursliste',
    number: '3,5',
    recorded: 'Festgehalten: 3,5',
    podiumEmpty: 'Das Podium ist leer',
    sent: 'An 2 Personen gesendet.',
    sentNone: 'An 0 Personen gesendet.',
    tooLarge: 'Datei größer als 20 MB',
    empty: 'Die Datei ist leer',
    block: 'Block',
    ungrouped: 'Ohne Gruppe',
    groups: 'An Gruppen',
    persons: 'An Personen',
    connected: 'Handy verbunden',
  },
  en: {
    preview: '4 connected people · 2 groups',
    different: 'Different tasks per group',
    stations: 'Station work',
    same: 'Same tasks for all',
    course: 'from the course list',
    number: '3.5',
    recorded: 'Recorded: 3.5',
    podiumEmpty: 'The podium is empty',
    sent: 'Sent to 2 people.',
    sentNone: 'Sent to 0 people.',
    tooLarge: 'File larger than 20 MB',
    empty: 'The file is empty',
    block: 'Block',
    ungrouped: 'Ungrouped',
    groups: 'To groups',
    persons: 'To persons',
    connected: 'Phone connected',
  },
}

const NAMES = ['Ada', 'Bo', 'Cy', 'Dan', 'Eve']

/** A course of five, a playlist with questions and two question blocks, a named session, four devices. */
async function liveSetup(lang, size) {
  const host = await startHost({ locale: lang })
  try {
    return await liveSetupOn(host, lang, size)
  } catch (e) {
    // A set-up that fails half way must not keep the participant ports bound.
    await host.stop()
    throw e
  }
}

async function liveSetupOn(host, lang, size) {
  const q = (qtype, title, options) => host.invoke('question_create', { input: { qtype, title, body_md: title, options_json: JSON.stringify(options) } })
  const choices = (...t) => t.map((text_md, i) => ({ id: `c${i + 1}`, text_md }))
  const ids = {
    mc: await q('mc_single', 'Hauptstadt', { choices: choices('Paris', 'Lyon'), correct: ['c1'] }),
    ideas: await q('ideas', 'Ideen zur Pause', { max_ideas: 3, max_len: 140 }),
    cloud: await q('wordcloud', 'Ein Wort', { max_words: 3, max_terms: 10 }),
    numeric: await q('numeric', 'Wie viel?', { answer: 3.5, tolerance: 0.1 }),
  }
  const root = await host.invoke('playlist_create', { name: 'Stunde' })
  await host.invoke('playlist_add_questions', { playlistId: root, questionIds: Object.values(ids) })
  for (const name of ['A', 'B']) {
    const block = await host.invoke('playlist_create', { name: `Block ${name}`, parentId: root })
    await host.invoke('playlist_set_complex', { id: block, complex: true, i18nJson: '{}' })
    await host.invoke('playlist_add_questions', { playlistId: block, questionIds: [await q('open', `Aufgabe ${name}`, { max_len: 2000 })] })
  }
  const items = (await host.invoke('playlist_tree', { rootId: root })).items
  const courseId = await host.invoke('course_create', { name: 'Kurs 7b', semester: '', description: '' })
  for (const name of NAMES) await host.invoke('participant_add', { courseId, name })
  const members = await host.invoke('participant_list', { courseId })
  const join = await host.invoke('session_prepare', {
    courseId,
    joinMode: 'named',
    questionIds: items.map((i) => i.question_id),
    playlistItemIds: items.map((i) => i.id),
    playlistId: root,
    questionLang: lang,
  })
  const cockpit = await bus(host)
  const join1 = (name) => device({ port: join.port, code: join.code, name, participantId: members.find((m) => m.display_name === name).id })
  const devices = {}
  for (const name of NAMES.slice(0, 4)) devices[name] = await join1(name)
  await Promise.all(Object.values(devices).map((d) => d.joined()))
  await eventually(async () => (cockpit.snapshot() ?? {}).connected === 4)
  const page = await openPage(browser, host, '/cockpit/live', { size, prefs: { 'ui.experte': '1', 'zentavio.locale': lang } })
  await page.getByTestId('live-tools').waitFor()
  // Every window announces its language to the backend, so the projector shares the cockpit's.
  const beamer = await openPage(browser, host, '/beamer', { label: 'beamer', size: 'large', prefs: { 'zentavio.locale': lang } })
  const sq = Object.fromEntries(Object.keys(ids).map((k, i) => [k, i + 1]))
  const stop = async () => {
    await Promise.all(Object.values(devices).map((d) => d.close()))
    cockpit.close()
    await host.stop()
  }
  return { host, join, cockpit, devices, join1, members, page, beamer, sq, stop }
}

/** Screenshots in both window sizes, back to the size the test runs in. */
async function shots(page, name, lang, size) {
  for (const s of ['small', 'large']) {
    await page.setViewportSize(SIZES[s])
    await screenshot(page, `livetools-${name}-${lang}-${s}`)
    assert.equal(await scrollsSideways(page), false, `${name} fits ${s} sideways`)
  }
  await page.setViewportSize(SIZES[size])
}

const screenOf = (page) => page.locator('[data-page="BeamerPage"]').getAttribute('data-screen')
const waitScreen = (page, kind) => eventually(async () => (await screenOf(page)) === kind)
async function notice(page, text) {
  try {
    await page.locator('.q-notification', { hasText: text }).first().waitFor({ timeout: 10000 })
  } catch (e) {
    throw new Error(`no notice "${text}" among ${JSON.stringify(await page.locator('.q-notification').allInnerTexts())}`)
  }
}
async function choose(page, testId, option, nth = 0) {
  // A menu still fading out would take the next choice for its own select.
  await page.locator('.q-menu').first().waitFor({ state: 'detached' })
  await page.getByTestId(testId).nth(nth).click()
  await page.locator('.q-menu .q-item', { hasText: option }).first().click()
}

for (const [lang, size] of [
  ['de', 'large'],
  ['en', 'small'],
]) {
  test(`groups with rounds, tasks, moves and stations; an earlier group set is reused (${lang}, ${size})`, async () => {
    const s = await liveSetup(lang, size)
    const { page, beamer, cockpit } = s
    try {
      await page.getByTestId('tool-groups').click()
      await page.getByTestId('groups-dialog').waitFor()
      // The number fields' labels stand whole ("Anzahl Gruppen", "Number of groups"), not cut.
      const cut = await page
        .getByTestId('groups-dialog')
        .locator('.q-field__label')
        .evaluateAll((els) => els.filter((el) => el.scrollWidth > el.clientWidth + 1).map((el) => el.textContent))
      assert.deepEqual(cut, [])
      await page.getByTestId('groups-n').fill('2')
      await page.getByTestId('groups-rounds').fill('2')
      await eventually(async () => (await page.getByTestId('groups-preview-line').innerText()) === TEXTS[lang].preview)
      await eventually(async () => /\d+ %/.test(await page.getByTestId('groups-coverage').innerText()))
      assert.equal(await page.getByTestId('plan-group').count(), 2)

      // Different tasks: block A for the first group, block B for the second; round 1 starts.
      await page.getByRole('button', { name: TEXTS[lang].different }).click()
      await choose(page, 'group-task', 'Block A', 0)
      await choose(page, 'group-task', 'Block B', 1)
      await shots(page, 'groups-plan', lang, size)
      await page.getByTestId('groups-start').click()
      await eventually(async () => (cockpit.snapshot() ?? {}).group_phase?.round === 1)
      const phase = (cockpit.snapshot() ?? {}).group_phase
      assert.equal(phase.rounds_total, 2)
      const taskOf = phase.task_of
      assert.deepEqual(Object.values(taskOf).sort(), [0, 1], `each group has its block: ${JSON.stringify(taskOf)}`)
      await page.getByTestId('phase-group').first().waitFor()

      // A member moves to the other group.
      const moved = phase.groups[0].members[0]
      await page.getByTestId('move-member').first().click()
      await page.locator('.q-menu .q-item', { hasText: phase.groups[1].name }).click()
      await eventually(async () => (cockpit.snapshot() ?? {}).group_phase.groups[1].members.includes(moved))
      await page.keyboard.press('Escape')
      await page.getByTestId('groups-dialog').waitFor({ state: 'detached' })

      // The group view on the projector.
      await page.getByTestId('groups-beamer').click()
      await waitScreen(beamer, 'people')
      await screenshot(beamer, `livetools-beamer-groups-${lang}`)

      // Free grouping on and off, then the group phase ends.
      await page.getByTestId('tool-groups').click()
      await page.getByTestId('groups-free').click()
      await eventually(async () => (cockpit.snapshot() ?? {}).free_grouping === true)
      await page.getByTestId('groups-free').click()
      await eventually(async () => (cockpit.snapshot() ?? {}).free_grouping === false)
      await page.getByTestId('groups-end').click()
      await eventually(async () => (cockpit.snapshot() ?? {}).group_phase === null)

      // Stations with a timer, then closed.
      await page.getByRole('button', { name: TEXTS[lang].stations }).click()
      await choose(page, 'group-task', 'Block B', 0)
      await choose(page, 'group-task', 'Block A', 1)
      await page
        .getByTestId('groups-dialog')
        .getByLabel(/Sekunden|seconds/)
        .fill('120')
      await page.getByTestId('stations-open').click()
      await eventually(async () => ((cockpit.snapshot() ?? {}).stations ?? []).length === 2)
      assert.ok(
        (cockpit.snapshot() ?? {}).stations.every((st) => typeof st.deadline_ms === 'number'),
        'stations run with a deadline',
      )
      await shots(page, 'stations-open', lang, size)
      await page.getByTestId('stations-close').click()
      await eventually(async () => ((cockpit.snapshot() ?? {}).stations ?? []).length === 0)
      await s.host.invoke('session_groups_end')

      // An earlier set: Dan is gone, Eve is new and joins the smallest group.
      const [set] = await s.host.invoke('session_group_sets')
      const round1 = set.rounds[0].groups
      await s.devices.Dan.close()
      delete s.devices.Dan
      s.devices.Eve = await s.join1('Eve')
      await s.devices.Eve.joined()
      await eventually(async () => (cockpit.snapshot() ?? {}).participants.some((p) => p.label === 'Eve' && p.connected))
      await page.keyboard.press('Escape')
      await page.getByTestId('groups-dialog').waitFor({ state: 'detached' })
      await page.getByTestId('tool-groups').click()
      await page.getByRole('button', { name: TEXTS[lang].same }).click()
      await page.getByTestId('group-set').first().waitFor()
      await page.getByTestId('group-set-use').first().click()
      const withDan = round1.findIndex((g) => g.includes('Dan'))
      await eventually(async () => (await page.getByTestId('plan-group').nth(withDan).innerText()).includes('Eve'))
      const texts = await page.getByTestId('plan-group').allInnerTexts()
      assert.ok(!texts.join().includes('Dan'), 'the absent member drops out')
      await shots(page, 'groups-set', lang, size)
      assert.deepEqual(page.errors, [])
    } catch (e) {
      await screenshot(page, `failed-${Date.now()}`)
      throw e
    } finally {
      await s.stop()
    }
  })
}

test('idea clusters, word-cloud terms and the moderated question wall (en, large)', async () => {
  const lang = 'en'
  const size = 'large'
  const s = await liveSetup(lang, size)
  const { page, beamer, cockpit, devices, host } = s
  try {
    // Idea wall: grouped by hand and by keys, renamed, on the projector.
    await host.invoke('session_open_question', { sqId: s.sq.ideas })
    await devices.Ada.answer(s.sq.ideas, { ideas: ['Longer breaks', 'Coffee'] })
    await devices.Bo.answer(s.sq.ideas, { ideas: ['<b>Fresh air</b>'] })
    await eventually(async () => (await page.getByTestId('idea').count()) === 3)
    assert.ok(
      (await page.getByTestId('idea').allInnerTexts()).some((x) => x.includes('<b>Fresh air</b>')),
      'an idea shows as text',
    )
    for (const name of ['Rest', 'Drinks']) {
      await page.getByTestId('idea-group-name').fill(name)
      await page.getByTestId('idea-group-add').click()
      await eventually(async () => (await page.getByTestId('idea-group').count()) === (name === 'Rest' ? 1 : 2))
    }
    const chart = () => (cockpit.snapshot() ?? {}).live_chart?.chart
    // The bus may get a snapshot a moment after the page.
    const keyOf = (text) => eventually(async () => chart().ideas.find((i) => i.text === text).key)
    // By hand: one idea into one group.
    await page.locator(`[data-testid="idea"][data-key="${await keyOf('Coffee')}"] [data-testid="idea-pick-group"]`).click()
    await page.locator('.q-menu .q-item', { hasText: 'Drinks' }).click()
    await eventually(async () => chart().ideas.find((i) => i.text === 'Coffee').group === 'Drinks')
    // By keys: two marked ideas into one group.
    for (const text of ['Longer breaks', '<b>Fresh air</b>']) await page.locator(`[data-testid="idea"][data-key="${await keyOf(text)}"] .q-checkbox`).click()
    await choose(page, 'idea-assign-target', 'Rest')
    await page.getByTestId('idea-assign').click()
    await eventually(async () => chart().groups.find((g) => g.name === 'Rest')?.size === 2)
    await page.getByTestId('idea-group-rename').first().click()
    await page.locator('.q-dialog input').fill('Recovery')
    await page.locator('.q-dialog .q-btn', { hasText: 'OK' }).click()
    await eventually(async () => chart().groups.some((g) => g.name === 'Recovery'))
    // The results panel of the idea question names the groups (Ada's answer keeps one per idea as a
    // list), never that list.
    await page.locator('[data-testid="live-plan"] [data-kind="entry"]', { hasText: 'Ideen zur Pause' }).first().click()
    const chips = () => page.locator('[data-testid="cluster-chip"] .q-chip__content').allInnerTexts()
    await eventually(
      async () =>
        (await chips())
          .map((c) => c.trim())
          .sort()
          .join('|') === 'Drinks|Recovery',
    )
    // A group's heading is set like the ideas below it and stays inside its column.
    const heading = await eventually(async () =>
      page
        .locator('[data-testid="chart-idea-group"]')
        .evaluateAll((hs) =>
          hs.map((h) => {
            const idea = h.parentElement.querySelector('[data-testid="chart-idea"]')
            return {
              size: parseFloat(getComputedStyle(h).fontSize),
              idea: parseFloat(getComputedStyle(idea).fontSize),
              over: h.scrollWidth - h.parentElement.clientWidth,
            }
          }),
        )
        .then((list) => (list.length ? list : null)),
    )
    for (const h of heading) assert.ok(h.size <= h.idea * 1.25 && h.over <= 1, JSON.stringify(h))
    await page.getByTestId('clusters-beamer').click()
    await waitScreen(beamer, 'clusters')
    await eventually(async () => (await beamer.getByTestId('screen-clusters').innerText()).includes('Recovery'))
    await screenshot(beamer, 'livetools-beamer-clusters-en')
    await shots(page, 'ideas', lang, size)
    await page.getByTestId('clusters-beamer-off').click()
    await host.invoke('session_close_question', { sqId: s.sq.ideas })

    // Word cloud: a term is hidden from the cockpit.
    await host.invoke('session_open_question', { sqId: s.sq.cloud })
    await devices.Ada.answer(s.sq.cloud, { words: ['sun', 'rain'] })
    await devices.Bo.answer(s.sq.cloud, { words: ['sun'] })
    await eventually(async () => (await page.getByTestId('wc-term').count()) === 2)
    await page.locator('[data-testid="wc-term"]', { hasText: 'rain' }).getByTestId('wc-toggle').click()
    await eventually(async () => (await page.locator('[data-testid="wc-term"]', { hasText: 'rain' }).getAttribute('data-hidden')) === '1')
    await host.invoke('session_close_question', { sqId: s.sq.cloud })

    // Question wall, moderated: a post waits, the panel opens by itself, approve, votes, label, projector.
    await page.getByTestId('qa-wall').locator('.q-item').first().click()
    await page.getByTestId('qa-enabled').click()
    await eventually(async () => (cockpit.snapshot() ?? {}).qa?.enabled === true)
    await page.getByTestId('qa-moderated').click()
    await eventually(async () => (cockpit.snapshot() ?? {}).qa?.moderated === true)
    await page.getByTestId('qa-all').click()
    await page.getByTestId('qa-attach').click()
    await eventually(async () => (cockpit.snapshot() ?? {}).qa?.all_allowed === true && (cockpit.snapshot() ?? {}).qa?.attach_allowed === true)
    await page.getByTestId('qa-wall').locator('.q-item').first().click()
    await eventually(async () => (await page.getByTestId('qa-wall').getAttribute('data-open')) === '0')
    const long = 'W'.repeat(280)
    devices.Ada.send('qa_ask', { text: 'When is the <i>exam</i>?', reach: 'all' })
    await eventually(async () => (await page.getByTestId('qa-wall').getAttribute('data-open')) === '1')
    const item = page.getByTestId('qa-item').first()
    assert.equal(await item.getAttribute('data-status'), 'pending')
    assert.equal(await item.getByTestId('qa-text').innerText(), 'When is the <i>exam</i>?')
    await item.getByTestId('qa-approve').click()
    await eventually(async () => (await item.getAttribute('data-status')) === 'open')
    const id = Number(await item.getAttribute('data-id'))
    // The post keeps a readable line beside the actions of an open post (not one word a line).
    const postWidth = await item.getByTestId('qa-text').evaluate((el) => el.getBoundingClientRect().width)
    assert.ok(postWidth >= 160, `the post is ${postWidth} px wide`)
    devices.Bo.send('qa_vote', { id, up: true })
    await eventually(async () => (await item.getByTestId('qa-votes').innerText()) === '+1 / −0')
    await item.getByTestId('qa-tag-edit').click()
    await page.getByTestId('qa-tag-input').fill('L'.repeat(35))
    await page.getByTestId('qa-tag-input').press('Enter')
    await eventually(async () => (cockpit.snapshot() ?? {}).qa.items.find((i) => i.id === id)?.tag === 'L'.repeat(30))
    await item.getByTestId('qa-show').click()
    await waitScreen(beamer, 'qa')
    // The longest post, one unbroken word, keeps the layout.
    devices.Cy.send('qa_ask', { text: long, reach: 'all' })
    const longItem = page.locator('[data-testid="qa-item"][data-status="pending"]')
    await longItem.waitFor()
    await shots(page, 'qa-wall', lang, size)
    await page.getByTestId('qa-hide-below').click()
    await page.locator('.q-menu .q-item', { hasText: /^3$/ }).click()
    await eventually(async () => (cockpit.snapshot() ?? {}).qa.hide_below === 3)
    assert.deepEqual(page.errors, [])
  } catch (e) {
    await screenshot(page, `failed-${Date.now()}`)
    throw e
  } finally {
    await s.stop()
  }
})

for (const [lang, size] of [
  ['de', 'small'],
  ['en', 'large'],
]) {
  test(`pace, podium, drawing, plenary answer and instant questions (${lang}, ${size})`, async () => {
    const s = await liveSetup(lang, size)
    const { page, beamer, cockpit, devices, host } = s
    try {
      // Pace: counts only; switched off, the votes are gone.
      await page.getByTestId('pace-toggle').click()
      await eventually(async () => (cockpit.snapshot() ?? {}).tempo?.enabled === true)
      for (const [name, value] of [
        ['Ada', 'fast'],
        ['Bo', 'fast'],
        ['Cy', 'slow'],
      ])
        devices[name].send('tempo', { value })
      await eventually(async () => (await page.getByTestId('pace-fast').innerText()).endsWith(': 2'))
      // The three devices' votes reach the server in any order.
      await eventually(async () => (await page.getByTestId('pace-slow').innerText()).endsWith(': 1')).catch(() => {})
      assert.ok((await page.getByTestId('pace-slow').innerText()).endsWith(': 1'))
      assert.ok(!/Ada|Bo|Cy/.test(await page.getByTestId('pace-counts').innerText()), 'no names with the pace')
      await page.getByTestId('pace-toggle').click()
      await eventually(async () => (cockpit.snapshot() ?? {}).tempo?.enabled === false)
      await page.getByTestId('pace-toggle').click()
      await eventually(async () => (await page.getByTestId('pace-fast').innerText()).endsWith(': 0'))

      // Podium: empty warns; after a graded question with and without names.
      await page.getByTestId('podium-show').click()
      await notice(page, TEXTS[lang].podiumEmpty)
      await page.getByTestId('podium-hide').click()
      await host.invoke('session_open_question', { sqId: s.sq.mc })
      await devices.Ada.answer(s.sq.mc, { choice: 'c1' })
      await devices.Bo.answer(s.sq.mc, { choice: 'c2' })
      await host.invoke('session_close_question', { sqId: s.sq.mc })
      await host.invoke('session_reveal', { sqId: s.sq.mc })
      await page.getByTestId('podium-show').click()
      await waitScreen(beamer, 'podium')
      await eventually(async () => (await beamer.getByTestId('screen-podium').innerText()).includes('Ada'))
      await page.getByTestId('podium-names').click()
      await eventually(async () => (cockpit.snapshot() ?? {}).podium?.names === false)
      await eventually(async () => !(await beamer.getByTestId('screen-podium').innerText()).includes('Ada'))
      await screenshot(beamer, `livetools-beamer-podium-${lang}`)
      await page.getByTestId('podium-hide').click()

      // Z draws a connected device; with the course scope a course name, sent to the projector.
      await page.locator('body').click({ position: { x: 5, y: 5 } })
      await page.keyboard.press('z')
      await page.getByTestId('picked').waitFor()
      const drawn = await page.getByTestId('picked').innerText()
      assert.ok(
        ['Ada', 'Bo', 'Cy', 'Dan'].some((n) => drawn.endsWith(`: ${n}`)),
        `drawn from the connected: ${drawn}`,
      )
      await eventually(async () => cockpit.seen('session://picked').length === 1)
      await choose(page, 'pick-scope', TEXTS[lang].course)
      // Shortcuts wait while a menu is on screen, also while it fades out.
      await page.locator('.q-menu').first().waitFor({ state: 'detached' })
      await page.locator('body').click({ position: { x: 5, y: 5 } })
      await page.keyboard.press('z')
      await eventually(async () => cockpit.seen('session://picked').length === 2)
      assert.ok(NAMES.includes(cockpit.seen('session://picked')[1].label))
      await waitScreen(beamer, 'picked')

      // Plenary answer to the open numeric question, recorded and on the projector.
      await host.invoke('session_open_question', { sqId: s.sq.numeric })
      await page.getByTestId('plenary-panel').locator('.q-item').first().click()
      await page.getByTestId('plenary-input').fill(TEXTS[lang].number)
      await page.getByTestId('plenary-record').click()
      await eventually(async () => (await page.getByTestId('plenary-last').innerText()) === TEXTS[lang].recorded)
      // The page shows the note as it sends the event; the bus gets it a moment later. Having it,
      // the projector has it too, before the request for its state below.
      await eventually(async () => cockpit.seen('session://plenum').at(-1)?.sq_id === s.sq.numeric).catch(() => {})
      assert.deepEqual(cockpit.seen('session://plenum').at(-1), { sq_id: s.sq.numeric, payload: { value: 3.5 } })
      cockpit.emit('beamer://zustand_anfrage')
      await eventually(async () => cockpit.seen('beamer://zustand').some((z) => z.plenumBySq?.[String(s.sq.numeric)]?.value === 3.5))
      await shots(page, 'pace-podium-plenary', lang, size)
      await host.invoke('session_close_question', { sqId: s.sq.numeric })

      // Instant poll with three texts, opened at once; then an open question.
      await page.getByTestId('tool-instant').click()
      await page.getByTestId('instant-title').fill('Mensa?')
      await page.getByTestId('instant-count').fill('3')
      const texts = ['Pizza', 'Pasta', 'Salat']
      for (const [i, text] of texts.entries()) await page.getByTestId('instant-text').nth(i).fill(text)
      await shots(page, 'instant', lang, size)
      await page.getByTestId('instant-create-open').click()
      const opened = await devices.Ada.waitFor((f) => f.t === 'question_open' && JSON.stringify(f.d).includes('Mensa?'))
      for (const text of texts) assert.ok(JSON.stringify(opened.d).includes(text), `option ${text} on the device`)
      await eventually(async () => (cockpit.snapshot() ?? {}).playlist.some((e) => e.title === 'Mensa?' && e.qtype === 'poll' && e.status === 'open'))
      await page.getByTestId('tool-instant').click()
      await page.getByRole('button', { name: lang === 'de' ? 'Offene Frage' : 'Open question' }).click()
      await page.getByTestId('instant-title').fill('Was bleibt?')
      await page.getByTestId('instant-create').click()
      await eventually(async () => (cockpit.snapshot() ?? {}).playlist.some((e) => e.title === 'Was bleibt?' && e.qtype === 'open' && e.status === 'queued'))
      assert.deepEqual(page.errors, [])
    } catch (e) {
      await screenshot(page, `failed-${Date.now()}`)
      throw e
    } finally {
      await s.stop()
    }
  })
}

test('files for one group and the phone remote paired through the participant server (de, large)', async () => {
  const lang = 'de'
  const size = 'large'
  const s = await liveSetup(lang, size)
  const { page, cockpit, host } = s
  const invoked = []
  page.on('request', (r) => r.url().includes('/invoke/') && invoked.push(r.url().split('/invoke/')[1]))
  try {
    await host.invoke('session_groups_plan', { nGroups: 2, scope: 'connected' })
    await host.invoke('session_groups_round', { round: 1 })
    await eventually(async () => (cockpit.snapshot() ?? {}).group_phase?.groups?.length === 2)
    await page.getByTestId('tool-files').click()
    const drop = (name, content, sizeBytes = null) =>
      page.getByTestId('handout-drop').evaluate(
        (el, [name, content, sizeBytes]) => {
          const file = new File([content], name, { type: 'application/pdf' })
          if (sizeBytes !== null) Object.defineProperty(file, 'size', { value: sizeBytes })
          const dt = new DataTransfer()
          dt.items.add(file)
          el.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }))
        },
        [name, content, sizeBytes],
      )
    // Too large: refused before reading, nothing reaches the backend.
    await drop('gross.pdf', '%PDF-1.4', 21 * 1024 * 1024)
    await notice(page, TEXTS[lang].tooLarge)
    assert.ok(!invoked.includes('handout_add_bytes'))
    // Empty: the backend's message.
    await drop('leer.pdf', '')
    await notice(page, TEXTS[lang].empty)
    await drop('blatt.pdf', '%PDF-1.4\n%%EOF\n')
    await page.getByTestId('handout-file').waitFor()
    await page.getByTestId('handout-text').fill('Lest bis morgen.')
    await page.getByRole('button', { name: TEXTS[lang].groups }).click()
    await choose(page, 'handout-groups', (cockpit.snapshot() ?? {}).group_phase.groups[0].name)
    await page.keyboard.press('Escape')
    await shots(page, 'files', lang, size)
    await page.getByTestId('handout-send').click()
    await notice(page, TEXTS[lang].sent)
    const group = (cockpit.snapshot() ?? {}).group_phase.groups[0]
    const inGroup = Object.entries(s.devices).filter(([name]) => group.members.includes(name))
    for (const [, d] of inGroup) await d.waitFor((f) => f.t === 'files' && JSON.stringify(f.d).includes('blatt.pdf'))
    // Nobody reached: a warning.
    await host.invoke('session_move_member', { clientId: group.member_ids[0], label: group.members[0], slot: null })
    await host.invoke('session_move_member', { clientId: group.member_ids[1], label: group.members[1], slot: null })
    await page.getByTestId('tool-files').click()
    await page.getByTestId('handout-text').fill('Noch da?')
    await page.getByRole('button', { name: TEXTS[lang].groups }).click()
    await choose(page, 'handout-groups', group.name)
    await page.keyboard.press('Escape')
    await page.getByTestId('handout-send').click()
    await page.locator('.q-notification.bg-warning', { hasText: TEXTS[lang].sentNone }).waitFor()
    await page.keyboard.press('Escape')

    // Remote: paired over the participant server, connected within 5 s, its stand and keys, then ended.
    await host.invoke('session_open_question', { sqId: s.sq.ideas })
    await s.devices.Ada.answer(s.sq.ideas, { ideas: ['Pause'] })
    await page.getByTestId('tool-remote').click()
    const codeText = await eventually(async () => (await page.getByTestId('remote-code').innerText()).match(/\d{6}/)?.[0])
    await page.getByTestId('remote-qr').locator('svg').waitFor()
    const base = `http://127.0.0.1:${s.join.port}/fernbedienung`
    const post = (path, body) => fetch(`${base}/${path}`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) })
    const login = await post('anmelden', { code: codeText })
    assert.equal(login.status, 200)
    const { token } = await login.json()
    const pairedAt = Date.now()
    await eventually(async () => (await page.getByTestId('remote-status').getAttribute('data-connected')) === '1', 5000)
    assert.ok(Date.now() - pairedAt < 5000)
    await screenshot(page, `livetools-remote-${lang}-${size}`)
    const stand = await eventually(async () => {
      const r = await (await post('stand', { t: token })).json()
      return r?.session === true && r.offen === 'Ideen zur Pause' ? r : null
    })
    assert.equal(stand.antworten, 1)
    assert.equal(typeof stand.haupt, 'string')
    assert.match(stand.position, /^(Eintrag \d+ von \d+ im Plan)?$/)
    for (const taste of ['haupt', 'vor', 'zurueck', 'aufloesen']) assert.equal((await post('taste', { t: token, taste })).status, 204)
    await eventually(async () => cockpit.seen('fernbedienung://taste').join() === 'haupt,vor,zurueck,aufloesen')
    await page.getByTestId('remote-end').click()
    await page.getByTestId('remote-dialog').waitFor({ state: 'detached' })
    assert.equal((await host.invoke('fern_status')).angemeldet, false)
    assert.equal((await post('stand', { t: token })).status, 401)
    // The dialog is closed: no more status polling. A poll sent just before closing may be reported
    // late; a request sent after closing is reported after it, so counting starts once that one is seen.
    const later = page.waitForRequest((r) => r.url().endsWith('/commands'))
    await page.evaluate(() => fetch('/commands').then(() => {}))
    await later
    const polls = invoked.filter((n) => n === 'fern_status').length
    await new Promise((r) => setTimeout(r, 3200))
    assert.equal(invoked.filter((n) => n === 'fern_status').length, polls)
    assert.deepEqual(page.errors, [])
  } catch (e) {
    await screenshot(page, `failed-${Date.now()}`)
    throw e
  } finally {
    await s.stop()
  }
})
