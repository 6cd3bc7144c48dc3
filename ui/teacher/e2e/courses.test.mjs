// The courses and participants page in Debian's Chromium against the real test host.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { chmodSync, existsSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { isDeepStrictEqual } from 'node:util'
import { eventually } from './support/bus.mjs'
import { openPage, screenshot, scrollsSideways, browserAndHosts } from './support/host.mjs'

const FIXTURES = join(dirname(fileURLToPath(import.meta.url)), '../../../tests/fixtures/courses')

let browser
const freshHost = browserAndHosts((b) => (browser = b))

async function coursesPage(host, { locale = 'de', size = 'small', prefs = {} } = {}) {
  const page = await openPage(browser, host, '/cockpit/courses', { size, prefs: { 'zentavio.locale': locale, 'content.lang': locale, ...prefs } })
  await page.locator('[data-page="CoursesPage"]').waitFor()
  await page.waitForLoadState('networkidle')
  return page
}

const courseRow = (page, name) =>
  page.locator('[data-table="courses"] tbody tr', { has: page.locator(`[data-testid="course-row-name"]:text-is(${JSON.stringify(name)})`) })
/** The texts of the course list's headers and cells that run past their cell. */
const cutCells = (page) =>
  page
    .locator('[data-table="courses"] th, [data-table="courses"] tbody td')
    .evaluateAll((tds) => tds.filter((td) => td.scrollWidth > td.clientWidth + 1).map((td) => td.innerText))
const notice = (page, text) => page.locator('.q-notification', { hasText: text })

async function courseMenu(page, action) {
  await page.getByTestId('course-more').click()
  await page.locator(`.q-menu [data-testid="course-${action}"]`).click()
}

async function confirmDialog(page) {
  await page.locator('.q-dialog .q-card__actions .q-btn').last().click()
}

async function answerPath(page, path) {
  await page.locator('.zv-pfad-dialog input').fill(path)
  await page.locator('.zv-pfad-dialog .q-btn', { hasText: 'OK' }).click()
}

async function courseNames(host) {
  return (await host.invoke('course_list')).map((c) => c.name)
}

/** Polls read() until it gives want, then asserts it, so that a mismatch shows both sides. */
async function settles(read, want) {
  await eventually(async () => isDeepStrictEqual(await read(), want)).catch(() => {})
  assert.deepEqual(await read(), want)
}

test('a course is created with semester, deadline and translation, moved, duplicated, archived and deleted with undo', async () => {
  const host = await freshHost()
  await host.invoke('course_create', { name: 'Älterer Kurs für Ingenieurwesen', semester: 'Winter 2026/27', description: '' })
  const page = await coursesPage(host)
  // A long name and semester read whole in the list (they were cut to "Physik …").
  await courseRow(page, 'Älterer Kurs für Ingenieurwesen').waitFor()
  assert.deepEqual(await cutCells(page), [])

  await page.getByTestId('course-new').click()
  await page.getByTestId('course-name').fill('Statistik')
  await page.getByTestId('course-semester').fill('WS 2026/27')
  await page.getByTestId('course-purge').fill('2023-02-29')
  await page.getByTestId('course-name-en').fill('Statistics')
  await page.getByTestId('course-save').click()
  await notice(page, '2023-02-29: keine gültige Löschfrist').waitFor()
  await page.getByTestId('course-purge').fill('2031-07-31')
  await page.getByTestId('course-save').click()
  await page.getByTestId('course-dialog').waitFor({ state: 'hidden' })
  // The dialog closes while the list is read again; the new course shows once that answer is in.
  await settles(() => page.getByTestId('course-title').innerText(), 'Statistik')
  assert.match(await page.getByTestId('course-meta').innerText(), /WS 2026\/27 · Namen löschen ab 2031-07-31/)
  const stored = (await host.invoke('course_list')).find((c) => c.name === 'Statistik')
  assert.deepEqual(JSON.parse(stored.i18n_json), { en: { name: 'Statistics' } })
  await screenshot(page, 'courses-course-de-1280')

  // New courses come first; moving down puts it after the older one.
  assert.deepEqual(await courseNames(host), ['Statistik', 'Älterer Kurs für Ingenieurwesen'])
  await courseMenu(page, 'down')
  await settles(() => courseNames(host), ['Älterer Kurs für Ingenieurwesen', 'Statistik'])

  await courseMenu(page, 'duplicate')
  await notice(page, 'Statistik (Kopie)').waitFor()
  assert.equal(await page.getByTestId('course-title').innerText(), 'Statistik (Kopie)')

  // Archive, then undo from the notice.
  await courseMenu(page, 'archive')
  const archived = notice(page, 'archiviert')
  await archived.locator('.q-btn', { hasText: 'Rückgängig' }).click()
  await settles(async () => (await host.invoke('course_list')).find((c) => c.name === 'Statistik (Kopie)').archived, false)

  // Delete names what goes and leaves a trash entry that the notice restores.
  await courseMenu(page, 'delete')
  await page.locator('.q-dialog', { hasText: 'Kurs „Statistik (Kopie)“ löschen?' }).waitFor()
  await confirmDialog(page)
  const deleted = notice(page, '„Statistik (Kopie)“ gelöscht.')
  await deleted.waitFor()
  assert.ok(!(await courseNames(host)).includes('Statistik (Kopie)'))
  await deleted.locator('.q-btn', { hasText: 'Rückgängig' }).click()
  await notice(page, 'wiederhergestellt').waitFor()
  assert.ok((await courseNames(host)).includes('Statistik (Kopie)'))
  await courseRow(page, 'Statistik (Kopie)').waitFor()
  assert.deepEqual(page.errors, [])

  // English, large: texts, the translated name, no sideways scrolling.
  const en = await coursesPage(host, { locale: 'en', size: 'large' })
  await courseRow(en, 'Statistics').click()
  assert.equal(await en.getByTestId('course-title').innerText(), 'Statistics')
  assert.match(await en.getByTestId('course-meta').innerText(), /Names deleted from 2031-07-31/)
  assert.equal(await scrollsSideways(en), false)
  assert.deepEqual(await cutCells(en), [])
  await screenshot(en, 'courses-course-en-1920')
  assert.deepEqual(en.errors, [])
})

test('participants: a second "Test Person" is refused, codes are unique, fields survive an edit, names stay text', async () => {
  const host = await freshHost()
  const courseId = await host.invoke('course_create', { name: 'Kurs A', semester: '', description: '' })
  const long = 'X'.repeat(300)
  await host.invoke('participants_import_list', {
    courseId,
    entries: [
      { name: '<img src=x onerror="window.__hit=1">' },
      { name: `Zeile eins\nZeile zwei` },
      { name: long },
      { name: 'Berta', email: 'b@x.de', note: 'Tutorin' },
    ],
  })
  for (const [locale, size, message] of [
    ['de', 'small', 'Test Person: steht schon auf der Teilnehmerliste'],
    ['en', 'large', 'Test Person: is already on the participant list'],
  ]) {
    const page = await coursesPage(host, { locale, size, prefs: { 'courses.selectedId': String(courseId) } })
    await page.locator('[data-table="participants"] tbody tr[data-row-key]').first().waitFor()
    for (let i = 0; i < 2; i++) {
      await page.getByTestId('participant-add').click()
      await page.getByTestId('participant-name').fill('Test Person')
      await page.getByTestId('participant-save').click()
      if (locale === 'en' || i === 1) break
      await page.getByTestId('participant-dialog').waitFor({ state: 'hidden' })
    }
    await notice(page, message).waitFor()
    await page.locator('.q-dialog .q-btn', { hasText: locale === 'de' ? 'Abbrechen' : 'Cancel' }).click()
    assert.equal(await page.evaluate(() => window.__hit), undefined)
    assert.equal(await page.locator('[data-table="participants"] img').count(), 0)
    assert.ok(await page.locator('[data-testid="participant-row-name"]', { hasText: '<img src=x' }).count())
    // The list is read again after the first save while the second one is refused.
    const shownCodes = () => page.getByTestId('participant-code').allInnerTexts()
    await eventually(async () => (await shownCodes()).length === 5).catch(() => {})
    const codes = await shownCodes()
    assert.equal(codes.length, 5)
    for (const c of codes) assert.match(c, /^[A-HJ-NP-Z][0-9]{3}$/)
    assert.equal(new Set(codes).size, codes.length)
    await screenshot(page, `courses-participants-${locale}-${size === 'small' ? 1280 : 1920}`)
    assert.equal(await scrollsSideways(page), false)
    assert.deepEqual(page.errors, [])
    if (locale === 'en') break

    // Renaming keeps the other fields.
    await page.locator('[data-testid="participant-row-name"]', { hasText: 'Berta' }).click()
    await page.getByTestId('participant-edit').click()
    await page.getByTestId('participant-name').fill('Berta B.')
    await page.getByTestId('participant-save').click()
    await page.getByTestId('participant-dialog').waitFor({ state: 'hidden' })
    const berta = (await host.invoke('participant_list', { courseId })).find((p) => p.display_name === 'Berta B.')
    assert.equal(berta.email, 'b@x.de')
    assert.equal(berta.note, 'Tutorin')
  }
})

test('import from pasted text, .xlsx and .ods; a broken file reports the backend message', async () => {
  const host = await freshHost()
  const courseId = await host.invoke('course_create', { name: 'Import', semester: '', description: '' })
  const page = await coursesPage(host, { prefs: { 'courses.selectedId': String(courseId) } })
  const lines = ['Nachname;Vorname;E-Mail', ...Array.from({ length: 12 }, (_, i) => `Name${i};Vor${i};p${i}@x.de`)]

  const pasteImport = async () => {
    await page.getByTestId('participant-import').click()
    await page.getByTestId('import-text').fill(lines.join('\n'))
    await page.getByTestId('import-preview').waitFor()
    assert.equal(await page.getByTestId('import-row').count(), 8)
    assert.equal(await page.getByTestId('import-total').innerText(), '12 Zeilen')
    await page.getByTestId('import-run').click()
  }
  await pasteImport()
  await notice(page, '12 Personen hinzugefügt').waitFor()
  const names = (await host.invoke('participant_list', { courseId })).map((p) => p.display_name)
  assert.ok(names.includes('Vor0 Name0'), names.join(','))
  await screenshot(page, 'courses-import-de-1280')
  await pasteImport()
  await notice(page, 'keine neuen Teilnehmenden').waitFor()
  assert.equal((await host.invoke('participant_list', { courseId })).length, 12)
  // Every row left out is named by its line in the pasted table (the header is line 1) with its reason,
  // and the notice stays until it is closed.
  const skipped = notice(page, '12 Zeilen nicht übernommen')
  assert.ok((await skipped.innerText()).includes('Zeile 2 „Vor0 Name0“'), await skipped.innerText())
  await skipped.getByRole('button', { name: 'Schließen' }).click()
  await skipped.waitFor({ state: 'detached' })

  for (const file of ['klasse.xlsx', 'klasse.ods']) {
    await page.getByTestId('participant-import').click()
    await page.getByTestId('import-file').click()
    await answerPath(page, join(FIXTURES, file))
    await page.getByTestId('import-preview').waitFor()
    assert.equal(await page.getByTestId('import-row').count(), 3)
    await page.getByTestId('import-run').click()
    await page.getByTestId('import-dialog').waitFor({ state: 'hidden' })
    const left = notice(page, 'nicht übernommen')
    if (await left.count()) await left.first().getByRole('button', { name: 'Schließen' }).click()
  }
  const after = (await host.invoke('participant_list', { courseId })).map((p) => p.display_name)
  assert.equal(after.length, 15)
  assert.ok(after.includes('Jürgen Müller') && after.includes('Zoë Weiß'), after.join(','))

  const broken = join(host.dir, 'kaputt.xlsx')
  writeFileSync(broken, 'kein Tabellenblatt')
  await page.getByTestId('participant-import').click()
  await page.getByTestId('import-file').click()
  await answerPath(page, broken)
  await notice(page, 'Excel-Datei konnte nicht gelesen werden').waitFor()
  await page.locator('[data-testid="import-dialog"] .q-btn', { hasText: 'Abbrechen' }).click()

  // 20,000 pasted rows: preview, then one import; the page keeps answering.
  const big = ['Name;E-Mail', ...Array.from({ length: 20000 }, (_, i) => `Viele ${i};v${i}@x.de`)].join('\n')
  await page.getByTestId('participant-import').click()
  await page.getByTestId('import-text').evaluate((el, text) => {
    el.value = text
    el.dispatchEvent(new Event('input', { bubbles: true }))
  }, big)
  await page.getByTestId('import-total').filter({ hasText: '20000 Zeilen' }).waitFor()
  // The notice goes after 4 s, while the page then reads and lays out 20,015 rows and on a loaded
  // machine may not be looked at in time: the page notes every notice it shows.
  await page.evaluate(() => {
    window.__notices = []
    new MutationObserver(() => {
      for (const n of document.querySelectorAll('.q-notification'))
        if (n.checkVisibility() && !window.__notices.includes(n.innerText)) window.__notices.push(n.innerText)
    }).observe(document.body, { childList: true, subtree: true, characterData: true })
  })
  await page.getByTestId('import-run').click()
  await page.waitForFunction(() => window.__notices.some((text) => text.includes('20000 Personen hinzugefügt')), null, { timeout: 60000 })
  await page.getByTestId('participant-count').filter({ hasText: '20015 Personen' }).waitFor({ timeout: 60000 })
  assert.ok((await page.locator('[data-table="participants"] tbody tr[data-row-key]').count()) < 100)
  assert.deepEqual(page.errors, [])
})

test('2,000 participants keep the DOM small and the last one reachable', async () => {
  const host = await freshHost()
  const courseId = await host.invoke('course_create', { name: 'Groß', semester: '', description: '' })
  const entries = Array.from({ length: 2000 }, (_, i) => ({ name: `Person ${String(i).padStart(4, '0')}` }))
  assert.deepEqual(await host.invoke('participants_import_list', { courseId, entries }), { added: 2000, skipped: [] })
  const page = await coursesPage(host, { size: 'large', prefs: { 'courses.selectedId': String(courseId) } })
  const rows = page.locator('[data-table="participants"] tbody tr[data-row-key]')
  await rows.first().waitFor()
  assert.ok((await rows.count()) < 100)
  assert.equal(await page.getByTestId('participant-count').innerText(), '2000 Personen')
  await page.locator('[data-table="participants"] .q-table__middle').evaluate((el) => (el.scrollTop = el.scrollHeight))
  await page.locator('[data-testid="participant-row-name"]', { hasText: 'Person 1999' }).waitFor()
  assert.ok((await rows.count()) < 100)
  await screenshot(page, 'courses-many-de-1920')
})

test('group sets, privacy notice, mail, export and import, a due course purged', async () => {
  const fake = mkdtempSync(join(tmpdir(), 'zv-opener-'))
  const opened = join(fake, 'opened.txt')
  writeFileSync(join(fake, 'xdg-open'), `#!/bin/sh\nprintf '%s' "$1" > '${opened}'\n`)
  chmodSync(join(fake, 'xdg-open'), 0o755)
  const host = await freshHost({ resources: true, env: { PATH: `${fake}:${process.env.PATH}` } })
  const sample = (await host.invoke('course_list')).find((c) => c.is_sample && c.participant_count > 20)
  assert.ok(sample, 'the samples bring a course with saved groups')

  const page = await coursesPage(host, { prefs: { 'courses.selectedId': String(sample.id) } })
  await page.getByTestId('tab-groups').click()
  const set = page.getByTestId('group-set').first()
  await set.waitFor()
  const before = await page.getByTestId('group-set').count()
  await set.getByTestId('group-set-rename').click()
  await page.locator('.q-dialog input').fill('Umbenannte Gruppen')
  await page.locator('.q-dialog .q-btn', { hasText: 'OK' }).click()
  await page.getByTestId('group-set-name').filter({ hasText: 'Umbenannte Gruppen' }).waitFor()
  await page.getByTestId('group-set').first().getByTestId('group-set-delete').click()
  await page.locator('.q-dialog', { hasText: 'Gruppen „Umbenannte Gruppen“ löschen?' }).waitFor()
  await confirmDialog(page)
  await notice(page, 'Gruppen gelöscht.').waitFor()
  assert.equal((await host.invoke('course_group_sets', { courseId: sample.id })).length, before - 1)

  await courseMenu(page, 'privacy')
  await page.getByTestId('privacy-dialog').locator('h1').first().waitFor()
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'])
  await page.getByTestId('privacy-copy').click()
  await notice(page, 'Kopiert').waitFor()
  assert.match(await page.evaluate(() => navigator.clipboard.readText()), /^# Datenschutzhinweis/)
  await page.keyboard.press('Escape')

  // Mail to everyone with an address, as blind copies, through the fake opener.
  const people = await host.invoke('participant_list', { courseId: sample.id })
  const emails = ['a@x.de', ' A@X.de', 'kein-at', 'c@x.de']
  for (const [i, email] of emails.entries()) {
    const p = people[i]
    await host.invoke('participant_update', { id: p.id, name: p.display_name, importRef: p.import_ref, email, note: p.note })
  }
  await page.reload()
  await page.getByTestId('course-title').waitFor()
  const shownName = await page.getByTestId('course-title').innerText()
  await page.getByTestId('course-mail').click()
  assert.equal(await page.getByTestId('mail-subject').inputValue(), shownName)
  await page.getByTestId('mail-open').click()
  await page.getByTestId('mail-dialog').waitFor({ state: 'hidden' })
  // The host starts the opener without waiting for it.
  await settles(
    async () => (existsSync(opened) ? readFileSync(opened, 'utf8') : null),
    `mailto:?bcc=a%40x.de%2Cc%40x.de&subject=${encodeURIComponent(shownName)}`,
  )

  // Export, then import into a fresh data folder.
  const file = join(host.dir, 'kurs.zvx')
  await courseMenu(page, 'export')
  await answerPath(page, file)
  await notice(page, 'Exportiert nach').waitFor()
  assert.ok(existsSync(file))
  const other = await freshHost()
  const page2 = await coursesPage(other)
  await page2.getByTestId('courses-more').click()
  await page2.locator('.q-menu [data-testid="course-import"]').click()
  await answerPath(page2, file)
  await notice(page2, `1 Kurs mit ${sample.participant_count} Personen importiert.`).waitFor()
  await courseRow(page2, shownName).waitFor()

  // A course past its deadline offers the start page's purge.
  const due = await other.invoke('course_create', { name: 'Abgelaufen', semester: '', description: '', purgeAfter: '2024-01-31' })
  await other.invoke('participant_add', { courseId: due, name: 'Weg Damit' })
  await page2.reload()
  await courseRow(page2, 'Abgelaufen').click()
  await page2.getByTestId('course-purge').click()
  await page2.locator('.q-dialog', { hasText: 'Namen von „Abgelaufen“ löschen?' }).waitFor()
  await screenshot(page2, 'courses-purge-de-1280')
  await confirmDialog(page2)
  await notice(page2, 'Namen von „Abgelaufen“ gelöscht.').waitFor()
  assert.equal((await other.invoke('participant_list', { courseId: due })).length, 0)
  assert.deepEqual(page.errors, [])
  assert.deepEqual(page2.errors, [])
})
