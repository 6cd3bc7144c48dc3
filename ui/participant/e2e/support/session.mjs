// Browser checks of the participant page: the real test host (started as the teacher interface's
// checks start it), a live session prepared with the real commands, phones emulated in Debian's
// Chromium, and a page on the host's "/events" bridge that collects the interface events.
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { devices } from 'playwright-core'
import { launchBrowser, startHost, screenshot } from '../../../teacher/e2e/support/host.mjs'
import { PNG_BASE64, questionsOfEveryType } from '../../../teacher/e2e/support/seed.mjs'

export { launchBrowser, startHost, screenshot, questionsOfEveryType }

/** Stores the test picture; resolves to its media reference. */
export async function storeImage(host) {
  const stored = await host.invoke('media_store', { dataBase64: PNG_BASE64, mime: 'image/png' })
  if (typeof stored === 'string') return stored.startsWith('media/') ? stored : `media/${stored}`
  return `media/${stored.name ?? stored.file ?? stored.ref}`
}

/**
 * A session on a fresh host over the given questions ([qtype, title, body_md, options] each), the
 * first one opened. Session question ids follow the order given, from 1.
 */
export async function liveSession(browser, questions, { joinMode = 'anonymous', open = true, prepare = {} } = {}) {
  const host = await startHost()
  try {
    const list = typeof questions === 'function' ? questions(await storeImage(host)) : questions
    const questionIds = []
    for (const [qtype, title, body_md, options] of list)
      questionIds.push(await host.invoke('question_create', { input: { qtype, title, body_md, options_json: JSON.stringify(options) } }))
    const playlistId = await host.invoke('playlist_create', { name: 'Stunde' })
    await host.invoke('playlist_add_questions', { playlistId, questionIds })
    const join = await host.invoke('session_prepare', { joinMode, questionIds, playlistId, ...prepare })
    const cockpit = await eventPage(browser, host)
    if (open) await host.invoke('session_open_question', { sqId: 1 })
    return { host, session: { code: join.code, port: join.port }, cockpit, stop: () => host.stop() }
  } catch (e) {
    await host.stop()
    throw e
  }
}

/** A page that listens on the host's event bridge; `events(name)` returns the payloads seen so far. */
export async function eventPage(browser, host) {
  const page = await browser.newPage()
  // A light page of the host's own origin, as the cockpit's bridge is reached from there.
  await page.goto(`${host.url}/commands`)
  const ws = host.url.replace(/^http/, 'ws') + '/events'
  await page.evaluate(
    (url) =>
      new Promise((resolve, reject) => {
        window.__events = []
        const s = new WebSocket(url)
        s.onmessage = (e) => window.__events.push(JSON.parse(e.data))
        s.onopen = resolve
        s.onerror = reject
      }),
    ws,
  )
  return {
    page,
    events: (name) => page.evaluate((n) => window.__events.filter((e) => e.event === n).map((e) => e.payload), name),
  }
}

/**
 * A phone on the join link. Every frame the page sends is recorded in window.__sent; the socket
 * can be broken from the test (window.__breakSocket) and answer frames held back (window.__holdAnswers).
 */
export async function phone(browser, session, { hash = '', device = 'Pixel 5', locale = 'de-DE' } = {}) {
  const context = await browser.newContext({ ...devices[device], locale })
  await context.addInitScript(() => {
    window.__sent = []
    window.__sockets = []
    window.__holdAnswers = false
    const Native = window.WebSocket
    class Recorded extends Native {
      constructor(...args) {
        super(...args)
        window.__sockets.push(this)
      }
      send(data) {
        const frame = JSON.parse(data)
        window.__sent.push(frame)
        if (window.__holdAnswers && frame.t === 'answer_submit') return
        super.send(data)
      }
    }
    window.WebSocket = Recorded
    window.__breakSocket = () => window.__sockets[window.__sockets.length - 1].close()
  })
  const dist = process.env.ZV_PARTICIPANT_DIST
  if (dist) {
    // Work on the page alone: a freshly built dist folder stands in for the host's embedded bundle.
    await context.route(/\/(j|a)\//, (route) => {
      const path = new URL(route.request().url()).pathname
      const file = path.startsWith('/j/') ? 'index.html' : path.slice(3)
      const type = file.endsWith('.html')
        ? 'text/html'
        : file.endsWith('.js')
          ? 'text/javascript'
          : file.endsWith('.css')
            ? 'text/css'
            : 'application/octet-stream'
      try {
        return route.fulfill({ body: readFileSync(join(dist, file)), contentType: type })
      } catch {
        return route.fulfill({ status: 404 })
      }
    })
  }
  const page = await context.newPage()
  page.errors = []
  page.on('pageerror', (e) => page.errors.push(String(e)))
  await page.goto(`http://127.0.0.1:${session.port}/j/${session.code}${hash}`)
  return page
}

export const sentFrames = (page, t) => page.evaluate((tag) => window.__sent.filter((f) => f.t === tag).map((f) => f.d), t)

/** Waits until `fn` resolves to a truthy value. */
export async function eventually(fn, timeout = 15000) {
  const end = Date.now() + timeout
  for (;;) {
    const v = await fn()
    if (v) return v
    if (Date.now() > end) throw new Error('condition not met in time')
    await new Promise((r) => setTimeout(r, 100))
  }
}
