// Browser checks of the interface's frame against the real test host, in Debian's Chromium.
// ZV_TESTHOST names the zentavio-testhost executable; CHROMIUM may name another browser binary.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { createInterface } from 'node:readline'
import { isDeepStrictEqual } from 'node:util'
import { inflateSync } from 'node:zlib'
import { chromium } from 'playwright-core'
import { eventually } from './support/bus.mjs'

const HOST = process.env.ZV_TESTHOST
const BROWSER = process.env.CHROMIUM || '/usr/bin/chromium'

let host
let base
let browser
const dirs = []

/** Polls read() until it gives want, then asserts it, so that a mismatch shows both sides. */
async function settles(read, want) {
  await eventually(async () => isDeepStrictEqual(await read(), want)).catch(() => {})
  assert.deepEqual(await read(), want)
}

function startHost() {
  const data = mkdtempSync(join(tmpdir(), 'zv-ui-data-'))
  dirs.push(data)
  const proc = spawn(HOST, ['--data-dir', data, '--locale', 'de'], { stdio: ['ignore', 'pipe', 'inherit'] })
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('test host did not start')), 30000)
    proc.on('exit', (code) => reject(new Error(`test host ended with ${code}`)))
    createInterface({ input: proc.stdout }).once('line', (line) => {
      clearTimeout(timer)
      const m = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(line)
      if (!m) reject(new Error(`unexpected first line: ${line}`))
      else resolve({ proc, url: m[1] })
    })
  })
}

before(async () => {
  assert.ok(HOST, 'ZV_TESTHOST must name the test host')
  ;({ proc: host, url: base } = await startHost())
  // Playwright gives every launch a fresh profile directory of its own.
  browser = await chromium.launch({
    executablePath: BROWSER,
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  })
})

after(async () => {
  await browser?.close()
  if (host && host.exitCode === null) {
    const ended = new Promise((r) => host.once('exit', r))
    host.kill('SIGTERM')
    await ended
  }
  for (const d of dirs) rmSync(d, { recursive: true, force: true })
})

async function open(context, route, query = '') {
  const page = await context.newPage()
  // The first start's invitation to a first question is tried in its own checks.
  await page.addInitScript(() => localStorage.setItem('onboarding.done', '1'))
  const errors = []
  page.on('pageerror', (e) => errors.push(String(e)))
  await page.goto(`${base}/${query}#${route}`)
  page.errors = errors
  return page
}

const ROUTES = [
  ['/cockpit', 'StartPage', 'Start'],
  ['/cockpit/pool', 'PoolPage', 'Themen & Fragen'],
  ['/cockpit/playlists', 'PlaylistsPage', 'Playlists'],
  ['/cockpit/session', 'PlaylistsPage', 'Playlists'],
  ['/cockpit/live', 'SessionLivePage', 'Live-Session'],
  ['/cockpit/connection', 'ConnectionAssistant', 'Verbindung'],
  ['/cockpit/courses', 'CoursesPage', 'Kurse & Teilnehmende'],
  ['/cockpit/archive', 'ArchivePage', 'Auswertungen'],
  ['/cockpit/manual?kapitel=2', 'HandbuchPage', 'Handbuch'],
  ['/cockpit/settings', 'SettingsPage', 'Einstellungen'],
  // The room's screens carry no page heading.
  ['/beamer', 'BeamerPage', null],
  ['/beamer?spiegel=1', 'BeamerPage', null],
  ['/overlay', 'OverlayPage', null],
  ['/', 'StartPage', 'Start'],
]

test('every route renders its page', async () => {
  const context = await browser.newContext({ locale: 'de-DE' })
  const page = await open(context, '/cockpit')
  for (const [route, name, title] of ROUTES) {
    await page.goto(`${base}/#${route}`)
    const el = page.locator(`[data-page="${name}"]`)
    await el.waitFor({ state: 'attached', timeout: 10000 })
    if (title !== null) assert.equal((await el.locator('h1').first().textContent()).trim(), title, route)
    const inLayout = await page.locator('[data-page="CockpitLayout"]').count()
    assert.equal(inLayout, route.startsWith('/beamer') || route.startsWith('/overlay') ? 0 : 1, `${route} layout`)
  }
  if (page.url().includes('/cockpit')) assert.match(page.url(), /#\/cockpit$/)
  assert.deepEqual(page.errors, [])
  await context.close()
})

const COCKPIT_ROUTES = ROUTES.filter(([route]) => route.startsWith('/cockpit'))

// Opens a cockpit page with the given stored language and look, as a teacher left them.
async function openWith(context, route, { locale, theme }) {
  const page = await context.newPage()
  await page.addInitScript(
    ([l, th]) => {
      localStorage.setItem('zentavio.locale', l)
      localStorage.setItem('zentavio.theme', th)
    },
    [locale, theme],
  )
  await page.goto(`${base}/#${route}`)
  await page.locator('[data-page="CockpitLayout"]').waitFor()
  await page.waitForFunction((l) => document.documentElement.lang === l, locale)
  return page
}

for (const locale of ['de', 'en']) {
  test(`the toolbar names each page as its heading does (${locale})`, async () => {
    const context = await browser.newContext()
    const page = await openWith(context, '/cockpit', { locale, theme: 'light' })
    for (const [route, name] of COCKPIT_ROUTES) {
      await page.goto(`${base}/#${route}`)
      const heading = page.locator(`[data-page="${name}"] h1`).first()
      await heading.waitFor()
      assert.equal((await page.getByTestId('area-title').innerText()).trim(), (await heading.innerText()).trim(), `${locale} ${route}`)
    }
    await context.close()
  })
}

// The colour of one pixel of the page as shown, [r, g, b] (a 1x1 PNG: every row filter leaves it as stored).
async function pixel(page, x, y) {
  const png = await page.screenshot({ clip: { x, y, width: 1, height: 1 } })
  let at = 8
  const data = []
  let channels = 0
  while (at < png.length) {
    const length = png.readUInt32BE(at)
    const type = png.toString('latin1', at + 4, at + 8)
    const body = png.subarray(at + 8, at + 8 + length)
    if (type === 'IHDR') channels = { 2: 3, 6: 4 }[body[9]]
    if (type === 'IDAT') data.push(body)
    at += 12 + length
  }
  assert.ok(channels, 'an RGB or RGBA screenshot')
  return [...inflateSync(Buffer.concat(data)).subarray(1, 4)]
}

// The shell's windows show this colour where a page paints nothing.
const WINDOW_BACKGROUND = { r: 35, g: 39, b: 46, a: 1 }
const brightness = ([r, g, b]) => (r + g + b) / 3

for (const theme of ['light', 'dark']) {
  test(`every cockpit page paints its own ${theme} background over the window's`, async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } })
    const page = await openWith(context, '/cockpit', { locale: 'de', theme })
    const cdp = await context.newCDPSession(page)
    await cdp.send('Emulation.setDefaultBackgroundColorOverride', { color: WINDOW_BACKGROUND })
    for (const [route, name] of COCKPIT_ROUTES) {
      await page.goto(`${base}/#${route}`)
      await page.locator(`[data-page="${name}"]`).waitFor()
      // Below the page's few lines and right of the navigation: only the page's background.
      const px = await pixel(page, 1200, 700)
      assert.notDeepEqual(px, [WINDOW_BACKGROUND.r, WINDOW_BACKGROUND.g, WINDOW_BACKGROUND.b], `${theme} ${route}`)
      if (theme === 'light') assert.ok(brightness(px) > 240, `${route}: ${px} is not a light background`)
      else assert.ok(brightness(px) < 40, `${route}: ${px} is not a dark background`)
    }
    await context.close()
  })
}

// Contrast ratio of two sRGB colours; a translucent foreground is first laid over the background.
function parseColor(text) {
  const [r, g, b, a = 1] = text.match(/[\d.]+/g).map(Number)
  return { r, g, b, a }
}
function contrast(fgText, bgText) {
  const bg = parseColor(bgText)
  const fg = parseColor(fgText)
  const mix = (c) => fg[c] * fg.a + bg[c] * (1 - fg.a)
  const lum = ({ r, g, b }) => {
    const lin = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4)
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b)
  }
  const [hi, lo] = [lum({ r: mix('r'), g: mix('g'), b: mix('b') }), lum(bg)].sort((x, y) => y - x)
  return (hi + 0.05) / (lo + 0.05)
}

for (const theme of ['light', 'dark']) {
  test(`the language pickers stay readable on the toolbar, focused or not (${theme})`, async () => {
    const context = await browser.newContext()
    const page = await openWith(context, '/cockpit', { locale: 'en', theme })
    const colours = (id) =>
      page.getByTestId(id).evaluate((target) => {
        // The test id sits on the select's hidden focus target; the field around it is what shows.
        const field = target.closest('.q-field')
        let el = field
        let bg = 'rgba(0, 0, 0, 0)'
        while (el && /rgba\(.*, 0\)$|transparent/.test(bg)) {
          bg = getComputedStyle(el).backgroundColor
          el = el.parentElement
        }
        return {
          focused: field.classList.contains('q-field--focused'),
          label: getComputedStyle(field.querySelector('.q-field__label')).color,
          value: getComputedStyle(field.querySelector('.q-field__native')).color,
          bg,
        }
      })
    for (const id of ['content-lang', 'ui-lang']) {
      const before = await colours(id)
      await page.getByTestId(id).click()
      await page.locator('.q-menu').waitFor()
      const during = await colours(id)
      assert.equal(during.focused, true, `${id} is focused`)
      for (const [state, c] of [
        ['unfocused', before],
        ['focused', during],
      ]) {
        assert.ok(contrast(c.label, c.bg) >= 3, `${theme} ${id} ${state} label ${c.label} on ${c.bg}`)
        assert.ok(contrast(c.value, c.bg) >= 4.5, `${theme} ${id} ${state} value ${c.value} on ${c.bg}`)
      }
      // The menu below keeps the look of the page, and its chosen entry stays visible on it.
      const chosen = await page.locator('.q-menu .q-item--active').evaluate((item) => ({
        text: getComputedStyle(item).color,
        bg: getComputedStyle(item.closest('.q-menu')).backgroundColor,
      }))
      assert.ok(contrast(chosen.text, chosen.bg) >= 3, `${theme} ${id} chosen entry ${chosen.text} on ${chosen.bg}`)
      await page.keyboard.press('Escape')
      await page.locator('.q-menu').waitFor({ state: 'detached' })
    }
    await context.close()
  })
}

test('the toolbar offers only controls whose commands this build binds', async () => {
  const list = await (await fetch(`${base}/commands`)).json()
  const bound = new Map(list.map((c) => [c.name, c.bound]))
  const context = await browser.newContext({ locale: 'de-DE' })
  const page = await open(context, '/cockpit/pool')
  await page.locator('[data-page="PoolPage"]').waitFor()
  await page.waitForLoadState('networkidle')
  assert.equal(await page.getByTestId('second-window').count(), bound.get('second_window_open') ? 1 : 0)
  assert.equal(await page.getByTestId('beamer-toggle').count(), bound.get('beamer_set_visible') ? 1 : 0)
  // Every button and switch the toolbar shows, tried once; only the commands the clicks send count.
  const invoked = []
  let clicking = false
  page.on('request', (r) => {
    const m = /\/invoke\/([^/?]+)$/.exec(r.url())
    if (m && clicking) invoked.push(decodeURIComponent(m[1]))
  })
  const controls = page.locator('.q-header .q-btn, .q-header .q-toggle')
  const n = await controls.count()
  assert.ok(n > 0)
  for (let i = 0; i < n; i++) {
    const control = controls.nth(i)
    // What a click does: a dialog or menu opens, a switch turns, or a command goes out.
    const effect = async () => JSON.stringify([await page.locator('.q-dialog, .q-menu').count(), await control.getAttribute('aria-checked'), invoked.length])
    const before = await effect()
    clicking = true
    await control.click()
    await eventually(async () => (await effect()) !== before)
    // Commands that follow the first effect, such as an opened dialog's own reads.
    await new Promise((r) => setTimeout(r, 300))
    clicking = false
    await page.keyboard.press('Escape')
    await page.locator('.q-dialog').waitFor({ state: 'detached' })
  }
  const unbound = invoked.filter((name) => bound.get(name) !== true)
  assert.deepEqual([...new Set(unbound)], [], 'commands of visible controls that this build lacks')
  await context.close()
})

test('an unknown route shows the not-found page with a way back', async () => {
  const context = await browser.newContext({ locale: 'de-DE' })
  const page = await open(context, '/gibt/es/nicht')
  await page.locator('[data-page="NotFoundPage"]').waitFor()
  assert.match(await page.locator('[data-page="NotFoundPage"]').textContent(), /\/gibt\/es\/nicht/)
  await page.getByTestId('notfound-back').click()
  await page.locator('[data-page="StartPage"]').waitFor()
  await context.close()
})

test('a command goes through the bridge and back', async () => {
  const context = await browser.newContext({ locale: 'de-DE' })
  const page = await open(context, '/cockpit')
  await page.locator('[data-page="StartPage"]').waitFor()
  const version = await page.evaluate(() => window.__zvBridgeApi.invoke('app_version'))
  assert.match(version, /^\d+\.\d+\.\d+$/)
  const rejected = await page.evaluate(() =>
    window.__zvBridgeApi.invoke('gibt_es_nicht').then(
      () => null,
      (e) => e,
    ),
  )
  assert.equal(rejected, 'Command gibt_es_nicht not found')
  await context.close()
})

test('an event from one page reaches another, and a targeted one only its window', async () => {
  const context = await browser.newContext({ locale: 'de-DE' })
  const cockpit = await open(context, '/cockpit')
  const beamer = await open(context, '/beamer', '?window=beamer')
  const second = await open(context, '/cockpit', '?window=cockpit2')
  for (const p of [beamer, second]) {
    await p.waitForFunction(() => !!window.__zvBridgeApi)
    await p.evaluate(async () => {
      window.__got = []
      window.__marks = []
      await window.__zvBridgeApi.listen('session://beamer_fit', (x) => window.__got.push(x))
      await window.__zvBridgeApi.listen('cockpit://seite', (x) => window.__got.push(x))
      await window.__zvBridgeApi.listen('e2e://mark', (x) => window.__marks.push(x))
    })
  }
  await cockpit.waitForFunction(() => !!window.__zvBridgeApi)
  // The host relays an event only to the sockets joined by then, in the order sent: marks sent until
  // both pages have one show that they are joined; a last mark that all sent before it has arrived.
  const marked = (mark) => Promise.all([beamer, second].map((p) => p.evaluate((m) => window.__marks.includes(m), mark))).then((has) => has.every(Boolean))
  await eventually(async () => {
    await cockpit.evaluate(() => window.__zvBridgeApi.emit('e2e://mark', 'joined'))
    return marked('joined')
  })
  await cockpit.evaluate(() => window.__zvBridgeApi.emit('session://beamer_fit', { on: true }))
  await cockpit.evaluate(() => window.__zvBridgeApi.emit_to('cockpit2', 'cockpit://seite', '/cockpit/pool'))
  await beamer.waitForFunction(() => window.__got.length >= 1)
  await second.waitForFunction(() => window.__got.length >= 2)
  await second.locator('[data-page="PoolPage"]').waitFor()
  await cockpit.evaluate(() => window.__zvBridgeApi.emit('e2e://mark', 'last'))
  await eventually(() => marked('last'))
  assert.deepEqual(await beamer.evaluate(() => window.__got), [{ on: true }])
  assert.deepEqual(await second.evaluate(() => window.__got), [{ on: true }, '/cockpit/pool'])
  await context.close()
})

test('a mirror frame leaves no subscription behind in its parent', async () => {
  const context = await browser.newContext({ locale: 'de-DE' })
  const page = await open(context, '/cockpit')
  await page.waitForFunction(() => !!window.__zvSpiegelAbos)
  await page.evaluate(() => {
    const f = document.createElement('iframe')
    f.id = 'spiegel'
    f.src = './#/beamer?spiegel=1'
    document.body.appendChild(f)
  })
  await page.waitForFunction(() => window.__zvSpiegelAbos.count() > 0)
  await page.evaluate(() => document.getElementById('spiegel').remove())
  await page.waitForFunction(() => window.__zvSpiegelAbos.count() === 0)
  await context.close()
})

test('a preference changed in one window is seen in another', async () => {
  const context = await browser.newContext({ locale: 'de-DE' })
  const a = await open(context, '/cockpit')
  const b = await open(context, '/cockpit', '?window=cockpit2')
  await b.locator('[data-page="StartPage"]').waitFor()
  assert.equal(await b.evaluate(() => document.body.classList.contains('body--dark')), false)
  await a.evaluate(() => localStorage.setItem('zentavio.theme', 'dark'))
  await b.waitForFunction(() => document.body.classList.contains('body--dark'))
  await a.evaluate(() => localStorage.setItem('ui.experte', '1'))
  await b.waitForFunction(() => document.querySelector('[data-testid="expert-toggle"]')?.getAttribute('aria-checked') === 'true')
  await context.close()
})

test('switching the language switches the texts and tells the backend', async () => {
  const context = await browser.newContext({ locale: 'de-DE' })
  const page = await context.newPage()
  const sent = []
  page.on('request', (r) => {
    if (r.url().endsWith('/invoke/ui_locale_set')) sent.push(JSON.parse(r.postData()))
  })
  await page.goto(`${base}/#/cockpit/settings`)
  await page.locator('[data-page="SettingsPage"]').waitFor()
  assert.equal(await page.getByTestId('nav-pool').locator('.zv-nav__label').innerText(), 'Themen & Fragen')
  await page.waitForFunction(() => document.documentElement.lang === 'de')
  await page.getByTestId('ui-lang').click()
  await page.getByRole('option', { name: 'English' }).click()
  await page.waitForFunction(() => document.querySelector('[data-testid="nav-pool"] .zv-nav__label')?.innerText.trim() === 'Topics & questions')
  assert.equal((await page.locator('[data-page="SettingsPage"] h1').textContent()).trim(), 'Settings')
  assert.equal(await page.evaluate(() => localStorage.getItem('zentavio.locale')), 'en')
  // The document's language follows the component library's pack, and the backend is told after that.
  await settles(() => page.evaluate(() => document.documentElement.lang), 'en')
  await settles(async () => sent, [{ locale: 'de' }, { locale: 'en' }])
  await context.close()
})

for (const [browserLocale, title] of [
  ['de-AT', 'Themen & Fragen'],
  ['pt-BR', 'Topics & questions'],
]) {
  test(`with browser language ${browserLocale} and nothing stored the interface picks its language`, async () => {
    const context = await browser.newContext({ locale: browserLocale })
    const page = await open(context, '/cockpit/pool')
    await page.locator('[data-page="PoolPage"]').waitFor()
    assert.equal((await page.locator('[data-page="PoolPage"] h1').textContent()).trim(), title)
    await context.close()
  })
}

test('printing lays a long document out on numbered sheets and splits tables by rows', async () => {
  const context = await browser.newContext({ locale: 'de-DE' })
  const page = await open(context, '/cockpit')
  await page.locator('[data-page="StartPage"]').waitFor()
  let release
  const held = new Promise((r) => (release = r))
  const seen = []
  // Hold the print command so that the laid-out sheets can be looked at.
  await page.route('**/invoke/print_window_pdf', async (route) => {
    seen.push(JSON.parse(route.request().postData()))
    await held
    await route.fulfill({ status: 200, body: 'null' })
  })
  const rows = Array.from({ length: 120 }, (_, i) => `<tr><td>Zeile ${i + 1}</td><td>Wert</td></tr>`).join('')
  const html = `<h2>Einleitung</h2><p>Text</p><table><caption>Messwerte</caption><thead><tr><th>Name</th><th>Wert</th></tr></thead><tbody>${rows}</tbody></table><ol>${'<li>Punkt</li>'.repeat(80)}</ol>`
  const done = page.evaluate((h) => window.__zvDruckprobe(h, '/tmp/probe.pdf'), html)
  await page.waitForFunction(() => document.querySelectorAll('#zv-druckbereich .zv-blatt').length > 0)
  const sheets = await page.evaluate(() =>
    [...document.querySelectorAll('#zv-druckbereich .zv-blatt')].map((s) => ({
      head: s.querySelector('.zv-blatt__kopf').textContent,
      foot: s.querySelector('.zv-blatt__fuss').textContent,
      overflow: s.querySelector('.zv-blatt__inhalt').scrollHeight > s.querySelector('.zv-blatt__inhalt').clientHeight + 1,
      captions: [...s.querySelectorAll('caption')].map((c) => c.textContent),
      headerRows: s.querySelectorAll('thead tr').length,
      rows: s.querySelectorAll('tbody tr').length,
      olStart: s.querySelector('ol')?.start ?? null,
    })),
  )
  if (process.env.ZV_DEBUG) console.log(JSON.stringify(sheets))
  release()
  await done
  assert.ok(sheets.length >= 3, `only ${sheets.length} sheets`)
  sheets.forEach((s, i) => {
    assert.equal(s.foot, `Seite ${i + 1}`)
    assert.equal(s.overflow, false, `sheet ${i + 1} overflows`)
  })
  assert.ok(!sheets[0].head.includes('ZentaVio ') && sheets[0].head.endsWith('ZentaVio'))
  assert.equal(
    sheets.reduce((n, s) => n + s.rows, 0),
    120,
  )
  // The table starts on the first sheet, where there was room, and goes on with its header row.
  assert.ok(sheets[0].rows > 0)
  const withTable = sheets.filter((s) => s.rows > 0)
  assert.ok(withTable.length >= 2)
  withTable.forEach((s) => assert.equal(s.headerRows, 1))
  assert.deepEqual(withTable[0].captions, ['Messwerte'])
  withTable.slice(1).forEach((s) => assert.deepEqual(s.captions, ['Messwerte (Fortsetzung)']))
  const lists = sheets.filter((s) => s.olStart !== null)
  assert.ok(lists.length >= 2, 'the numbered list is split by items')
  assert.equal(lists[0].olStart, 1)
  assert.ok(lists[1].olStart > 1, 'the numbering goes on')
  assert.deepEqual(seen, [{ path: '/tmp/probe.pdf' }])
  assert.equal(await page.evaluate(() => document.querySelectorAll('#zv-druckbereich .zv-blatt').length), 0)
  await context.close()
})

test('a rejected command shows a notice named after the area and lands in the notification log', async () => {
  const context = await browser.newContext({ locale: 'de-DE' })
  const page = await open(context, '/cockpit/pool')
  await page.route('**/invoke/beamer_set_visible', (route) =>
    route.fulfill({ status: 400, contentType: 'application/json', body: '{"code":"io","message":"Kein Beamer angeschlossen"}' }),
  )
  await page.locator('[data-page="PoolPage"]').waitFor()
  await page.getByTestId('beamer-toggle').click()
  const notice = page.locator('.q-notification', { hasText: 'Kein Beamer angeschlossen' })
  await notice.waitFor()
  assert.equal((await notice.locator('.q-notification__message').textContent()).trim(), 'Themen & Fragen: Kein Beamer angeschlossen')
  const badge = page.getByTestId('notify-log').locator('.q-badge')
  assert.equal((await badge.textContent()).trim(), '1')
  await page.getByTestId('notify-log').click()
  await page.locator('.q-dialog', { hasText: 'Themen & Fragen: Kein Beamer angeschlossen' }).waitFor()
  assert.equal(await badge.count(), 0)
  assert.equal(await page.getByTestId('beamer-toggle').getAttribute('aria-checked'), 'false')
  await context.close()
})
