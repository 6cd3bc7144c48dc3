// Browser checks of the live cockpit's devices panel and overlay switch against the real test host:
// a guest joins the session's course, a removed device is refused when it joins again, and the
// overlay is active once a session has started from the interface.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { openPage, screenshot, startHost, sharedBrowser } from './support/host.mjs'
import { device } from './support/device.mjs'
import { eventually } from './support/bus.mjs'

let browser
sharedBrowser((b) => (browser = b))

const TEXTS = {
  de: {
    toCourse: 'In den Kurs aufnehmen',
    inCourse: '„Gustav Gast“ ist jetzt im Kurs.',
    removed: '„Bea Weg“ wurde aus der Session entfernt.',
    noShortcut: 'Das Tastenkürzel',
    noWindow: 'Overlay-Fenster nicht gefunden',
  },
  en: {
    toCourse: 'Add to the course',
    inCourse: '“Gustav Gast” is in the course now.',
    removed: '“Bea Weg” was removed from the session.',
    noShortcut: 'The overlay shortcut',
    noWindow: 'Overlay window not found',
  },
}

for (const lang of ['de', 'en']) {
  test(`a guest joins the course and a removed device stays out (${lang})`, async () => {
    const T = TEXTS[lang]
    const host = await startHost({ locale: lang })
    const devices = []
    try {
      const courseId = await host.invoke('course_create', { name: 'Physik 1', semester: '', description: '' })
      await host.invoke('participant_add', { courseId, name: 'Ada Muster' })
      const q = await host.invoke('question_create', {
        input: {
          qtype: 'poll',
          title: 'Wetter',
          body_md: 'Sonne?',
          options_json: JSON.stringify({
            choices: [
              { id: 'c1', text_md: 'Ja' },
              { id: 'c2', text_md: 'Nein' },
            ],
          }),
        },
      })
      const join = await host.invoke('session_prepare', { courseId, joinMode: 'named', questionIds: [q], allowGuests: true, questionLang: lang })
      const page = await openPage(browser, host, '/cockpit/live', { prefs: { 'zentavio.locale': lang } })
      const gast = await device({ port: join.port, code: join.code, name: 'Gast Gustav' })
      const weg = await device({ port: join.port, code: join.code, name: 'Bea Weg' })
      devices.push(gast, weg)
      await gast.joined()
      await weg.joined()

      // Open the panel unless it already is: a click on an open one would close it. On a slow
      // machine the panel can be drawn anew as the live view fills, closed again: open it until
      // the row shows.
      const header = page.getByTestId('people-panel').locator('.q-expansion-item__container > .q-item')
      await header.waitFor()
      const row = (label) => page.locator(`[data-testid="people-row"][data-label="${label}"]`)
      await eventually(async () => {
        if ((await header.getAttribute('aria-expanded')) !== 'true') await header.click()
        return row('Gast Gustav').isVisible()
      }, 30000)
      assert.equal(await row('Gast Gustav').getAttribute('data-guest'), '1')

      // The guest joins the course under the name the teacher confirms.
      await row('Gast Gustav').getByTestId('people-menu').click()
      await page.locator('.q-menu [data-testid="people-to-course"]').click()
      const prompt = page.locator('.q-dialog', { hasText: T.toCourse })
      await prompt.locator('input').fill('Gustav Gast')
      await screenshot(page, `live-people-${lang}`)
      await prompt.locator('.q-card__actions .q-btn').last().click()
      await page.locator('.q-notification', { hasText: T.inCourse }).waitFor()
      const names = (await host.invoke('participant_list', { courseId })).map((p) => p.display_name ?? p.name)
      assert.ok(names.includes('Gustav Gast'), `in the course: ${names}`)
      await eventually(async () => (await row('Gast Gustav').getAttribute('data-guest')) === '0')

      // Removing asks first, then the device cannot come back.
      await row('Bea Weg').getByTestId('people-menu').click()
      await page.locator('.q-menu [data-testid="people-remove"]').click()
      const confirm = page.locator('.q-dialog', { hasText: 'Bea Weg' })
      await confirm.waitFor()
      await confirm.locator('.q-card__actions .q-btn').last().click()
      await page.locator('.q-notification', { hasText: T.removed }).waitFor()
      await row('Bea Weg').waitFor({ state: 'detached' })
      const again = await device({ port: join.port, code: join.code, name: 'Bea Weg', clientId: weg.clientId })
      devices.push(again)
      const refusal = await again.waitFor((f) => f.t === 'error')
      assert.equal(refusal.d.code, 'removed')
      assert.deepEqual(page.errors, [])
      await page.context().close()
    } finally {
      for (const d of devices) await d.close()
      await host.stop()
    }
  })

  test(`the overlay is active once a session starts from the interface, and the cockpit steps it (${lang})`, async () => {
    const T = TEXTS[lang]
    const host = await startHost({ locale: lang })
    try {
      const page = await openPage(browser, host, '/cockpit', {
        prefs: { 'zentavio.locale': lang, 'conn.mode': 'wifi', 'overlay.ecke': 'oben-links', 'overlay.grossAnteil': '80' },
      })
      await page.evaluate(() => {
        const b = window.__zvBridgeApi
        const orig = b.invoke.bind(b)
        window.__aktiviert = []
        b.invoke = async (name, args) => {
          const r = await orig(name, args)
          if (name === 'overlay_aktivieren') window.__aktiviert.push({ args, r })
          return r
        }
      })
      assert.equal((await host.invoke('overlay_stand')).aktiv, false)
      await page.getByTestId('start-spontan').click()
      await page.waitForURL(/#\/cockpit\/live/)
      await eventually(async () => (await host.invoke('overlay_stand')).aktiv === true)
      const stand = await host.invoke('overlay_stand')
      assert.equal(stand.ecke, 'oben-links')
      assert.equal(stand.grossAnteil, 80)
      const calls = await page.evaluate(() => window.__aktiviert)
      assert.equal(calls.length, 1)
      // Without a registered shortcut the teacher is told so.
      if (calls[0].r.kuerzel === false) await page.locator('.q-notification', { hasText: T.noShortcut }).waitFor()

      // A preference changed during the session activates it again with the new value.
      await page.evaluate(() => {
        localStorage.setItem('overlay.grossLage', 'oben-mitte')
        window.dispatchEvent(new StorageEvent('storage', { key: 'overlay.grossLage', newValue: 'oben-mitte' }))
      })
      await eventually(async () => (await host.invoke('overlay_stand')).grossLage === 'oben-mitte')

      // The live cockpit's switch asks for the next mode; the test host has no overlay panel, so the
      // backend refuses it with its reason (the windowed program's check shows the modes).
      const ctl = page.getByTestId('live-overlay')
      assert.equal(await ctl.getAttribute('data-modus'), 'aus')
      await ctl.locator('.q-btn').first().click()
      await page.locator('.q-notification', { hasText: T.noWindow }).waitFor()
      assert.equal(await ctl.getAttribute('data-modus'), 'aus')
      await host.invoke('session_end')
      assert.deepEqual(page.errors, [])
      await page.context().close()
    } finally {
      await host.stop()
    }
  })
}
