// The frame the window benchmarks share: per archive size a fresh test host holding that many bare
// sessions, one warm-up pass (the first load compiles the page), then the timed passes.
import { startHost, launchBrowser } from '../../ui/teacher/e2e/support/host.mjs'
import { bareSessions } from '../../ui/teacher/e2e/support/archiveSeed.mjs'

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]

/** The milliseconds of `passes` timed runs of `pass(browser, host)`, by archive size. */
export async function timeBySize(sizes, passes, pass) {
  const browser = await launchBrowser()
  const hosts = []
  try {
    const results = {}
    for (const n of sizes) {
      const host = await startHost()
      hosts.push(host)
      bareSessions(host, n)
      await pass(browser, host)
      const times = []
      for (let i = 0; i < passes; i++) times.push(await pass(browser, host))
      results[n] = times
    }
    return results
  } finally {
    await browser.close()
    for (const h of hosts) await h.stop()
  }
}
