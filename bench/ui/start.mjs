#!/usr/bin/env node
// The window's start with 1,600 sessions in the archive against 100, in one run: the cockpit's
// start page opened on a first start (the first-question invitation not yet seen), until the page
// has its answer to whether the teacher ever ran a session, the question that decides whether it
// invites. The larger archive may take at most 1.1 times as long (medians of the passes).
//
//   ZV_TESTHOST=…/zentavio-testhost [ZV_TEACHER_DIST=ui/teacher/dist] node bench/ui/start.mjs [passes=7]
import { openPage } from '../../ui/teacher/e2e/support/host.mjs'
import { median, timeBySize } from './sizes.mjs'

const PASSES = Number(process.argv[2] ?? 7)
const LIMIT = 1.1
const DECIDING = '/invoke/archive_own_session_ran'

/** One start; milliseconds until the deciding answer came. */
async function pass(browser, host) {
  const t0 = performance.now()
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } })
  const answered = context.waitForEvent('response', { predicate: (r) => r.url().includes(DECIDING), timeout: 30000 })
  const page = await openPage(browser, host, '/cockpit/pool', { context, prefs: { 'onboarding.done': '0' } })
  const response = await answered
  await response.finished()
  const ms = performance.now() - t0
  if ((await response.text()).trim() !== 'true') throw new Error(`the start did not see the sessions: ${await response.text()}`)
  await page.close()
  await context.close()
  return ms
}

const results = await timeBySize([100, 1600], PASSES, pass)
for (const [n, times] of Object.entries(results)) {
  const sorted = [...times].sort((a, b) => a - b)
  console.log(`${n} sessions: ${sorted[0].toFixed(0)} / ${median(times).toFixed(0)} / ${sorted.at(-1).toFixed(0)} ms (min / median / max of ${PASSES})`)
}
const ratio = median(results[1600]) / median(results[100])
console.log(`ratio 1600/100 of the medians: ${ratio.toFixed(2)} (limit ${LIMIT})`)
if (ratio > LIMIT) process.exitCode = 1
