// The playlists page in Debian's Chromium against the real test host: playlists and their trees
// edited through the page, checked through the backend's own commands, and the start dialog with
// its bridge calls recorded in the page.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { isDeepStrictEqual } from 'node:util'
import { startHost, launchBrowser, openPage, screenshot, scrollsSideways } from './support/host.mjs'
import { eventually } from './support/bus.mjs'

let browser
const hosts = []

/** Waits until read() gives want, since page and host answer after the action; then compares. */
async function settled(read, want, message) {
  await eventually(async () => isDeepStrictEqual(await read(), want)).catch(() => {})
  assert.deepEqual(await read(), want, message)
}

/** The same for a text that must match a pattern. */
async function settledMatch(read, pattern, message) {
  await eventually(async () => pattern.test(await read())).catch(() => {})
  assert.match(await read(), pattern, message)
}

before(async () => {
  browser = await launchBrowser()
})
after(async () => {
  await browser?.close()
  for (const h of hosts) await h.stop()
})

async function freshHost() {
  const h = await startHost()
  hosts.push(h)
  return h
}

const choices = (...texts) => texts.map((text_md, i) => ({ id: `c${i + 1}`, text_md }))

/** A topic "Mechanik" with four questions, two of them in the scenario "Fallbeispiel", and a course. */
async function seedBank(host) {
  const topicId = await host.invoke('topic_create', { parentId: null, name: 'Mechanik' })
  const q = async (qtype, title, options, extra = {}) =>
    host.invoke('question_create', {
      input: { topic_id: topicId, qtype, title, body_md: `${title}?`, options_json: JSON.stringify(options), solution_md: `Lösung ${title}`, ...extra },
    })
  const ids = {
    kraft: await q('mc_single', 'Kraft', { choices: choices('Newton', 'Joule'), correct: ['c1'] }),
    einheiten: await q('mc_multi', 'Einheiten', { choices: choices('kg', 'm', 'Liter'), correct: ['c1', 'c2'] }),
    meinung: await q('poll', 'Meinung', { choices: choices('Gut', 'Schlecht') }),
    erklaerung: await q('open', 'Erklärung', { max_len: 200 }),
  }
  await host.invoke('question_time_budget_set', { id: ids.kraft, seconds: 120 })
  const scenarioId = await host.invoke('scenario_create', { topicId, title: 'Fallbeispiel', bodyMd: 'Ein Wagen rollt.', i18nJson: '{}' })
  await host.invoke('questions_set_scenario', { ids: [ids.kraft, ids.einheiten], scenarioId })
  const courseId = await host.invoke('course_create', { name: 'Physik 1', semester: 'WS 26', description: '' })
  return { topicId, scenarioId, courseId, ids }
}

async function plPage(host, { locale = 'de', size = 'small', route = '/cockpit/playlists', prefs = {}, setup } = {}) {
  const ctx = await browser.newContext({ viewport: size === 'large' ? { width: 1920, height: 1080 } : { width: 1280, height: 800 } })
  if (setup) await setup(ctx)
  const page = await openPage(browser, host, route, { context: ctx, prefs: { 'zentavio.locale': locale, 'content.lang': locale, ...prefs } })
  await page.locator('[data-page="PlaylistsPage"]').waitFor()
  await page.waitForLoadState('networkidle')
  return page
}

const treeRow = (page, name) => page.locator(`[data-testid="pl-tree"] [data-name=${JSON.stringify(name)}]`)
const listRow = (page, name) => page.locator(`[data-testid="pl-table"] tbody tr[data-name=${JSON.stringify(name)}]`)
async function rowAction(page, name, action) {
  await treeRow(page, name).first().locator('[data-testid^="node-menu-"], [data-testid^="item-menu-"]').click()
  await page.locator(`.q-menu [data-testid="${action}"]`).click()
}
async function rootAction(page, action) {
  await page.getByTestId('pl-root-menu').click()
  await page.locator(`.q-menu [data-testid="${action}"]`).click()
}
const closedDialogs = (page) => page.waitForFunction(() => !document.querySelector('.q-dialog'))
async function selectOption(page, testid, text) {
  await page.getByTestId(testid).click()
  await page.locator('.q-menu .q-item', { hasText: text }).first().click()
}
const rootsOf = (host) => host.invoke('playlist_roots')
async function treeOf(host, name) {
  const root = (await rootsOf(host)).find((r) => r.name === name)
  return { root, tree: await host.invoke('playlist_tree', { rootId: root.id }) }
}

test('a playlist is made with course, topic and semester and filled from the bank', async () => {
  const host = await freshHost()
  const { ids, scenarioId } = await seedBank(host)
  const page = await plPage(host)
  await page.getByTestId('pl-none').waitFor()

  await page.getByTestId('pl-new').click()
  await page.getByTestId('pl-form-name').fill('Vorlesung Mechanik')
  await selectOption(page, 'pl-form-course', 'Physik 1')
  await selectOption(page, 'pl-form-topic', 'Mechanik')
  await page.getByTestId('pl-form-semester').fill('WS 26')
  await page.getByTestId('pl-form-ok').click()
  await listRow(page, 'Vorlesung Mechanik').waitFor()
  const root = (await rootsOf(host)).find((r) => r.name === 'Vorlesung Mechanik')
  assert.equal(root.course_name, 'Physik 1')
  assert.equal(root.topic_name, 'Mechanik')
  assert.equal(root.semester, 'WS 26')
  await settledMatch(() => page.getByTestId('pl-root-meta').innerText(), /Physik 1 · WS 26 · Mechanik/)

  // The whole topic with its scenario grouped.
  await page.getByTestId('pl-add').click()
  await page.getByTestId('add-ok').click()
  await closedDialogs(page)
  await treeRow(page, 'Meinung').waitFor()
  let { tree } = await treeOf(host, 'Vorlesung Mechanik')
  const grouped = tree.nodes.find((n) => n.scenario_id === scenarioId)
  assert.ok(grouped, 'the scenario became a node of its own')
  assert.deepEqual(
    tree.items
      .filter((i) => i.playlist_id === grouped.id)
      .map((i) => i.question_id)
      .sort(),
    [ids.kraft, ids.einheiten].sort(),
  )

  // A section with the scenario, and one with single questions.
  await page.getByTestId('pl-section-new').click()
  await page.locator('.q-dialog input').fill('Übung')
  await page.locator('.q-dialog .q-btn', { hasText: 'OK' }).click()
  await treeRow(page, 'Übung').waitFor()
  await rowAction(page, 'Übung', 'node-act-add')
  await page.locator('.q-dialog [data-testid="add-mode"] .q-radio', { hasText: 'Szenario' }).click()
  await page.locator('.q-dialog [data-testid="add-scenarios"] .q-radio', { hasText: 'Fallbeispiel' }).click()
  await page.getByTestId('add-ok').click()
  await closedDialogs(page)
  await rowAction(page, 'Übung', 'node-act-add')
  await page.locator('.q-dialog [data-testid="add-mode"] .q-radio', { hasText: 'Einzelne' }).click()
  await page.locator('.q-dialog [data-testid="add-questions"] .q-checkbox', { hasText: 'Meinung' }).click()
  await page.locator('.q-dialog [data-testid="add-questions"] .q-checkbox', { hasText: 'Erklärung' }).click()
  await page.getByTestId('add-ok').click()
  await closedDialogs(page)
  // The dialogs close before the page sends the additions.
  const inUebung = async () => {
    ;({ tree } = await treeOf(host, 'Vorlesung Mechanik'))
    const uebung = tree.nodes.find((n) => n.name === 'Übung')
    const under = (id) =>
      tree.nodes
        .filter((n) => n.parent_id === id)
        .map((n) => n.id)
        .flatMap((c) => [c, ...under(c)])
    return tree.items
      .filter((i) => [uebung.id, ...under(uebung.id)].includes(i.playlist_id))
      .map((i) => i.question_id)
      .sort()
  }
  await settled(inUebung, [ids.kraft, ids.einheiten, ids.meinung, ids.erklaerung].sort())
  await screenshot(page, 'playlists-filled-de-small')
  assert.equal(await scrollsSideways(page), false)
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

/** A playlist built through commands: a direct item, section "Teil A" with four items, section "Teil B" with two. */
async function seedPlaylist(host, bank, name = 'Plan') {
  const rootId = await host.invoke('playlist_create', { parentId: null, name })
  await host.invoke('playlist_set_meta', { id: rootId, courseId: bank.courseId, topicId: bank.topicId, semester: 'WS 26' })
  await host.invoke('playlist_add_questions', { playlistId: rootId, questionIds: [bank.ids.erklaerung] })
  const a = await host.invoke('playlist_create', { parentId: rootId, name: 'Teil A' })
  await host.invoke('playlist_add_questions', { playlistId: a, questionIds: [bank.ids.kraft, bank.ids.einheiten, bank.ids.meinung, bank.ids.erklaerung] })
  const b = await host.invoke('playlist_create', { parentId: rootId, name: 'Teil B' })
  await host.invoke('playlist_add_questions', { playlistId: b, questionIds: [bank.ids.meinung, bank.ids.kraft] })
  return { rootId, a, b }
}

test('sections: block, pool, skip, priorities, peer instruction and the pin', async () => {
  const host = await freshHost()
  const bank = await seedBank(host)
  const { rootId, a, b } = await seedPlaylist(host, bank)
  const page = await plPage(host)
  await treeRow(page, 'Teil A').waitFor()

  // A block with a work assignment and the scenario.
  await rowAction(page, 'Teil B', 'node-act-block')
  await page.getByTestId('block-on').click()
  await selectOption(page, 'block-scenario', 'Fallbeispiel')
  await page.getByTestId('block-preamble').fill('Diskutiert zu zweit.')
  await page.getByTestId('block-ok').click()
  await treeRow(page, 'Teil B').getByTestId('node-block').waitFor()
  let tree = await host.invoke('playlist_tree', { rootId })
  let nb = tree.nodes.find((n) => n.id === b)
  assert.equal(nb.kind, 'complex')
  assert.equal(nb.preamble_md, 'Diskutiert zu zweit.')
  assert.equal(nb.scenario_id, bank.scenarioId)
  await treeRow(page, 'Teil B').click()
  await page.getByTestId('pl-preview-preamble').waitFor()

  // Pool: bad values are refused in the field, 2 is stored and shown.
  await rowAction(page, 'Teil A', 'node-act-pool')
  for (const bad of ['-1', 'abc', '1000000000']) {
    // From a good value, so that the refusal shows as a change of the button.
    await page.getByTestId('pool-n').fill('3')
    await settled(() => page.getByTestId('pool-ok').isDisabled(), false, bad)
    await page.getByTestId('pool-n').fill(bad)
    await settled(() => page.getByTestId('pool-ok').isDisabled(), true, bad)
  }
  await page.getByTestId('pool-n').fill('2')
  await page.getByTestId('pool-ok').click()
  await page.waitForFunction(() => document.querySelector('[data-testid="node-pool"]')?.textContent?.includes('2 aus 4'))
  tree = await host.invoke('playlist_tree', { rootId })
  assert.equal(tree.nodes.find((n) => n.id === a).pool_n, 2)

  // Skipped and back.
  await rowAction(page, 'Teil A', 'node-act-skip')
  await treeRow(page, 'Teil A').getByTestId('node-skipped').waitFor()
  assert.equal((await host.invoke('playlist_tree', { rootId })).nodes.find((n) => n.id === a).skipped, true)

  // Priority: a click cycles should → must → could → should; keys 1–3 on the selected row.
  const kraft = treeRow(page, 'Kraft').first()
  const prio = kraft.getByTestId('item-prio')
  const kraftId = tree.items.find((i) => i.playlist_id === a && i.question_id === bank.ids.kraft).id
  const stored = async () => (await host.invoke('playlist_tree', { rootId })).items.find((i) => i.id === kraftId).priority
  for (const expected of [1, 3, 2]) {
    await prio.click()
    await page.waitForFunction(
      ([id, p]) => document.querySelector(`[data-key="i${id}"] [data-testid="item-prio"]`)?.getAttribute('data-prio') === String(p),
      [kraftId, expected],
    )
    assert.equal(await stored(), expected)
  }
  await kraft.locator('span.zv-pl__name').first().click()
  for (const key of ['3', '1', '2']) {
    await page.keyboard.press(key)
    await page.waitForFunction(
      ([id, p]) => document.querySelector(`[data-key="i${id}"] [data-testid="item-prio"]`)?.getAttribute('data-prio') === p,
      [kraftId, key],
    )
  }
  assert.equal(await stored(), 2)

  // Peer instruction on choice items only.
  assert.equal(await kraft.getByTestId('item-pi').count(), 1)
  assert.equal(await treeRow(page, 'Einheiten').first().getByTestId('item-pi').count(), 1)
  assert.equal(await treeRow(page, 'Meinung').first().getByTestId('item-pi').count(), 0, 'no flag on a poll')
  await kraft.getByTestId('item-pi').click()
  await page.waitForFunction((id) => document.querySelector(`[data-key="i${id}"] [data-testid="item-pi"]`)?.getAttribute('data-on') === '1', kraftId)
  assert.equal((await host.invoke('playlist_tree', { rootId })).items.find((i) => i.id === kraftId).peer_instruction, true)

  // Pinned as next.
  await rowAction(page, 'Einheiten', 'item-act-pin')
  await treeRow(page, 'Einheiten').first().getByTestId('row-pinned').waitFor()
  const root = (await host.invoke('playlist_tree', { rootId })).nodes.find((n) => n.id === rootId)
  assert.equal(
    root.next_item_id,
    (await host.invoke('playlist_tree', { rootId })).items.find((i) => i.playlist_id === a && i.question_id === bank.ids.einheiten).id,
  )
  await screenshot(page, 'playlists-sections-de-small')
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

test('move, copy into another playlist, ungroup, archive with undo, duplicate for another course', async () => {
  const host = await freshHost()
  const bank = await seedBank(host)
  const { rootId, a, b } = await seedPlaylist(host, bank)
  const other = await host.invoke('playlist_create', { parentId: null, name: 'Anderer Plan' })
  const course2 = await host.invoke('course_create', { name: 'Physik 2', semester: 'SS 27', description: '' })
  const page = await plPage(host, { prefs: { 'playlists.selectedRoot': String(rootId) } })
  await treeRow(page, 'Teil A').waitFor()

  // Teil B moves into Teil A.
  await rowAction(page, 'Teil B', 'node-act-move')
  await page.locator('.q-dialog .q-radio', { hasText: 'Plan › Teil A' }).first().click()
  await page.locator('.q-dialog .q-btn', { hasText: 'OK' }).click()
  await closedDialogs(page)
  // The dialogs close before the page sends the change.
  await settled(async () => (await host.invoke('playlist_tree', { rootId })).nodes.find((n) => n.id === b).parent_id, a)
  let tree

  // Teil A copied into the other playlist, with its subsection.
  await rowAction(page, 'Teil A', 'node-act-copy-to')
  await page.locator('.q-dialog .q-radio', { hasText: 'Anderer Plan' }).first().click()
  await page.locator('.q-dialog .q-btn', { hasText: 'OK' }).click()
  await closedDialogs(page)
  await settled(async () => (await host.invoke('playlist_tree', { rootId: other })).nodes.map((n) => n.name).sort(), ['Anderer Plan', 'Teil A', 'Teil B'])
  await settled(async () => (await host.invoke('playlist_tree', { rootId: other })).items.length, 6)

  // Ungrouped: Teil B's items move up into Teil A.
  await rowAction(page, 'Teil B', 'node-act-ungroup')
  await treeRow(page, 'Teil B').waitFor({ state: 'detached' })
  tree = await host.invoke('playlist_tree', { rootId })
  assert.equal(tree.items.filter((i) => i.playlist_id === a).length, 6)

  // An item moved to the top level.
  await rowAction(page, 'Meinung', 'item-act-move')
  await page
    .locator('.q-dialog .q-radio')
    .filter({ hasText: /^Plan$/ })
    .click()
  await page.locator('.q-dialog .q-btn', { hasText: 'OK' }).click()
  await closedDialogs(page)
  await settled(async () => (await host.invoke('playlist_tree', { rootId })).items.filter((i) => i.playlist_id === rootId).length, 2)

  // Archived, then undone.
  await rootAction(page, 'pl-act-archive')
  await page.locator('.q-notification', { hasText: '„Plan“ archiviert.' }).waitFor()
  await listRow(page, 'Plan').waitFor({ state: 'detached' })
  assert.equal((await rootsOf(host)).find((r) => r.id === rootId).archived, true)
  await page.locator('.q-notification .q-btn', { hasText: 'Rückgängig' }).click()
  await listRow(page, 'Plan').waitFor()
  assert.equal((await rootsOf(host)).find((r) => r.id === rootId).archived, false)

  // Duplicated for another course and semester.
  await listRow(page, 'Plan').click()
  await rootAction(page, 'pl-act-duplicate')
  await page.getByTestId('pl-form-name').fill('Plan SS 27')
  await selectOption(page, 'pl-form-course', 'Physik 2')
  await page.getByTestId('pl-form-semester').fill('SS 27')
  await page.getByTestId('pl-form-ok').click()
  await listRow(page, 'Plan SS 27').waitFor()
  const dup = (await rootsOf(host)).find((r) => r.name === 'Plan SS 27')
  assert.equal(dup.course_id, course2)
  assert.equal(dup.semester, 'SS 27')
  assert.equal(dup.total, (await rootsOf(host)).find((r) => r.id === rootId).total)
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

test('printing with and without solutions lays out the tree', async () => {
  const host = await freshHost()
  const bank = await seedBank(host)
  const { rootId } = await seedPlaylist(host, bank)
  const page = await plPage(host, { prefs: { 'playlists.selectedRoot': String(rootId) }, setup: (ctx) => boundInPage(ctx, ['print_window']) })
  await treeRow(page, 'Teil A').waitFor()
  const sheets = []
  let release
  await page.route('**/invoke/print_window', async (route) => {
    sheets.push(
      await page.evaluate(() => ({
        headings: [...document.querySelectorAll('#zv-druckbereich h2, #zv-druckbereich h3')].map((h) => h.textContent.trim()),
        solutions: document.querySelectorAll('#zv-druckbereich .zv-druck-loesung').length,
        questions: document.querySelectorAll('#zv-druckbereich .zv-druck-frage').length,
        text: document.getElementById('zv-druckbereich')?.textContent ?? '',
      })),
    )
    await route.fulfill({ status: 200, contentType: 'application/json', body: 'null' })
    release?.()
  })
  for (const [action, withSolutions] of [
    ['pl-act-print', false],
    ['pl-act-print-solutions', true],
  ]) {
    const done = new Promise((r) => (release = r))
    await rootAction(page, action)
    await done
    const s = sheets.at(-1)
    assert.equal(s.questions, 7, action)
    assert.ok(s.headings.includes('Teil A') && s.headings.includes('Teil B'), s.headings.join('|'))
    assert.match(s.text, /Plan/)
    assert.equal(s.solutions > 0, withSolutions, action)
  }
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

test('queries, columns after a reload, long names and a tree changed elsewhere', async () => {
  const host = await freshHost()
  const bank = await seedBank(host)
  const first = await seedPlaylist(host, bank, 'Erster Plan')
  const long = 'Sehr langer Name '.repeat(18).slice(0, 300)
  const second = await seedPlaylist(host, bank, long)
  await host.invoke('playlist_rename', { id: second.a, name: long, i18nJson: '{}' })

  // root selects the playlist.
  let page = await plPage(host, { route: `/cockpit/playlists?root=${second.rootId}` })
  await page.locator(`[data-testid="pl-table"] tr.zv-pl__zeile--aktiv[data-root="${second.rootId}"]`).waitFor()
  assert.equal(await scrollsSideways(page), false, 'a 300-character name keeps the layout')
  const box = await page.getByTestId('pl-root-menu').boundingBox()
  assert.ok(box && box.x + box.width <= 1280, 'the playlist menu stays in the window')

  // Columns: one shown, one hidden, one narrowed; all survive a reload.
  await page.getByTestId('pl-columns-menu').click()
  await page.locator('.q-menu [data-testid="pl-col-used"]').click()
  await page.locator('.q-menu [data-testid="pl-col-semester"]').click()
  await page.keyboard.press('Escape')
  await page.locator('.q-menu').waitFor({ state: 'detached' })
  await page.locator('th[data-col="used"]').waitFor()
  await page.locator('th[data-col="semester"]').waitFor({ state: 'detached' })
  const handle = await page.locator('th[data-col="name"] .zv-pl__spaltengriff').boundingBox()
  await page.mouse.move(handle.x + 2, handle.y + 5)
  await page.mouse.down()
  await page.mouse.move(handle.x - 40, handle.y + 5, { steps: 4 })
  await page.mouse.up()
  const cols = async () => page.$$eval('[data-testid="pl-table"] th', (ths) => ths.map((th) => th.dataset.col))
  const before = await cols()
  assert.ok(before.includes('used') && !before.includes('semester'), before.join(','))
  const width = (await page.locator('th[data-col="name"]').boundingBox()).width
  await page.reload()
  await page.locator(`[data-testid="pl-table"] tr.zv-pl__zeile--aktiv[data-root="${second.rootId}"]`).waitFor()
  assert.deepEqual(await cols(), before)
  assert.ok(Math.abs((await page.locator('th[data-col="name"]').boundingBox()).width - width) < 2)

  // A section deleted in the second cockpit meanwhile: the refusal is shown and the tree read again.
  await listRow(page, 'Erster Plan').click()
  // The other playlist has a "Teil B" too; only this one's tree has a "Teil A".
  await page.locator(`[data-testid="pl-table"] tr.zv-pl__zeile--aktiv[data-root="${first.rootId}"]`).waitFor()
  await treeRow(page, 'Teil A').waitFor()
  await treeRow(page, 'Teil B').waitFor()
  await host.invoke('playlist_delete', { id: first.b })
  await rowAction(page, 'Teil B', 'node-act-skip')
  await page.locator('.q-notification--standard.bg-negative').first().waitFor()
  await treeRow(page, 'Teil B').waitFor({ state: 'detached' })
  assert.deepEqual(page.errors, [])
  await page.context().close()

  // start with an id opens the start dialog (once the session commands are there).
  page = await plPage(host, { route: `/cockpit/playlists?start=${first.rootId}`, setup: (ctx) => fakeSession(ctx, {}) })
  await page.getByTestId('start-dialog').waitFor()
  await settledMatch(() => page.getByTestId('start-dialog').innerText(), /Erster Plan/)
  await page.context().close()
})

/** The page's command list reports these commands bound; the check answers their calls itself. */
async function boundInPage(ctx, names) {
  const wanted = new Set(names)
  await ctx.route('**/commands', async (route) => {
    const res = await route.fetch()
    const list = await res.json()
    await route.fulfill({ response: res, json: list.map((c) => (wanted.has(c.name) ? { ...c, bound: true } : c)) })
  })
}

/**
 * The session commands through the page: the command list reports them bound, and their calls are
 * recorded with their arguments and answered as given.
 */
async function fakeSession(ctx, { suspended = [], current = null, prepare = { code: 'ABC123', session_id: 41 } }) {
  const calls = []
  await boundInPage(ctx, ['session_prepare', 'session_suspended_list', 'session_resume', 'session_current'])
  // The relay answers its check: a start over it goes ahead.
  const answers = { session_prepare: prepare, session_suspended_list: suspended, session_resume: { code: 'XYZ' }, session_current: current, relay_check: null }
  for (const name of Object.keys(answers)) {
    await ctx.route(`**/invoke/${name}`, async (route) => {
      calls.push({ name, args: JSON.parse(route.request().postData() || '{}') })
      await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(answers[name]) })
    })
  }
  return calls
}

test('the start dialog sends the chosen questions, options and access path', async () => {
  const host = await freshHost()
  const bank = await seedBank(host)
  const { rootId, a } = await seedPlaylist(host, bank)
  await host.invoke('playlist_set_pool', { id: a, n: 2 })
  const tree = await host.invoke('playlist_tree', { rootId })
  const kraftA = tree.items.find((i) => i.playlist_id === a && i.question_id === bank.ids.kraft)
  await host.invoke('playlist_item_set_pi', { id: kraftA.id, pi: true })
  for (const [locale, size] of [
    ['de', 'small'],
    ['en', 'large'],
  ]) {
    let calls
    const page = await plPage(host, {
      locale,
      size,
      prefs: { 'playlists.selectedRoot': String(rootId), 'ui.experte': '1', 'playlists.joinMode': 'verified', 'conn.mode': 'relay', 'conn.relaySaal': '1' },
      setup: async (ctx) => (calls = await fakeSession(ctx, {})),
    })
    await page.getByTestId('pl-run').click()
    const dialog = page.getByTestId('start-dialog')
    await dialog.waitFor()
    // Pool 2 of 4 in Teil A: 1 direct + 2 drawn + 2 in Teil B.
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="start-candidates"] [data-item]').length === 5)
    await settled(() => page.getByTestId('start-summary').innerText(), locale === 'de' ? 'Alle Abschnitte' : 'All sections')
    // Verified is not offered (no participant with a student ID): the stored choice steps down to named,
    // once the course's participants have come.
    await settled(
      () => page.locator('[data-testid="start-join"] .q-radio[aria-checked="true"]').innerText(),
      locale === 'de' ? 'Mit Namen aus dem Kurs' : 'With names from the course',
    )
    await page.getByTestId('start-verified-needs').waitFor()
    // Teil B off: the summary names the rest.
    await page.getByTestId(`start-group-n${(await host.invoke('playlist_tree', { rootId })).nodes.find((n) => n.name === 'Teil B').id}`).click()
    await settled(() => page.getByTestId('start-summary').innerText(), `${locale === 'de' ? 'Direkt in der Playlist' : 'Directly in the playlist'} · Teil A`)
    await page.getByTestId('start-beamer-only').click()
    await screenshot(page, `playlists-start-${locale}-${size}`)
    assert.equal(await scrollsSideways(page), false)
    await page.getByTestId('start-go').click()
    await page.waitForURL(/#\/cockpit\/live/)
    const prep = calls.find((c) => c.name === 'session_prepare').args
    const offered = prep.playlistItemIds
    assert.equal(offered.length, 3)
    const byId = new Map(tree.items.map((i) => [i.id, i]))
    assert.deepEqual(
      prep.questionIds,
      prep.playlistItemIds.map((id) => byId.get(id).question_id),
    )
    // Run-list order: the direct item first, then Teil A's drawn ones in their order.
    assert.equal(byId.get(prep.playlistItemIds[0]).playlist_id, rootId)
    const drawn = prep.playlistItemIds.slice(1).map((id) => byId.get(id))
    assert.ok(drawn.every((i) => i.playlist_id === a))
    assert.ok(drawn[0].sort_order < drawn[1].sort_order)
    assert.deepEqual(prep.peerInstructionIds, drawn.some((i) => i.id === kraftA.id) ? [bank.ids.kraft] : [])
    assert.equal(prep.joinMode, 'named')
    assert.equal(prep.courseId, bank.courseId)
    assert.equal(prep.playlistId, rootId)
    assert.equal(prep.beamerOnly, true)
    assert.equal(prep.allowReview, false)
    assert.equal(prep.followupDays, 0)
    assert.equal(prep.allowGuests, true)
    // Never chosen, the question language follows the interface language.
    assert.equal(prep.questionLang, locale)
    assert.equal(prep.probe, false)
    assert.equal(prep.saal, true)
    assert.equal(typeof prep.relayUrl, 'string')
    assert.deepEqual(page.errors, [])
    await page.context().close()
  }
})

test('a relay unreachable when the start dialog opens: the local network is offered first, a start over the relay is refused and stores no session', async () => {
  // Nothing listens on port 1: the relay cannot be reached.
  const host = await startHost({ env: { ZENTAVIO_RELAY_URL: 'http://127.0.0.1:1' } })
  hosts.push(host)
  const bank = await seedBank(host)
  const { rootId } = await seedPlaylist(host, bank)
  for (const [locale, size] of [
    ['de', 'small'],
    ['en', 'large'],
  ]) {
    const page = await plPage(host, { locale, size, prefs: { 'playlists.selectedRoot': String(rootId), 'conn.mode': 'relay' } })
    const before = (await host.invoke('archive_sessions', {})).length
    await page.getByTestId('pl-run').click()
    await page.getByTestId('start-dialog').waitFor()
    // The check when the dialog opens finds no relay: the main button starts on the local network.
    await page.getByTestId('start-relay-down').waitFor()
    assert.match(await page.getByTestId('start-go').innerText(), locale === 'de' ? /Im lokalen Netz starten/ : /Start on the local network/)
    await screenshot(page, `playlists-relay-down-${locale}-${size}`)
    // The teacher may still try the relay.
    await page.getByTestId('start-relay').click()
    const refusal = page.locator('.q-dialog', { hasText: locale === 'de' ? 'Relay nicht erreichbar' : 'Relay unreachable' })
    await refusal.waitFor()
    assert.match(await refusal.innerText(), locale === 'de' ? /Das Relay ist nicht erreichbar/ : /The relay cannot be reached/)
    // The refused start left nothing for the archive or the evaluations.
    assert.equal((await host.invoke('archive_sessions', {})).length, before)
    await screenshot(page, `playlists-relay-refused-${locale}-${size}`)
    // The teacher chooses the local network; the session then runs without the relay.
    await refusal.locator('.q-btn', { hasText: locale === 'de' ? 'Im lokalen Netz starten' : 'Start on the local network' }).click()
    await page.waitForURL(/#\/cockpit\/live/)
    const current = await host.invoke('session_current')
    assert.equal(current.relay, false)
    await host.invoke('session_end')
    assert.equal((await host.invoke('archive_sessions', {})).length, before + 1)
    assert.deepEqual(page.errors, [])
    await page.context().close()
  }
})

test('proceeding, survey, a running session and a suspended one', async () => {
  const host = await freshHost()
  const bank = await seedBank(host)
  const { rootId } = await seedPlaylist(host, bank)

  // Marks: the ticks in order of ticking; a survey is remembered under its session id.
  let calls
  let page = await plPage(host, { prefs: { 'playlists.selectedRoot': String(rootId) }, setup: async (ctx) => (calls = await fakeSession(ctx, {})) })
  await page.getByTestId('pl-run').click()
  await page.getByTestId('start-dialog').waitFor()
  // The dialog has read the playlist and ticked every item; a choice made before would be reset.
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="start-candidates"] [data-ticked="1"]').length === 7)
  // Outside expert mode with a course: anonymous and named only.
  await settled(() => page.locator('[data-testid="start-join"] .q-radio').allInnerTexts(), ['Anonym', 'Mit Namen aus dem Kurs'])
  await page.locator('[data-testid="start-proceeding"] .q-radio', { hasText: 'Reihenfolge der Häkchen' }).click()
  await settled(() => page.locator('[data-testid="start-candidates"] [data-ticked="1"]').count(), 0)
  const items = page.locator('[data-testid="start-candidates"] [data-item]')
  const pickedIds = []
  for (const i of [4, 1, 6]) {
    await items.nth(i).locator('.q-checkbox').click()
    pickedIds.push(Number(await items.nth(i).getAttribute('data-item')))
  }
  await settledMatch(() => page.getByTestId('start-count').innerText(), /3 Fragen gewählt/)
  await page.getByTestId('start-survey').click()
  await page.getByTestId('start-go').click()
  await page.waitForURL(/#\/cockpit\/live/)
  const url = new URL(page.url().replace('#', ''))
  assert.equal(url.searchParams.get('next'), 'marks')
  assert.deepEqual(url.searchParams.get('marks').split(',').map(Number), pickedIds)
  const prep = calls.find((c) => c.name === 'session_prepare').args
  assert.deepEqual(
    prep.playlistItemIds,
    [...pickedIds].sort((x, y) => x - y),
    'run-list order',
  )
  assert.equal(prep.joinMode, 'anonymous')
  assert.equal(await page.evaluate(() => localStorage.getItem('session.ohneAufloesung.41')), '1')
  await page.context().close()

  // A running session refuses every start.
  page = await plPage(host, {
    prefs: { 'playlists.selectedRoot': String(rootId) },
    setup: async (ctx) => (calls = await fakeSession(ctx, { current: { phase: 'running', id: 5 } })),
  })
  // The page knows of the running session once the cockpit offers its way back to it.
  await page.getByTestId('nav-live').waitFor()
  await page.getByTestId('pl-run').click()
  await page.locator('.q-notification', { hasText: 'Es läuft bereits eine Session' }).waitFor()
  assert.equal(await page.getByTestId('start-dialog').count(), 0)
  assert.equal(calls.filter((c) => c.name === 'session_prepare').length, 0)
  await page.context().close()

  // A suspended session of this playlist turns the button into resume.
  const suspended = [{ id: 17, playlist_id: rootId, playlist_root_id: rootId, suspended_at: '2026-12-01 10:00:00' }]
  page = await plPage(host, {
    prefs: { 'playlists.selectedRoot': String(rootId), 'conn.mode': 'hotspot' },
    setup: async (ctx) => (calls = await fakeSession(ctx, { suspended })),
  })
  await page.waitForFunction(() => /fortsetzen/.test(document.querySelector('[data-testid="pl-run"]')?.textContent ?? ''))
  await page.getByTestId('pl-run').click()
  await page.waitForURL(/#\/cockpit\/live/)
  assert.deepEqual(calls.find((c) => c.name === 'session_resume').args, { sessionId: 17, relayUrl: null, saal: false })
  await page.context().close()
})

test('a fresh playlist starts with every item ticked; weak finds none without results', async () => {
  const host = await freshHost()
  const bank = await seedBank(host)
  const { rootId } = await seedPlaylist(host, bank)
  let listed = false
  const page = await plPage(host, {
    prefs: { 'playlists.selectedRoot': String(rootId) },
    setup: async (ctx) => {
      await fakeSession(ctx, {})
      ctx.on('requestfinished', (r) => (listed ||= r.url().endsWith('/invoke/session_suspended_list')))
    },
  })
  // Only the list of suspended sessions can turn the label, so it is read once that list has come.
  await eventually(async () => listed)
  assert.match(await page.getByTestId('pl-run').innerText(), /Session starten$/)
  await page.getByTestId('pl-run').click()
  // Nothing used: "open" ticks every item.
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="start-candidates"] [data-ticked="1"]').length === 7)
  await page.getByTestId('start-preset-weak').click()
  await settledMatch(() => page.getByTestId('start-notice').innerText(), /Keine schwachen Fragen/)
  await settled(() => page.getByTestId('start-go').isDisabled(), true, 'with nothing chosen there is nothing to start')
  await page.context().close()
})
