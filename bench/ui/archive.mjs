#!/usr/bin/env node
// The sessions tab of the evaluations with 1,000 sessions against 10, in one run: opened, sorted by
// another column, scrolled to the end until the oldest session shows. The larger list may take at
// most three times as long.
//
//   ZV_TESTHOST=…/zentavio-testhost [ZV_TEACHER_DIST=ui/teacher/dist] node bench/ui/archive.mjs
import { openPage } from '../../ui/teacher/e2e/support/host.mjs'
import { median, timeBySize } from './sizes.mjs'

const ROUNDS = 5
const LIMIT = 3

async function waitFor(page, fn, arg) {
  await page.waitForFunction(fn, arg, { timeout: 30000, polling: 'raf' })
}

/** One pass over the tab; milliseconds. */
async function pass(browser, host) {
  const t0 = performance.now()
  const page = await openPage(browser, host, '/cockpit/archive', { prefs: { 'archive.tab': 'sessions', 'archive.selectedId': '' } })
  await page.locator('[data-table="sessions"] [data-row-key]').first().waitFor()
  await page.locator('[data-table="sessions"] th[data-col="join_code"]').click()
  await waitFor(page, () => document.querySelector('[data-table="sessions"] th[data-col="join_code"]')?.getAttribute('aria-sort') === 'ascending')
  await page.locator('[data-table="sessions"] th[data-col="join_code"]').click()
  await waitFor(page, () => document.querySelector('[data-table="sessions"] th[data-col="join_code"]')?.getAttribute('aria-sort') === 'descending')
  // Descending by code: the oldest session ("000001") is the last row.
  await page.locator('[data-table="sessions"] .q-table__middle').evaluate((el) => (el.scrollTop = el.scrollHeight))
  await waitFor(page, () => [...document.querySelectorAll('[data-table="sessions"] td[data-col="join_code"]')].some((td) => td.textContent.trim() === '000001'))
  const ms = performance.now() - t0
  await page.context().close()
  return ms
}

const results = {}
for (const [n, times] of Object.entries(await timeBySize([10, 1000], ROUNDS, pass))) {
  results[n] = median(times)
  console.log(`${n} sessions: median ${results[n].toFixed(0)} ms over ${ROUNDS} passes (${times.map((t) => t.toFixed(0)).join(', ')})`)
}
const ratio = results[1000] / results[10]
console.log(`ratio 1000/10: ${ratio.toFixed(2)} (limit ${LIMIT})`)
if (ratio > LIMIT) process.exitCode = 1
