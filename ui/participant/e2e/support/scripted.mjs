// A scripted participant host inside the test: the page's files come from the built bundle, the
// WebSocket "/ws" is answered by the test itself, which sends server messages and records every
// frame the page sends. Uploads and media downloads are answered by small handlers.
import { readFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { devices } from 'playwright-core'

const DIST = process.env.ZV_PARTICIPANT_DIST ?? join(dirname(fileURLToPath(import.meta.url)), '../../dist')
const ORIGIN = 'http://zv.test'
const TYPES = { html: 'text/html', js: 'text/javascript', css: 'text/css', woff2: 'font/woff2', svg: 'image/svg+xml' }

export const CODE = '482915'
export const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64')

/**
 * A phone on the scripted host. `routes` maps a path prefix to a handler (route, request) that
 * answers it; `upload` answers POST "/upload/CODE" and counts the calls. `mode` is the join mode the
 * host announces; `stored` holds what the page kept of the session before (name -> value, such as
 * the name a join mode with names waits for, or the own answers under "mine").
 */
export async function scriptedPhone(browser, { device = 'Pixel 5', locale = 'de-DE', routes = {}, state = {}, mode = 'anonymous', stored = {} } = {}) {
  const context = await browser.newContext({ ...devices[device], locale, acceptDownloads: true })
  const entries = Object.entries(stored).map(([name, value]) => [`zv_${name}_${CODE}`, JSON.stringify(value)])
  if (entries.length) await context.addInitScript((list) => list.forEach(([key, value]) => localStorage.setItem(key, value)), entries)
  const host = { sent: [], socket: null, uploads: 0, sockets: 0 }
  await context.route(`${ORIGIN}/**`, async (route) => {
    const url = new URL(route.request().url())
    const path = url.pathname
    for (const [prefix, handler] of Object.entries(routes)) if (path.startsWith(prefix)) return handler(route, host)
    if (path === '/meta') return route.fulfill({ json: { mode, codes: true } })
    if (path.startsWith('/upload/')) {
      host.uploads++
      return route.fulfill({ json: { path: `upload/${host.uploads}.png`, name: 'bild.png', mime: 'image/png', size: PNG.length } })
    }
    if (path.startsWith('/media/') || path.startsWith('/datei/')) return route.fulfill({ body: PNG, contentType: 'image/png' })
    const file = path.startsWith('/j/') ? 'index.html' : path.startsWith('/a/') ? path.slice(3) : null
    if (!file) return route.fulfill({ status: 404 })
    try {
      return route.fulfill({ body: readFileSync(join(DIST, file)), contentType: TYPES[file.split('.').pop()] ?? 'application/octet-stream' })
    } catch {
      return route.fulfill({ status: 404 })
    }
  })
  await context.routeWebSocket(`ws://zv.test/ws`, (ws) => {
    host.socket = ws
    host.sockets++
    ws.onMessage((text) => {
      const frame = JSON.parse(String(text))
      host.sent.push(frame)
      if (frame.t === 'join')
        host.send('state', {
          label: 'Teilnehmer 3',
          phase: 'active',
          active: null,
          answered: [],
          discussion: false,
          server_now_ms: Date.now(),
          lang: 'de',
          group: null,
          ...state,
        })
    })
  })
  host.send = (t, d = {}) => host.socket.send(JSON.stringify({ v: 2, t, d }))
  host.frames = (t) => host.sent.filter((f) => f.t === t).map((f) => f.d)
  const page = await context.newPage()
  page.errors = []
  page.on('pageerror', (e) => page.errors.push(String(e)))
  await page.goto(`${ORIGIN}/j/${CODE}`)
  await page.locator('[data-test=status].on').waitFor()
  return { page, host, context }
}
