// e2e: api ports
// The settings page in Debian's Chromium against the real test host. The HTTP API check binds one
// of the API ports 8716-8719.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:http'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { isDeepStrictEqual } from 'node:util'
import { openPage, screenshot, scrollsSideways, browserAndHosts } from './support/host.mjs'
import { eventually } from './support/bus.mjs'

let browser
const freshHost = browserAndHosts((b) => (browser = b))

async function settingsPage(host, { locale = 'de', size = 'small', prefs = {}, context } = {}) {
  const page = await openPage(browser, host, '/cockpit/settings', { size, context, prefs: { 'zentavio.locale': locale, ...prefs } })
  await page.locator('[data-page="SettingsPage"]').waitFor()
  await page.waitForLoadState('networkidle')
  return page
}

const notice = (page, text) => page.locator('.q-notification', { hasText: text })
const section = (page, name) => page.locator(`[data-section="${name}"]`)
const stored = (page, key) => page.evaluate((k) => localStorage.getItem(k), key)

/** Polls read() until it gives want, then asserts it, so that a mismatch shows both sides. */
async function settles(read, want) {
  await eventually(async () => isDeepStrictEqual(await read(), want)).catch(() => {})
  assert.deepEqual(await read(), want)
}

/**
 * Waits for the notice with that text that the next step causes. The same notice again is only
 * counted on the one still shown, so that one is let go first: else it would stand for the next.
 */
async function freshNotice(page, text, step) {
  await notice(page, text).first().waitFor({ state: 'detached' })
  await step()
  await notice(page, text).first().waitFor()
}

async function confirmDialog(page, title) {
  const dialog = page.locator('.q-dialog', { hasText: title })
  await dialog.waitFor()
  await dialog.locator('.q-card__actions .q-btn').last().click()
}

async function answerPath(page, path) {
  await page.locator('.zv-pfad-dialog input').fill(path)
  await page.locator('.zv-pfad-dialog .q-btn', { hasText: 'OK' }).click()
}

async function pick(page, testid, optionText) {
  await page.getByTestId(testid).click()
  await page.locator('.q-menu .q-item', { hasText: optionText }).first().click()
}

async function until(check, ms = 10000) {
  const end = Date.now() + ms
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`not reached: ${check}`)
    await new Promise((r) => setTimeout(r, 100))
  }
}

function fakeOpener() {
  const dir = mkdtempSync(join(tmpdir(), 'zv-opener-'))
  const opened = join(dir, 'opened.txt')
  writeFileSync(join(dir, 'xdg-open'), `#!/bin/sh\nprintf '%s' "$1" > '${opened}'\n`)
  chmodSync(join(dir, 'xdg-open'), 0o755)
  return { env: { PATH: `${dir}:${process.env.PATH}` }, opened }
}

test('a setting changed on the settings page is kept after a restart, though another page asked for it first', async () => {
  const host = await freshHost()
  // The start page asks for "samples hidden" first; then the teacher goes to the settings.
  const page = await openPage(browser, host, '/cockpit', { prefs: { 'zentavio.locale': 'en', 'onboarding.done': '1', 'update.checkOnStart': '0' } })
  await page.locator('[data-page="StartPage"]').waitFor()
  await page.evaluate(() => (location.hash = '#/cockpit/settings'))
  await page.locator('[data-page="SettingsPage"]').waitFor()
  const toggle = page.getByTestId('samples-hidden')
  assert.equal(await toggle.getAttribute('aria-checked'), 'false')
  await toggle.click()
  await page.waitForFunction(() => document.querySelector('[data-testid="samples-hidden"]')?.getAttribute('aria-checked') === 'true')
  assert.notEqual(await stored(page, 'samples.hidden'), null)
  // The restart: the page loads again from what is stored.
  await page.reload()
  await page.locator('[data-page="SettingsPage"]').waitFor()
  await page.waitForLoadState('networkidle')
  assert.equal(await page.getByTestId('samples-hidden').getAttribute('aria-checked'), 'true')
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

test('language switch, theme across two pages, defaults in their keys, reset keeps what it must', async () => {
  const host = await freshHost()
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } })
  const page = await settingsPage(host, {
    context,
    prefs: { 'conn.mode': 'hotspot', 'conn.wlan.hotspot': '{"ssid":"Saal","pass":"pw"}', 'courses.colWidths': '{"name":300}' },
  })
  assert.equal(await scrollsSideways(page), false)
  await screenshot(page, 'settings-de-1280')

  // The theme follows in a second page of the same application.
  const second = await openPage(browser, host, '/cockpit/courses', { context })
  await second.locator('[data-page="CoursesPage"]').waitFor()
  await page.getByTestId('settings-theme').locator('.q-radio', { hasText: 'Dunkel' }).click()
  await second.waitForFunction(() => document.body.classList.contains('body--dark'))
  assert.equal(await stored(page, 'zentavio.theme'), 'dark')

  // Session defaults, follow-up days and the relay reservation.
  await page.getByTestId('set-beamerOnStart').click()
  assert.equal(await stored(page, 'session.beamerOnStart'), '0')
  await page.getByTestId('set-reviewDefault').click()
  assert.equal(await stored(page, 'session.reviewDefault'), '1')
  await page.getByTestId('set-followupDefault').fill('3')
  assert.equal(await stored(page, 'session.followupDefault'), '3')
  await page.getByTestId('set-relayReserve').fill('7')
  await until(async () => (await host.invoke('relay_reserve_days')) === 7)
  await pick(page, 'set-ecke', 'Oben links')
  assert.equal(await stored(page, 'overlay.ecke'), 'oben-links')

  // Minimum group size: 0 and 101 are refused, 100 is read back.
  for (const bad of ['0', '101']) {
    await freshNotice(page, 'Die Mindestgröße liegt zwischen 1 und 100.', () => page.getByTestId('set-minGroup').fill(bad))
  }
  await page.getByTestId('set-minGroup').fill('100')
  await until(async () => (await host.invoke('stats_mindestgroesse')) === 100)

  // Hint lines come back.
  await page.evaluate(() => localStorage.setItem('hinweis.pool', '0'))
  await page.reload()
  await page.getByTestId('hints-show').click()
  assert.equal(await stored(page, 'hinweis.pool'), '1')
  assert.equal(await page.getByTestId('set-minGroup').inputValue(), '100')

  // Reset: connection data and language stay; theme and column widths go back to their defaults.
  await page.getByTestId('settings-reset').click()
  await confirmDialog(page, 'Auf Standardeinstellungen zurücksetzen?')
  await notice(page, 'Die Einstellungen sind zurückgesetzt.').waitFor()
  assert.equal(await stored(page, 'conn.mode'), 'hotspot')
  assert.equal(await stored(page, 'conn.wlan.hotspot'), '{"ssid":"Saal","pass":"pw"}')
  assert.equal(await stored(page, 'zentavio.locale'), 'de')
  assert.equal(await stored(page, 'zentavio.theme'), null)
  assert.equal(await stored(page, 'courses.colWidths'), null)
  await second.waitForFunction(() => !document.body.classList.contains('body--dark'))

  // English: texts, the component library's pack, and backend messages follow.
  await pick(page, 'settings-locale', 'English')
  await section(page, 'general').getByText('Language and appearance').waitFor()
  // The page's language is set once the component library's pack has loaded, after the texts.
  await settles(() => page.evaluate(() => document.documentElement.lang), 'en')
  assert.equal(await stored(page, 'zentavio.locale'), 'en')
  await page.getByTestId('set-minGroup').fill('0')
  await notice(page, 'The minimum size is between 1 and 100.').first().waitFor()
  await page.setViewportSize({ width: 1920, height: 1080 })
  await screenshot(page, 'settings-en-1920')
  assert.equal(await scrollsSideways(page), false)
  assert.deepEqual(page.errors, [])
  assert.deepEqual(second.errors, [])
  await context.close()
})

test('content languages: added, reordered, the last cannot go, removing the shown one moves to the first', async () => {
  const host = await freshHost()
  const page = await settingsPage(host, { prefs: { 'content.lang': 'en' } })
  await page.getByTestId('lang-code').fill('FR')
  await page.getByTestId('lang-name').fill('Français')
  await page.getByTestId('lang-add').click()
  assert.deepEqual(
    JSON.parse(await stored(page, 'content.langs')).map((l) => l.code),
    ['de', 'en', 'fr'],
  )
  await page.locator('[data-testid="content-langs"] [data-lang="en"] [data-testid="lang-remove"]').click()
  assert.equal(await stored(page, 'content.lang'), 'de')
  await page.locator('[data-testid="content-langs"] [data-lang="fr"] .q-btn').first().click()
  assert.deepEqual(
    JSON.parse(await stored(page, 'content.langs')).map((l) => l.code),
    ['fr', 'de'],
  )
  await page.locator('[data-testid="content-langs"] [data-lang="de"] [data-testid="lang-remove"]').click()
  assert.ok(await page.locator('[data-testid="content-langs"] [data-lang="fr"] [data-testid="lang-remove"]').isDisabled())
  assert.equal(await stored(page, 'content.lang'), 'fr')
  assert.deepEqual(page.errors, [])
})

test('samples: install, remove, hide and change their language; updates; about', async () => {
  const server = createServer((req, res) => {
    res.setHeader('Content-Type', 'application/json')
    res.end(JSON.stringify({ version: '9.0.0', url: 'https://zentavio.de/download', notes: 'Neu' }))
  })
  await new Promise((r) => server.listen(0, '127.0.0.1', r))
  const host = await freshHost({ resources: true, env: { ZV_UPDATE_URL: `http://127.0.0.1:${server.address().port}/latest.json` } })
  try {
    const page = await settingsPage(host, { prefs: { 'samples.lang': 'de' } })
    const sets = page.getByTestId('sample-set')
    await sets.first().waitFor()
    const first = sets.first()
    const name = await first.getAttribute('data-set')
    assert.match(await first.getByTestId('sample-counts').innerText(), /Fragen/)

    await first.getByTestId('sample-remove').click()
    await confirmDialog(page, `Beispiele „${name}“ entfernen?`)
    await notice(page, 'Beispiele entfernt.').waitFor()
    assert.equal((await host.invoke('samples_status', { set: name })).questions, 0)
    await page.reload()
    await page.locator('[data-testid="sample-set"][data-set=""] [data-testid="sample-restore"]').click()
    await notice(page, 'Beispiele eingespielt.').waitFor()
    assert.ok((await host.invoke('samples_status', { set: name })).questions > 0)

    await page.getByTestId('samples-hidden').click()
    assert.equal(await stored(page, 'samples.hidden'), '1')

    // A language change removes and installs the samples again, after a confirmation.
    await pick(page, 'samples-lang', 'English')
    await confirmDialog(page, 'Sprache der Beispiele ändern?')
    await notice(page, 'Die Beispiele sind jetzt auf English.').waitFor()
    assert.equal(await stored(page, 'samples.lang'), 'en')
    const courses = (await host.invoke('course_list')).filter((c) => c.is_sample)
    assert.ok(
      courses.some((c) => c.name === 'Physics 1 for Engineering'),
      courses.map((c) => c.name).join(','),
    )

    await page.getByTestId('update-check').click()
    assert.match(await page.getByTestId('update-result').innerText(), /Version 9\.0\.0 ist verfügbar\./)
    await page.getByTestId('update-interval').fill('0')
    assert.equal(await stored(page, 'update.intervalHours'), '0')
    assert.equal(await page.getByTestId('app-version').innerText(), 'Version 1.22.0')
    await screenshot(page, 'settings-samples-de-1280')
    assert.deepEqual(page.errors, [])
  } finally {
    server.close()
  }
})

test('data: backup written, a database merged, exchange folder; trash restore, delete, empty and period', async () => {
  const host = await freshHost()
  const topicId = await host.invoke('topic_create', { parentId: null, name: 'Optik' })
  await host.invoke('question_create', { input: { topic_id: topicId, qtype: 'open', title: 'Licht', body_md: 'Was ist Licht?', options_json: '{}' } })
  const page = await settingsPage(host, { size: 'large' })
  const target = join(host.dir, 'sicherung')
  mkdirSync(target)
  await page.getByTestId('data-backup').click()
  await answerPath(page, target)
  await notice(page, 'Gesichert nach').waitFor()
  const copies = readdirSync(target, { recursive: true }).filter((f) => f.endsWith('zentavio.db'))
  assert.equal(copies.length, 1)

  await page.getByTestId('data-merge').click()
  await answerPath(page, join(target, copies[0]))
  await confirmDialog(page, 'Datenbank zusammenführen?')
  // The notice says what came and what was there already: the backup holds nothing new.
  await notice(page, 'Zusammengeführt. Neu: 0 Themen, 0 Fragen, 0 Kurse, 0 Sessions; schon vorhanden: 1 Frage.').waitFor()
  await page.getByTestId('data-merge').click()
  await answerPath(page, join(host.dir, 'gibt-es-nicht.db'))
  await confirmDialog(page, 'Datenbank zusammenführen?')
  await notice(page, 'Die gewählte Datei gibt es nicht').waitFor()

  const exchange = join(host.dir, 'austausch')
  mkdirSync(exchange)
  await page.getByTestId('exchange-choose').click()
  await answerPath(page, exchange)
  await page.getByTestId('exchange-folder').filter({ hasText: exchange }).waitFor()
  assert.equal(await host.invoke('austausch_ordner'), exchange)

  // Trash
  for (const name of ['Erster', 'Zweiter', 'Dritter']) {
    const id = await host.invoke('course_create', { name, semester: '', description: '' })
    await host.invoke('course_delete', { id })
  }
  await page.reload()
  const entry = (titel) => page.locator('[data-table="trash"] tbody tr', { has: page.locator(`[data-testid="trash-titel"]:text-is("${titel}")`) })
  await entry('Erster').click()
  await page.getByTestId('trash-restore').click()
  await notice(page, '„Erster“ wiederhergestellt.').waitFor()
  assert.ok((await host.invoke('course_list')).some((c) => c.name === 'Erster'))
  await entry('Zweiter').click()
  await page.getByTestId('trash-delete').click()
  await confirmDialog(page, '„Zweiter“ endgültig löschen?')
  await notice(page, 'Endgültig gelöscht.').waitFor()
  assert.deepEqual(
    (await host.invoke('papierkorb_list')).map((e) => e.titel),
    ['Dritter'],
  )
  await screenshot(page, 'settings-trash-de-1920')
  await page.getByTestId('trash-empty').click()
  await confirmDialog(page, 'Papierkorb leeren?')
  await notice(page, 'Der Papierkorb ist leer.').first().waitFor()
  assert.deepEqual(await host.invoke('papierkorb_list'), [])
  await page.getByTestId('trash-frist').fill('45')
  await notice(page, 'Gespeichert.').waitFor()
  assert.equal(await host.invoke('papierkorb_frist'), 45)
  assert.ok(existsSync(join(target, copies[0])))
  assert.deepEqual(page.errors, [])
})

test('HTTP API: switched on, a 30-day key works, revoked gives 401, 0 and 91 days refused, the probe opens', async () => {
  const opener = fakeOpener()
  const host = await freshHost({ env: opener.env })
  const page = await settingsPage(host)
  await page.getByTestId('api-on').click()
  await settles(async () => (await host.invoke('api_status')).aktiv, true)

  for (const days of ['0', '91']) {
    await page.getByTestId('api-days').fill(days)
    await freshNotice(page, 'Die Gültigkeit liegt zwischen 1 und 90 Tagen', () => page.getByTestId('api-new-key').click())
  }
  await page.getByTestId('api-days').fill('30')
  await page.getByTestId('api-new-key').click()
  const key = await page.getByTestId('api-key-value').inputValue()
  assert.match(key, /^zv_/)
  await screenshot(page, 'settings-api-de-1280')
  await page.locator('[data-testid="api-key-dialog"] .q-btn', { hasText: 'Schließen' }).click()
  const example = await host.invoke('api_beispiel')
  assert.match(example, /^http:\/\/127\.0\.0\.1:871[6-9]\/api\/v1\//)
  // The page reads its example again after each change of the API.
  await page.getByTestId('api-example').filter({ hasText: example }).waitFor()
  assert.ok((await page.getByTestId('api-example').innerText()).includes(example))
  assert.equal((await fetch(example, { headers: { Authorization: `Bearer ${key}` } })).status, 200)

  // The clear key is nowhere but in that dialog.
  const storage = await page.evaluate(() => JSON.stringify(localStorage))
  assert.ok(!storage.includes(key))
  assert.equal(await page.locator('.q-notification', { hasText: key }).count(), 0)
  assert.ok(!readFileSync(join(host.dir, 'api-zugang.json'), 'utf8').includes(key))

  // A new key while this one is valid says that it revokes this one; cancelled, the key stays.
  await page.getByTestId('api-new-key').click()
  const replace = page.locator('.q-dialog', { hasText: 'Den Schlüssel ersetzen?' })
  await replace.waitFor()
  assert.match(await replace.innerText(), /widerruft den bisherigen/)
  await replace.locator('.q-card__actions .q-btn').first().click()
  await replace.waitFor({ state: 'detached' })
  assert.equal((await fetch(example, { headers: { Authorization: `Bearer ${key}` } })).status, 200)

  await page.getByTestId('api-probe').click()
  // The opener runs in the background of the backend: wait for its record.
  assert.match(await eventually(async () => existsSync(opener.opened) && readFileSync(opener.opened, 'utf8')), /&probe=/)

  await page.getByTestId('api-revoke').click()
  await confirmDialog(page, 'Zugangsschlüssel widerrufen?')
  await notice(page, 'Schlüssel widerrufen.').waitFor()
  assert.equal((await host.invoke('api_status')).hat_schluessel, false)
  // With a new key the API runs again; the revoked one stays refused.
  await page.getByTestId('api-new-key').click()
  const next = await page.getByTestId('api-key-value').inputValue()
  await page.locator('[data-testid="api-key-dialog"] .q-btn', { hasText: 'Schließen' }).click()
  const again = await host.invoke('api_beispiel')
  assert.equal((await fetch(again, { headers: { Authorization: `Bearer ${key}` } })).status, 401)
  assert.equal((await fetch(again, { headers: { Authorization: `Bearer ${next}` } })).status, 200)
  assert.deepEqual(page.errors, [])
})

test('data folder: chosen and set up, then left; the application starts again each time', async () => {
  const host = await freshHost()
  // Outside the application's own folder, where a data folder may not lie.
  const folder = mkdtempSync(join(tmpdir(), 'zv-geteilt-'))
  let page = await settingsPage(host)
  assert.match(await page.getByTestId('data-status').innerText(), /nur auf diesem Rechner/)
  await page.getByTestId('data-setup').click()
  await page.getByTestId('data-choose').click()
  await answerPath(page, folder)
  const restarted = host.restarted()
  await page.locator('.q-dialog', { hasText: 'Datenordner wählen?' }).locator('.q-card__actions .q-btn').last().click()
  await restarted
  assert.equal((await host.invoke('datenordner_status')).lage, 'verbunden')
  await page.close()
  page = await settingsPage(host)
  assert.match(await page.getByTestId('data-status').innerText(), /Datenordner: .*zv-geteilt-.* · Zustand: verbunden/)
  await screenshot(page, 'settings-datafolder-de-1280')

  const again = host.restarted()
  await page.getByTestId('data-leave').click()
  await page.locator('.q-dialog', { hasText: 'Datenordner verlassen?' }).locator('.q-card__actions .q-btn').last().click()
  await again
  assert.equal((await host.invoke('datenordner_status')).lage, 'aus')
  assert.deepEqual(page.errors, [])
  rmSync(folder, { recursive: true, force: true })
})
