// Browser checks, against the real test host, of the smaller ways the pages reach the backend: the
// notes around a question and around a playlist section, all topics as one exchange file, and a
// whole playlist inserted into another one as a section.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync } from 'node:fs'
import { join } from 'node:path'
import { openPage, startHost, sharedBrowser } from './support/host.mjs'

let browser
sharedBrowser((b) => (browser = b))

async function answerPath(page, path) {
  await page.locator('.zv-pfad-dialog input').fill(path)
  await page.locator('.zv-pfad-dialog .q-btn', { hasText: 'OK' }).click()
}

test('notes around a question, all topics exported, and a playlist inserted into another (de)', async () => {
  const host = await startHost({ locale: 'de' })
  try {
    const top = await host.invoke('topic_create', { parentId: null, name: 'Physik' })
    const sub = await host.invoke('topic_create', { parentId: top, name: 'Mechanik' })
    await host.invoke('topic_create', { parentId: null, name: 'Chemie' })
    await host.invoke('topic_note_set', { id: top, note: 'Immer mit Versuch beginnen.' })
    const q = await host.invoke('question_create', {
      input: { topic_id: sub, qtype: 'open', title: 'Hebel', body_md: 'Wie wirkt ein Hebel?', options_json: '{}' },
    })
    await host.invoke('question_note_set', { id: q, note: 'Wippe mitbringen.' })
    const a = await host.invoke('playlist_create', { name: 'Stunde A' })
    const partA = await host.invoke('playlist_create', { parentId: a, name: 'Einstieg' })
    await host.invoke('playlist_note_set', { id: partA, note: 'Fünf Minuten.' })
    await host.invoke('playlist_add_questions', { playlistId: partA, questionIds: [q] })
    const b = await host.invoke('playlist_create', { name: 'Stunde B' })

    // The question's own note and the note of the topic above it.
    const page = await openPage(browser, host, '/cockpit/pool', { prefs: { 'zentavio.locale': 'de', 'pool.selectedTopic': String(sub) } })
    await page.getByTestId(`q-menu-${q}`).click()
    await page.locator('.q-menu [data-testid="q-act-merk"]').click()
    const merk = page.getByTestId('merk-dialog')
    await merk.waitFor()
    assert.equal(await merk.getByTestId('merk-own').innerText(), 'Wippe mitbringen.')
    assert.equal(await merk.getByTestId('merk-path').innerText(), 'Physik › Mechanik')
    assert.deepEqual(await merk.getByTestId('merk-target').allInnerTexts(), ['quiz\nPhysik\nImmer mit Versuch beginnen.'])
    await merk.locator('.q-btn', { hasText: 'Schließen' }).click()
    await merk.waitFor({ state: 'hidden' })

    // All topics in one exchange file.
    const file = join(host.dir, 'alle.zvx')
    await page.getByTestId('export-all-topics').click()
    await page.locator('.q-dialog', { hasText: 'Notizen' }).locator('.q-card__actions .q-btn').last().click()
    await answerPath(page, file)
    await page.locator('.q-notification', { hasText: /3 Themen, 1 Frage(?!n)/ }).waitFor()
    assert.ok(existsSync(file))
    const preview = await host.invoke('transfer_import_preview', { path: file })
    assert.equal(preview.topics, 3)

    // The playlist page: the notes around a section, then the whole playlist into another one.
    await page.goto(`${host.url}/#/cockpit/playlists?root=${a}`)
    await page.getByTestId(`node-menu-${partA}`).click()
    await page.locator('.q-menu [data-testid="node-act-merk"]').click()
    await merk.waitFor()
    // The section's own note, and those of the topics its questions come from.
    assert.deepEqual(await merk.getByTestId('merk-target').allInnerTexts(), ['folder\nEinstieg\nFünf Minuten.', 'quiz\nPhysik\nImmer mit Versuch beginnen.'])
    await merk.locator('.q-btn', { hasText: 'Schließen' }).click()
    await merk.waitFor({ state: 'hidden' })
    await page.getByTestId('pl-root-menu').click()
    await page.locator('.q-menu [data-testid="pl-act-copy-into"]').click()
    const choose = page.locator('.q-dialog', { hasText: 'In eine andere Playlist einfügen' })
    await choose.locator('.q-radio', { hasText: 'Stunde B' }).click()
    await choose.locator('.q-card__actions .q-btn').last().click()
    await page.locator('.q-notification', { hasText: '„Stunde A“ wurde als Abschnitt eingefügt.' }).waitFor()
    const treeB = await host.invoke('playlist_tree', { rootId: b })
    const copied = treeB.nodes.find((n) => n.parent_id === b && n.name === 'Stunde A')
    assert.ok(copied, JSON.stringify(treeB.nodes))
    assert.equal(copied.kind, 'section')
    assert.equal(treeB.items.length, 1)
    assert.deepEqual(page.errors, [])
    await page.context().close()
  } finally {
    await host.stop()
  }
})
