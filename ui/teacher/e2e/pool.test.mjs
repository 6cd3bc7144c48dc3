// The topics and questions page in Debian's Chromium against the real test host.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { copyFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { isDeepStrictEqual } from 'node:util'
import { openPage, screenshot, scrollsSideways, SIZES, browserAndHosts } from './support/host.mjs'
import { eventually } from './support/bus.mjs'
import { seedAllTypes, questionsOfEveryType } from './support/seed.mjs'

let browser
const freshHost = browserAndHosts((b) => (browser = b))

/** Waits until read() gives want, since page and host answer after the action; then compares. */
async function settled(read, want, message) {
  await eventually(async () => isDeepStrictEqual(await read(), want)).catch(() => {})
  assert.deepEqual(await read(), want, message)
}

const row = (page, title) => page.locator('[data-testid="question-list"] tbody tr', { hasText: title })
const topicNode = (page, name) => page.locator(`[data-topic-name=${JSON.stringify(name)}]`)

async function poolPage(host, opts = {}) {
  const page = await openPage(browser, host, '/cockpit/pool', opts)
  await page.locator('[data-page="PoolPage"]').waitFor()
  await page.waitForLoadState('networkidle')
  return page
}

async function topicAction(page, name, action) {
  await topicNode(page, name).locator('[data-testid^="topic-menu-"]').click()
  await page.locator(`.q-menu [data-testid="topic-act-${action}"]`).click()
}

test('the preview shows a question of every type, in both languages and both sizes', async () => {
  const host = await freshHost()
  const { topicId } = await seedAllTypes(host)
  await host.invoke('topic_rename', { id: topicId, name: 'Alle Typen', i18nJson: JSON.stringify({ en: { name: 'All types' } }) })
  for (const [locale, size] of [
    ['de', 'small'],
    ['en', 'large'],
  ]) {
    const page = await poolPage(host, { size, prefs: { 'zentavio.locale': locale, 'content.lang': locale } })
    await topicNode(page, 'Alle Typen').click()
    await page.locator('[data-testid="question-list"] tbody tr[data-title]').first().waitFor()
    assert.equal(await page.locator('[data-testid="question-list"] tbody tr[data-title]').count(), 19)
    // Every type's badge reads whole, and the titles keep room beside the panes (both were cut).
    const list = await page.getByTestId('question-list').evaluate((t) => ({
      cutBadges: [...t.querySelectorAll('tbody td .q-badge')]
        .filter((b) => b.closest('td').scrollWidth > b.closest('td').clientWidth + 1)
        .map((b) => b.textContent),
      titleWidth: t.querySelector('th[data-col="title"]').getBoundingClientRect().width,
    }))
    assert.deepEqual(list.cutBadges, [], `${locale} ${size}`)
    assert.ok(list.titleWidth >= 160, `the titles have ${list.titleWidth} px (${locale} ${size})`)
    for (const [qtype, title] of questionsOfEveryType('')) {
      await row(page, title).click()
      const view = page.locator(`[data-testid="question-view"][data-qtype="${qtype}"]`)
      await view.waitFor()
      assert.equal((await view.getByTestId('qv-title').innerText()).trim(), title, qtype)
    }
    // A typeset formula, the cloze solutions with the wrong option struck through, a loaded picture.
    await row(page, 'Ableitung').click()
    await page.locator('[data-qtype="formula"] [data-testid="qv-body"] .katex').first().waitFor()
    await row(page, 'Lückentext').click()
    const gap = page.locator('[data-qtype="cloze"] .zv-luecke--loesung')
    await gap.waitFor()
    assert.match(await gap.innerText(), /^Rom\|Roma\s+Mailand$/)
    assert.equal(await gap.locator('s').innerText(), 'Mailand')
    await row(page, 'Bildklick').click()
    const img = page.locator('[data-qtype="hotspot"] [data-testid="qv-picture"] img')
    await img.waitFor()
    await page.waitForFunction(() => document.querySelector('[data-qtype="hotspot"] img')?.complete)
    assert.ok((await img.evaluate((el) => el.naturalWidth)) > 0, 'the picture loaded')
    assert.equal(await page.locator('[data-qtype="hotspot"] .zv-region--ziel').count(), 1)
    await row(page, 'Hauptstadt').click()
    await page.locator('[data-qtype="mc_single"] [data-correct="1"]').first().waitFor()
    assert.equal(await page.locator('[data-qtype="mc_single"] [data-correct="1"]').count(), 1)
    await screenshot(page, `pool-preview-${locale}-${size}`)
    assert.equal(await scrollsSideways(page), false, `${locale} ${size} scrolls sideways`)
    assert.deepEqual(page.errors, [])
    await page.context().close()
  }
})

test('topics are created, renamed with a translation, moved, duplicated, archived and deleted deep', async () => {
  const host = await freshHost()
  const page = await poolPage(host, { prefs: { 'zentavio.locale': 'de' } })
  const create = async (name, parent = null) => {
    if (parent) await topicAction(page, parent, 'sub')
    else await page.getByTestId('topic-new').click()
    await page.getByTestId('topic-name').fill(name)
    await page.getByTestId('topic-name-ok').click()
    await topicNode(page, name).waitFor()
  }
  await create('Physik')
  await create('Chemie')
  await create('Optik', 'Physik')
  await host.invoke('question_create', {
    input: {
      topic_id: (await host.invoke('topics_tree')).find((t) => t.name === 'Optik').id,
      qtype: 'open',
      title: 'Licht',
      body_md: 'Was ist Licht?',
      options_json: '{}',
    },
  })

  await topicAction(page, 'Chemie', 'rename')
  await page.getByTestId('topic-name').fill('Chemie I')
  await page.getByTestId('topic-name-en').fill('Chemistry I')
  await page.getByTestId('topic-name-ok').click()
  await topicNode(page, 'Chemie I').waitFor()
  const chem = (await host.invoke('topics_tree')).find((t) => t.name === 'Chemie I')
  assert.deepEqual(JSON.parse(chem.i18n_json), { en: { name: 'Chemistry I' } })

  // Moved under Physik: the tree shows it there.
  await topicAction(page, 'Chemie I', 'move')
  await page.locator('.q-dialog .q-radio', { hasText: 'Physik' }).click()
  await page.locator('.q-dialog .q-btn', { hasText: 'OK' }).click()
  await page.waitForFunction(() => !document.querySelector('.q-dialog'))
  const physik = (await host.invoke('topics_tree')).find((t) => t.name === 'Physik')
  // The dialog closes before the page sends the move.
  await settled(async () => (await host.invoke('topics_tree')).find((t) => t.name === 'Chemie I').parent_id, physik.id)

  await topicAction(page, 'Physik', 'duplicate')
  await page.locator('.q-dialog input').fill('Physik 2')
  await page.locator('.q-dialog .q-btn', { hasText: 'OK' }).click()
  await topicNode(page, 'Physik 2').waitFor()
  const tree = await host.invoke('topics_tree')
  const copy = tree.find((t) => t.name === 'Physik 2')
  assert.equal(tree.filter((t) => t.parent_id === copy.id).length, 2, 'the copy has both subtopics')

  await topicAction(page, 'Physik 2', 'archive')
  await topicNode(page, 'Physik 2').waitFor({ state: 'detached' })
  await page.getByTestId('topics-archived').click()
  await topicNode(page, 'Physik 2').waitFor()
  assert.equal((await host.invoke('topics_tree')).find((t) => t.name === 'Physik 2').archived, true)

  // Deleted with everything in it.
  await topicAction(page, 'Physik 2', 'delete')
  await page.locator('.q-dialog', { hasText: 'Physik 2' }).waitFor()
  await page.locator('.q-dialog .q-btn', { hasText: 'Löschen' }).click()
  await topicNode(page, 'Physik 2').waitFor({ state: 'detached' })
  assert.equal(
    (await host.invoke('topics_tree')).some((t) => t.name.startsWith('Physik 2') || t.parent_id === copy.id),
    false,
  )

  // A topic a playlist uses cannot be deleted: the dialog names the playlist and offers archiving.
  const pl = await host.invoke('playlist_create', { parentId: null, name: 'Semester <b>1</b>' })
  await host.invoke('playlist_include_topic', { target: pl, topicId: physik.id })
  await topicAction(page, 'Physik', 'delete')
  const used = page.getByTestId('used-dialog')
  await used.waitFor()
  assert.equal((await used.getByTestId('used-playlists').innerText()).trim(), 'Semester <b>1</b>')
  await screenshot(page, 'pool-topic-used-de')
  await used.getByTestId('used-archive').click()
  await used.waitFor({ state: 'detached' })
  await settled(async () => (await host.invoke('topics_tree')).find((t) => t.name === 'Physik').archived, true)
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

test('search in the three scopes, type filter, reordering and a scenario for several questions', async () => {
  const host = await freshHost()
  const top = await host.invoke('topic_create', { parentId: null, name: 'Biologie' })
  const sub = await host.invoke('topic_create', { parentId: top, name: 'Zellen' })
  const other = await host.invoke('topic_create', { parentId: null, name: 'Geschichte' })
  const mk = (topic_id, title, body_md, qtype = 'open', options = {}) =>
    host.invoke('question_create', { input: { topic_id, qtype, title, body_md, options_json: JSON.stringify(options) } })
  await mk(top, 'Erste', 'Was macht das Mitochondrium?')
  await mk(top, 'Zweite', 'Wie atmen Pflanzen?', 'poll', {
    choices: [
      { id: 'c1', text_md: 'Ja' },
      { id: 'c2', text_md: 'Nein' },
    ],
  })
  await mk(sub, 'Dritte', 'Mitochondrium im Detail')
  await mk(other, 'Vierte', 'Das Mitochondrium der Römer')
  const page = await poolPage(host, { prefs: { 'zentavio.locale': 'de', 'pool.selectedTopic': String(top) } })
  await row(page, 'Erste').waitFor()

  const titles = async () => page.locator('[data-testid="question-list"] tbody tr[data-title]').evaluateAll((rs) => rs.map((r) => r.dataset.title))
  // Search hits come by relevance, so only the plain list has an order to compare.
  const waitTitles = async (want, ordered = true) => {
    const norm = (list) => (ordered ? list : [...list].sort())
    await page
      .waitForFunction(
        ([w, o]) => {
          const got = [...document.querySelectorAll('[data-testid="question-list"] tbody tr[data-title]')].map((r) => r.dataset.title)
          return JSON.stringify(o ? got : got.sort()) === JSON.stringify(w)
        },
        [norm(want), ordered],
        { timeout: 5000 },
      )
      .catch(() => {})
    assert.deepEqual(norm(await titles()), norm(want))
  }
  await page.getByTestId('search').fill('mitochondrium')
  for (const [scope, want] of [
    ['Dieses Thema', ['Erste']],
    ['Mit Unterthemen', ['Erste', 'Dritte']],
    ['Alle Themen', ['Erste', 'Dritte', 'Vierte']],
  ]) {
    await page.getByTestId('scope').click()
    await page.getByRole('option', { name: scope }).click()
    await waitTitles(want, false)
  }
  await page.getByTestId('search').fill('')
  await page.getByTestId('type-filter').click()
  await page.getByRole('option', { name: 'Abstimmung', exact: true }).click()
  await waitTitles(['Zweite'])
  await page
    .locator('.q-field', { has: page.getByTestId('type-filter') })
    .locator('.q-field__focusable-action', { hasText: 'cancel' })
    .click()
  await page.getByTestId('scope').click()
  await page.getByRole('option', { name: 'Dieses Thema' }).click()
  await waitTitles(['Erste', 'Zweite'])

  // One step down with question_swap_order.
  const firstId = (await host.invoke('question_search', { filter: { topic_id: top } }))[0].id
  await page.getByTestId(`q-down-${firstId}`).click()
  await waitTitles(['Zweite', 'Erste'])

  // Both get a scenario.
  const scen = await host.invoke('scenario_create', { topicId: top, title: 'Fallbeispiel', bodyMd: 'Ein Labor.', i18nJson: '{}' })
  await page.getByTestId('check-all').click()
  await settled(async () => (await page.getByTestId('bulk-count').innerText()).trim(), '2 ausgewählt')
  const bound = await host.commands()
  for (const [id, command] of [
    ['bulk-print', 'questions_print_data'],
    ['bulk-export', 'transfer_export_questions'],
    ['bulk-table', 'questions_export_table'],
  ])
    assert.equal(await page.getByTestId(id).count(), bound.get(command) ? 1 : 0, `${id} follows ${command}`)
  await page.getByTestId('bulk-scenario').click()
  await page.locator('.q-dialog .q-radio', { hasText: 'Fallbeispiel' }).click()
  await page.locator('.q-dialog .q-btn', { hasText: 'OK' }).click()
  await page.locator('.q-notification', { hasText: 'Szenario für 2 Fragen gesetzt' }).waitFor()
  const after = await host.invoke('question_search', { filter: { topic_id: top } })
  assert.deepEqual(
    after.map((q) => q.scenario_id),
    [scen, scen],
  )
  await screenshot(page, 'pool-bulk-de')
  // "(kein Szenario)" takes it away again, and the notice says that.
  await page.getByTestId('bulk-scenario').click()
  await page.locator('.q-dialog .q-radio', { hasText: 'kein Szenario' }).click()
  await page.locator('.q-dialog .q-btn', { hasText: 'OK' }).click()
  await page.locator('.q-notification', { hasText: 'Szenario von 2 Fragen entfernt' }).waitFor()
  const cleared = await host.invoke('question_search', { filter: { topic_id: top } })
  assert.deepEqual(
    cleared.map((q) => q.scenario_id ?? null),
    [null, null],
  )
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

test('column widths survive a reload', async () => {
  const host = await freshHost()
  const t = await host.invoke('topic_create', { parentId: null, name: 'Breiten' })
  await host.invoke('question_create', { input: { topic_id: t, qtype: 'open', title: 'Eine Frage', body_md: 'x', options_json: '{}' } })
  const page = await poolPage(host, { size: 'large' })
  const head = page.locator('th[data-col="title"]')
  // Measured once the row is in, since the loaded list may move the column's edge.
  await row(page, 'Eine Frage').waitFor()
  const before = (await head.boundingBox()).width
  const handle = await page.getByTestId('col-resize-title').boundingBox()
  await page.mouse.move(handle.x + 2, handle.y + 5)
  await page.mouse.down()
  await page.mouse.move(handle.x - 98, handle.y + 5, { steps: 5 })
  await page.mouse.up()
  const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('pool.colWidths')))
  assert.ok(stored.title < before - 50, `stored ${stored.title} after ${before}`)
  await page.reload()
  await row(page, 'Eine Frage').waitFor()
  assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('pool.colWidths')).title), stored.title)
  assert.ok(Math.abs((await page.locator('th[data-col="title"]').boundingBox()).width - stored.title) <= 2)
  await page.context().close()
})

test('bad input: a rejection leaves the page as it was, names with HTML or 300 characters stay text, stored HTML runs nothing', async () => {
  const host = await freshHost()
  const long = 'L'.repeat(300)
  await host.invoke('topic_create', { parentId: null, name: '<img src=x onerror="window.__boom=1">' })
  const t = await host.invoke('topic_create', { parentId: null, name: long })
  await host.invoke('question_create', {
    input: {
      topic_id: t,
      qtype: 'open',
      title: '<script>window.__boom=2</script>',
      body_md: '<b>fett</b><img src=x onerror="window.__boom=3">',
      options_json: '{}',
    },
  })
  const page = await poolPage(host, { prefs: { 'pool.selectedTopic': String(t) } })
  await topicNode(page, '<img src=x onerror="window.__boom=1">').waitFor()
  await row(page, '<script>').click()
  await page.getByTestId('question-view').waitFor()
  assert.equal((await page.getByTestId('qv-title').innerText()).trim(), '<script>window.__boom=2</script>')
  // Stored HTML reads as its text and marks; none of its elements reaches the page.
  assert.equal((await page.getByTestId('qv-body').innerText()).trim(), 'fett')
  assert.equal(await page.locator('[data-testid="qv-body"] strong').count(), 1)
  assert.equal(await page.locator('[data-testid="qv-body"] img').count(), 0)
  assert.equal(await page.evaluate(() => window.__boom ?? null), null)
  assert.equal(await scrollsSideways(page), false, 'a 300-character name pushes the page sideways')

  await page.route('**/invoke/topic_create', (route) =>
    route.fulfill({ status: 400, contentType: 'application/json', body: '{"code":"invalid","message":"Der Name ist zu lang"}' }),
  )
  const before = await page.locator('[data-topic-name]').count()
  await page.getByTestId('topic-new').click()
  await page.getByTestId('topic-name').fill('Neu')
  await page.getByTestId('topic-name-ok').click()
  await page.locator('.q-notification', { hasText: 'Der Name ist zu lang' }).waitFor()
  assert.equal(await page.locator('[data-topic-name]').count(), before)
  await screenshot(page, 'pool-bad-input-de')
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

test('pasted quiz-tool text is imported into the topic with the tag "import"', async () => {
  const host = await freshHost()
  const t = await host.invoke('topic_create', { parentId: null, name: 'Import' })
  const page = await poolPage(host, { prefs: { 'pool.selectedTopic': String(t) } })
  await page.getByTestId('import-open').click()
  await page.getByTestId('import-text').fill('Was ist 2+2?\nA. 3\nB. 4\nANSWER: B\n\nWas ist 3+3?\nA. 6\nB. 7\nANSWER: A\n')
  await page.getByTestId('import-check').click()
  await page.getByTestId('import-preview').waitFor()
  await page.getByTestId('import-commit').click()
  await page.getByTestId('import-dialog').waitFor({ state: 'detached' })
  await row(page, 'Was ist 3+3?').waitFor()
  const list = await host.invoke('question_search', { filter: { topic_id: t } })
  assert.equal(list.length, 2)
  assert.ok(
    list.every((q) =>
      q.tags
        .split(',')
        .map((s) => s.trim())
        .includes('import'),
    ),
  )
  await page.context().close()

  // GIFT from another tool: the preview names what the import cannot keep, in the interface
  // language, and shows the texts formatted, without the format marker or the answer block.
  const gift =
    '$CATEGORY: $course$/Chemie\n\n::Fett::[html]Welches Metall ist <b>flüssig</b>?{=Quecksilber ~%50%Zinn ~Eisen}\n\n' +
    '::Lücke::Die Hauptstadt {=Berlin ~Bonn} liegt an der Spree.\n'
  const looks = [
    ['de', 'Kategorie „$course$/Chemie“', 'als richtig zählt: Quecksilber'],
    ['en', 'category “$course$/Chemie”', 'counted as right: Quecksilber'],
  ]
  for (const [locale, category, weights] of looks) {
    const p = await poolPage(host, { prefs: { 'zentavio.locale': locale, 'pool.selectedTopic': String(t) } })
    await p.getByTestId('import-open').click()
    await p.getByTestId('import-text').fill(gift)
    await p.getByTestId('import-check').click()
    await p.getByTestId('import-preview').waitFor()
    const first = p.getByTestId('import-candidate').first()
    const notes = await first.getByTestId('import-warnings').innerText()
    assert.ok(notes.includes(category) && notes.includes(weights), notes)
    assert.equal(await first.locator('[data-testid="import-body"] strong').innerText(), 'flüssig')
    const shown = await p.getByTestId('import-preview').innerText()
    assert.ok(!shown.includes('[html]') && !shown.includes('<b>') && !shown.includes('{='), shown)
    assert.ok(shown.includes('Die Hauptstadt ___ liegt an der Spree.'), shown)
    await screenshot(p, `pool-import-warnings-${locale}`)
    if (locale === 'de') {
      await p.getByTestId('import-commit').click()
      await p.locator('.q-notification', { hasText: '2 Fragen importiert, 4 Hinweise' }).waitFor()
      const fett = (await host.invoke('question_search', { filter: { topic_id: t } })).find((q) => q.title === 'Fett')
      assert.equal((await host.invoke('question_get', { id: fett.id })).body_md, 'Welches Metall ist **flüssig**?')
    }
    assert.deepEqual(p.errors, [])
    await p.context().close()
  }
})

test('an inline SVG of a Moodle file shows in the preview as an image, never as text or live markup', async () => {
  const host = await freshHost()
  const page = await poolPage(host)
  const svg = Buffer.from('<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20"><circle cx="10" cy="10" r="8"/></svg>').toString('base64')
  const xml =
    '<?xml version="1.0" encoding="UTF-8"?><quiz><question type="essay"><name><text>Kreis</text></name>' +
    `<questiontext format="html"><text><![CDATA[<p>Was zeigt das Bild?</p><p><img src="data:image/svg+xml;base64,${svg}" alt="Kreis"></p>]]></text></questiontext>` +
    '</question></quiz>'
  await page.getByTestId('import-open').click()
  await page.getByTestId('import-text').fill(xml)
  await page.getByTestId('import-check').click()
  await page.getByTestId('import-preview').waitFor()
  const body = page.getByTestId('import-body').first()
  assert.ok((await body.locator('img').getAttribute('src')).startsWith('data:image/svg+xml;base64,'))
  assert.equal(await body.locator('svg').count(), 0)
  assert.ok(!(await body.innerText()).includes('base64'), await body.innerText())
  await screenshot(page, 'pool-import-inline-svg')
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

test('what a file holds beyond its text is named above its questions, and the unread columns at the row', async () => {
  const host = await freshHost()
  const file = join(host.dir, 'fussball.csv')
  // UTF-8 beside Windows-1252 bytes, one of them a byte Windows-1252 leaves undefined (so the file fits
  // neither encoding whole), and columns of other names: nothing of it is lost unsaid.
  writeFileSync(
    file,
    Buffer.concat([
      Buffer.from('question,option_a,option_b,answer,explanation\nHow far is the penalty mark?,9.15 m,11 m,B,Eleven metres.\nWho wrote it? Jürgen or J'),
      Buffer.from([0xfc]),
      Buffer.from('rgen?,,,,Both'),
      Buffer.from([0x81]),
      Buffer.from('.\n'),
    ]),
  )
  const page = await poolPage(host, { prefs: { 'zentavio.locale': 'de' } })
  await page.getByTestId('import-open').click()
  await page.getByTestId('import-file').click()
  await page.locator('.zv-pfad-dialog input').fill(file)
  await page.locator('.zv-pfad-dialog .q-btn', { hasText: 'OK' }).click()
  await page.getByTestId('import-preview').waitFor()
  const fileNotes = await page.getByTestId('import-file-warnings').innerText()
  assert.ok(fileNotes.includes('keiner bekannten Zeichenkodierung'), fileNotes)
  const rowNotes = await page.getByTestId('import-candidate').first().getByTestId('import-warnings').innerText()
  assert.ok(rowNotes.includes('option_a, option_b, answer') && rowNotes.includes('(9.15 m, 11 m) und ein Schlüssel (B)'), rowNotes)
  assert.ok((await page.getByTestId('import-candidate').nth(1).innerText()).includes('Jürgen or Jürgen?'))
  assert.equal(await page.getByTestId('import-warning-count').innerText(), '· 3 Hinweise')
  // Typed over, the text is no longer the file's: its warning goes.
  await page.getByTestId('import-text').fill('Frage\nWas?\n')
  await page.getByTestId('import-check').click()
  await page.getByTestId('import-preview').waitFor()
  assert.equal(await page.getByTestId('import-file-warnings').count(), 0)
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

test('a formula saved without its result is named above the questions, in both languages', async () => {
  const host = await freshHost()
  // A sheet as a program that computes no formulas writes it: the formula, no value.
  const file = join(host.dir, 'formel.xlsx')
  copyFileSync(fileURLToPath(new URL('../../../tests/fixtures/import/formel_ohne_ergebnis.xlsx', import.meta.url)), file)
  for (const [locale, words] of [
    ['de', 'ohne gespeichertes Ergebnis, werden leer gelesen (1: D3)'],
    ['en', 'no saved result are read as empty (1: D3)'],
  ]) {
    const page = await poolPage(host, { prefs: { 'zentavio.locale': locale } })
    await page.getByTestId('import-open').click()
    await page.getByTestId('import-file').click()
    await page.locator('.zv-pfad-dialog input').fill(file)
    await page.locator('.zv-pfad-dialog .q-btn', { hasText: 'OK' }).click()
    await page.getByTestId('import-preview').waitFor()
    const fileNotes = await page.getByTestId('import-file-warnings').innerText()
    assert.ok(fileNotes.includes(words), fileNotes)
    await screenshot(page, `pool-import-formula-${locale}`)
    assert.deepEqual(page.errors, [])
    await page.context().close()
  }
})

test('an AI answer is checked 400 ms after the last change, once for two quick pastes, latest findings only', async () => {
  const host = await freshHost()
  const page = await poolPage(host, { prefs: { 'zentavio.locale': 'en' } })
  const checks = []
  page.on('request', (r) => {
    if (r.url().endsWith('/invoke/transfer_check_json')) checks.push(JSON.parse(r.postData()).text)
  })
  await page.getByTestId('ki-open').click()
  await page.getByTestId('ki-answer').waitFor()
  const paste = (text) =>
    page.evaluate((t) => {
      const area = document.querySelector('[data-testid="ki-answer"]')
      area.value = t
      area.dispatchEvent(new Event('input', { bubbles: true }))
    }, text)
  // The page's clock stands still and moves only on request, so that a busy machine can neither
  // stretch the 150 ms between the pastes nor the 400 ms before the check.
  await page.clock.install()
  await page.clock.pauseAt(Date.now() + 1000)
  await paste('{"format": "kaputt"')
  await page.clock.runFor(150)
  await paste('kein json')
  await page.clock.runFor(399)
  assert.deepEqual(checks, [], 'checked before 400 ms had passed')
  await page.clock.runFor(1)
  await page.getByTestId('ki-result').waitFor()
  // Whatever else was still waiting to be checked is sent by now; its request takes a moment to be seen.
  await page.clock.runFor(600)
  await page.clock.resume()
  await new Promise((r) => setTimeout(r, 300))
  assert.deepEqual(checks, ['kein json'])
  assert.ok((await page.getByTestId('ki-error').innerText()).trim().length > 0)
  await screenshot(page, 'pool-ki-en')
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

test('cockpit://refocus for this window reloads the page unless a dialog is open', async () => {
  const host = await freshHost()
  const t = await host.invoke('topic_create', { parentId: null, name: 'Fokus' })
  // Every read of the topics or the list, from the page's first request on.
  const ctx = await browser.newContext({ viewport: SIZES.small })
  const reads = []
  const answered = new Set()
  ctx.on('request', (r) => /\/invoke\/(topics_tree|question_search)$/.test(r.url()) && reads.push(r))
  ctx.on('requestfinished', (r) => answered.add(r))
  ctx.on('requestfailed', (r) => answered.add(r))
  const idle = () => reads.every((r) => answered.has(r))
  const readsSince = (n) => reads.slice(n).map((r) => r.url().replace(/.*\/invoke\//, ''))
  const page = await poolPage(host, { prefs: { 'pool.selectedTopic': String(t) }, context: ctx })
  await page.getByTestId('list-empty').waitFor()
  // The first load has read this topic's list and nothing is under way, so only a reload can show a new question.
  await eventually(async () => idle() && reads.some((r) => r.url().endsWith('/question_search') && JSON.parse(r.postData()).filter.topic_id === t))
  // A second subscriber, after the page's own: once it has the event, the page's handler has run.
  await page.evaluate(() => {
    window.__refocused = []
    void window.__zvBridgeApi.listen('cockpit://refocus', (label) => window.__refocused.push(label))
  })
  const refocus = async (label) => {
    const seen = await page.evaluate(() => window.__refocused.length)
    const from = reads.length
    await page.evaluate((l) => window.__zvBridgeApi.emit('cockpit://refocus', l), label)
    await page.waitForFunction((n) => window.__refocused.length > n, seen)
    return from
  }
  const mk = (title) => host.invoke('question_create', { input: { topic_id: t, qtype: 'open', title, body_md: 'x', options_json: '{}' } })
  await mk('Von außen')
  let from = await refocus('cockpit2')
  await page.waitForTimeout(500)
  assert.equal(await row(page, 'Von außen').count(), 0, 'another window got the focus')
  assert.deepEqual(readsSince(from), [], 'another window got the focus')
  await refocus('cockpit')
  await row(page, 'Von außen').waitFor()

  await mk('Noch eine')
  await page.getByTestId('import-open').click()
  await page.getByTestId('import-dialog').waitFor()
  await eventually(async () => idle())
  from = await refocus('cockpit')
  await page.waitForTimeout(500)
  assert.equal(await row(page, 'Noch eine').count(), 0, 'reloaded behind an open dialog')
  assert.deepEqual(readsSince(from), [], 'reloaded behind an open dialog')
  await page.context().close()
})

test('a spreadsheet file is read, previewed and imported with the tag "import" and its name as source', async () => {
  const host = await freshHost()
  const t = await host.invoke('topic_create', { parentId: null, name: 'Tabelle' })
  const file = join(host.dir, 'fragen.csv')
  writeFileSync(file, 'Typ;Titel;Frage;Musterloesung\nopen;Tabellenfrage;Was steht in der Tabelle?;Zeilen\n')
  const page = await poolPage(host, { prefs: { 'pool.selectedTopic': String(t) } })
  await page.getByTestId('import-open').click()
  await page.getByTestId('import-file').click()
  await page.locator('.zv-pfad-dialog input').fill(file)
  await page.locator('.zv-pfad-dialog .q-btn', { hasText: 'OK' }).click()
  await page.getByTestId('import-preview').waitFor()
  await page.getByTestId('import-commit').click()
  await row(page, 'Tabellenfrage').waitFor()
  const [q] = await host.invoke('question_search', { filter: { topic_id: t } })
  assert.equal(q.source, 'fragen.csv')
  assert.ok(
    q.tags
      .split(',')
      .map((s) => s.trim())
      .includes('import'),
  )
  assert.deepEqual(page.errors, [])
  await page.context().close()
})
