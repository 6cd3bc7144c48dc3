// The manual page in Debian's Chromium against the real test host: contents, search, chapter links,
// the English fallback, the PDF through a fake system opener, and a failed load.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { isDeepStrictEqual } from 'node:util'
import { startHost, launchBrowser, openPage, screenshot, SIZES } from './support/host.mjs'

const ROOT = new URL('../../../', import.meta.url).pathname
const released = JSON.parse(readFileSync(join(ROOT, 'resources/freigabe/freigabe.json'), 'utf8')).neueFunktionen === true

/** The "## " and "### " headings of a manual source as the page shows them. */
function sourceHeadings(lang) {
  let md = readFileSync(join(ROOT, `resources/handbuch-quelle/handbuch-${lang}.md`), 'utf8')
  md = md.replace(/^[ \t]*<!-- neu -->[ \t]*\n([\s\S]*?)^[ \t]*<!-- \/neu -->[ \t]*\n?/gm, (_m, inner) => (released ? inner : ''))
  let fenced = false
  const out = []
  for (const line of md.split('\n')) {
    if (/^\s*(```|~~~)/.test(line)) fenced = !fenced
    const m = !fenced && /^#{2,3} +(.+?)\s*$/.exec(line)
    if (m)
      out.push(
        m[1]
          .replace(/<!--[\s\S]*?-->/g, '')
          .replace(/[`*_]/g, '')
          .trim(),
      )
  }
  return out
}

async function eventually(fn, timeout = 10000) {
  const end = Date.now() + timeout
  for (;;) {
    const v = await fn()
    if (v) return v
    if (Date.now() > end) throw new Error('condition not met in time')
    await new Promise((r) => setTimeout(r, 50))
  }
}

/** Waits until read() gives want, since the page renders after the action; then compares. */
async function settled(read, want, message) {
  await eventually(async () => isDeepStrictEqual(await read(), want)).catch(() => {})
  assert.deepEqual(await read(), want, message)
}

let browser
let host
let work
const opened = () => readFileSync(join(work, 'opened.txt'), 'utf8').trim().split('\n').filter(Boolean)

before(async () => {
  browser = await launchBrowser()
  work = mkdtempSync(join(tmpdir(), 'zv-manual-'))
  // The system opener is a script that writes down what it was asked to open.
  mkdirSync(join(work, 'bin'))
  writeFileSync(join(work, 'opened.txt'), '')
  writeFileSync(join(work, 'bin', 'xdg-open'), `#!/bin/sh\necho "$1" >> '${join(work, 'opened.txt')}'\n`)
  chmodSync(join(work, 'bin', 'xdg-open'), 0o755)
  mkdirSync(join(work, 'res', 'handbuch'), { recursive: true })
  for (const f of ['ZentaVio-Handbuch.pdf', 'ZentaVio-Manual-en.pdf']) writeFileSync(join(work, 'res', 'handbuch', f), '%PDF-1.4\n%%EOF\n')
  host = await startHost({ resources: join(work, 'res'), env: { PATH: `${join(work, 'bin')}:${process.env.PATH}` } })
})
after(async () => {
  await browser?.close()
  await host?.stop()
  if (work) rmSync(work, { recursive: true, force: true })
})

async function manual(lang, size, { query = '', context } = {}) {
  const page = await openPage(browser, host, `/cockpit/manual${query}`, { size, prefs: { 'zentavio.locale': lang }, context })
  await page.getByTestId('manual-content').waitFor()
  return page
}

// Quasar puts the test id on the field or on the input itself.
const searchBox = (page) => page.locator('[data-testid="manual-search"] input, input[data-testid="manual-search"]')
const hitText = (page) => page.getByTestId('manual-hits').innerText()

for (const [lang, size] of [
  ['de', 'small'],
  ['en', 'large'],
  ['de', 'large'],
  ['en', 'small'],
]) {
  test(`contents and search (${lang}, ${size})`, async () => {
    const page = await manual(lang, size)
    // The contents are made from the headings after the text is shown.
    await settled(async () => (await page.getByTestId('manual-toc-item').allInnerTexts()).map((s) => s.trim()), sourceHeadings(lang))
    const anchors = await page.getByTestId('manual-toc-item').evaluateAll((els) => els.map((e) => e.dataset.anchor))
    assert.equal(new Set(anchors).size, anchors.length)
    // Images come from the interface's own files.
    const images = await page.locator('[data-testid="manual-content"] img').evaluateAll((els) => els.map((e) => [new URL(e.src).pathname, e.naturalWidth]))
    assert.ok(images.length >= 3)
    for (const [src] of images) assert.match(src, new RegExp(`^/handbuch/${lang}/`))
    await eventually(async () => await page.locator('[data-testid="manual-content"] img').evaluateAll((els) => els.every((e) => e.naturalWidth > 0)))

    const word = lang === 'de' ? 'sitz' : 'sess'
    await searchBox(page).fill(word)
    const expected = await page.getByTestId('manual-content').evaluate((el, w) => el.textContent.toLowerCase().split(w).length - 1, word)
    assert.ok(expected >= 3)
    await eventually(async () => (await page.locator('mark.zv-hit').count()) === expected)
    const of = lang === 'de' ? 'von' : 'of'
    await settled(() => hitText(page), `1 ${of} ${expected}`)
    await page.getByTestId('manual-next').click()
    await settled(() => hitText(page), `2 ${of} ${expected}`)
    await page.getByTestId('manual-prev').click()
    await settled(() => hitText(page), `1 ${of} ${expected}`)
    await page.getByTestId('manual-prev').click()
    await settled(() => hitText(page), `${expected} ${of} ${expected}`)
    assert.equal(await page.locator('mark.zv-hit--current').count(), 1)
    assert.ok(await page.locator('mark.zv-hit--current').isVisible())
    await screenshot(page, `manual-search-${lang}-${SIZES[size].width}`)

    // Characters of regular expressions are searched as they are.
    for (const q of ['(', '$', '.*', '(abschnitt', '(section']) {
      await searchBox(page).fill(q)
      const want = q.length < 2 ? 0 : await page.getByTestId('manual-content').evaluate((el, w) => el.textContent.toLowerCase().split(w).length - 1, q)
      // The counter shows only for a query long enough, so it tells that this query was taken.
      await eventually(
        async () => (await page.locator('mark.zv-hit').count()) === want && (await page.getByTestId('manual-hits').isVisible()) === q.length >= 2,
      )
    }
    assert.deepEqual(page.errors, [])
    await page.context().close()
  })
}

test('a chapter link holds its heading while images load, until the reader scrolls', async () => {
  const ctx = await browser.newContext({ viewport: SIZES.small })
  // Images arrive late and push the text down.
  await ctx.route('**/handbuch/de/*.svg', async (route) => {
    await new Promise((r) => setTimeout(r, 1200))
    await route.continue()
  })
  const page = await manual('de', 'small', { query: '?kapitel=6.10', context: ctx })
  const offset = () =>
    page.evaluate(() => {
      const h = [...document.querySelectorAll('[data-testid="manual-content"] h3')].find((e) => e.textContent.startsWith('6.10 '))
      const pane = h.closest('.zv-manual__pane')
      return Math.round(h.getBoundingClientRect().top - pane.getBoundingClientRect().top)
    })
  await eventually(
    async () => await page.locator('[data-testid="manual-content"] img').evaluateAll((els) => els.every((e) => e.complete && e.naturalWidth > 0)),
  )
  // The hold aligns the heading again on its next tick after the last picture.
  await eventually(async () => Math.abs(await offset()) <= 2).catch(() => {})
  assert.ok(Math.abs(await offset()) <= 2, `heading ${await offset()} px from the top`)
  await screenshot(page, 'manual-kapitel-de-1280')
  // A wheel ends the hold: the reader's scroll stays.
  await page.locator('.zv-manual__pane').hover()
  await page.mouse.wheel(0, 400)
  await eventually(async () => (await offset()) < -200).catch(() => {})
  // Several ticks of the hold: had it gone on, it would have pulled the heading back by now.
  await new Promise((r) => setTimeout(r, 500))
  assert.ok((await offset()) < -200, `heading ${await offset()} px from the top after the wheel`)
  assert.deepEqual(page.errors, [])
  await ctx.close()
})

test('a language without a manual of its own reads the English one', async () => {
  const ctx = await browser.newContext({ viewport: SIZES.small, locale: 'fr-FR' })
  const page = await openPage(browser, host, '/cockpit/manual', { context: ctx })
  await page.getByTestId('manual-content').waitFor()
  assert.equal(await page.locator('[data-testid="manual-content"] h1').innerText(), 'ZentaVio – Manual')
  await ctx.close()
})

test('the PDF opens through the system opener in the interface language', async () => {
  for (const [lang, file] of [
    ['de', 'ZentaVio-Handbuch.pdf'],
    ['en', 'ZentaVio-Manual-en.pdf'],
  ]) {
    const page = await manual(lang, 'small')
    await page.getByTestId('manual-pdf').click()
    await eventually(() => opened().some((p) => p.endsWith(`/handbuch/${file}`)))
    await page.context().close()
  }
})

test('a manual that cannot be loaded shows its error', async () => {
  const ctx = await browser.newContext({ viewport: SIZES.small })
  await ctx.route(/handbuch-de-[^/]*\.js$/, (route) => route.abort())
  const page = await openPage(browser, host, '/cockpit/manual', { prefs: { 'zentavio.locale': 'de' }, context: ctx })
  const error = page.getByTestId('manual-error')
  await error.waitFor()
  assert.match(await error.innerText(), /^Das Handbuch konnte nicht geladen werden: .+/)
  await screenshot(page, 'manual-error-de-1280')
  await ctx.close()
})
