// Browser checks of the live cockpit against the real test host: a session started from a playlist,
// two simulated devices, and the projector page in a second window. The session binds the
// participant ports, so CTest runs this file under the participant_ports lock.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import WebSocket from 'ws'
import { launchBrowser, openPage, screenshot, startHost } from './support/host.mjs'
import { device } from './support/device.mjs'

let browser
before(async () => {
  browser = await launchBrowser()
})
after(async () => {
  await browser?.close()
})

async function eventually(fn, timeout = 15000) {
  const end = Date.now() + timeout
  for (;;) {
    const v = await fn().catch(() => null)
    if (v) return v
    if (Date.now() > end) throw new Error('condition not met in time')
    await new Promise((r) => setTimeout(r, 100))
  }
}

/** The host's event socket: records the events the windows send and emits backend-like events. */
async function bus(host) {
  const ws = new WebSocket(host.url.replace(/^http/, 'ws') + '/events')
  const seen = []
  ws.on('message', (data) => seen.push(JSON.parse(String(data))))
  await new Promise((resolve, reject) => {
    ws.once('open', resolve)
    ws.once('error', reject)
  })
  return {
    emit: (event, payload = null) => ws.send(JSON.stringify({ emit: event, payload })),
    seen: (event) => seen.filter((e) => e.event === event).map((e) => e.payload),
    close: () => ws.close(),
  }
}

const choices = (...texts) => texts.map((text_md, i) => ({ id: `c${i + 1}`, text_md }))
const QUESTIONS = [
  ['poll', 'Lieblingsfarbe', 'Welche Farbe magst du?', { choices: choices('Rot', 'Blau'), live_result: true }],
  ['mc_single', 'Hauptstadt', 'Welche Stadt ist die Hauptstadt von Frankreich?', { choices: choices('Paris', 'Lyon'), correct: ['c1'] }],
  ['open', 'Gedanke', 'Was nimmst du mit?', {}],
]

/** A playlist of the questions, started as a session; resolves to the host and the join data. */
async function started(locale) {
  const host = await startHost({ locale })
  const ids = []
  for (const [qtype, title, body_md, options] of QUESTIONS) ids.push(await host.invoke('question_create', { input: { qtype, title, body_md, options_json: JSON.stringify(options), time_budget_s: 90 } }))
  const bankOnly = await host.invoke('question_create', { input: { qtype: 'poll', title: 'Nachzügler', body_md: 'Später dazu?', options_json: JSON.stringify({ choices: choices('Ja', 'Nein') }) } })
  const rootId = await host.invoke('playlist_create', { name: 'Stunde' })
  const partTwo = await host.invoke('playlist_create', { parentId: rootId, name: 'Teil 2' })
  await host.invoke('playlist_add_questions', { playlistId: rootId, questionIds: ids.slice(0, 2) })
  await host.invoke('playlist_add_questions', { playlistId: partTwo, questionIds: ids.slice(2) })
  const tree = await host.invoke('playlist_tree', { rootId })
  const join = await host.invoke('session_prepare', { joinMode: 'anonymous', questionIds: tree.items.map((i) => i.question_id), playlistItemIds: tree.items.map((i) => i.id), playlistId: rootId, questionLang: locale })
  return { host, rootId, tree, bankOnly, code: join.code, port: join.port }
}

test('explore', async () => {
  const { host, code, port } = await started('de')
  const devices = []
  try {
    const page = await openPage(browser, host, '/cockpit/live', { size: 'large' })
    await page.getByTestId('live-header').waitFor()
    devices.push(await device({ port, code, name: 'Ada' }), await device({ port, code, name: 'Bo' }))
    await Promise.all(devices.map((d) => d.joined()))
    await new Promise((r) => setTimeout(r, 1500))
    await screenshot(page, 'explore-1')
    await page.keyboard.press(' ')
    await new Promise((r) => setTimeout(r, 1500))
    await screenshot(page, 'explore-2')
    console.log(page.errors)
  } finally {
    await Promise.all(devices.map((d) => d.close()))
    await host.stop()
  }
})
