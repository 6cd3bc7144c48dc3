// Shared support of the outside-client checks: the real test host with its API switched on and a
// real key, lessons played through the participant server, scripted HTTP peers, and the tool
// server started as the assistant starts it.
import { chmodSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:http'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { Client } from '@modelcontextprotocol/sdk/client/index.js'
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js'
import { startHost } from '../../../ui/teacher/e2e/support/host.mjs'

export const API_PORTS = [8716, 8717, 8718, 8719]

/** Wahl with the API switched on; `extra` overrides single switches. */
export const wahl = (extra = {}) => ({
  aktiv: true, im_netz: false, anonym: false, nutzer_anonym: true, beispiele: false, mindestgroesse: false, rundung: 'keine', ...extra,
})

/**
 * The test host with a key valid for one day and the API switched on. A fake `xdg-open` on the
 * host's PATH notes every address the host hands to the browser; `opened()` reads them.
 */
export async function startApiHost() {
  const bin = mkdtempSync(join(tmpdir(), 'zv-browser-'))
  const notes = join(bin, 'geoeffnet')
  writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${notes}'\n`)
  chmodSync(join(bin, 'xdg-open'), 0o755)
  const path = process.env.PATH
  process.env.PATH = `${bin}:${path}`
  let host
  try {
    host = await startHost()
  } finally {
    process.env.PATH = path
  }
  const { schluessel } = await host.invoke('api_schluessel_neu', { tage: 1 })
  const status = await host.invoke('api_set', { wahl: wahl() })
  if (!status.laeuft) throw new Error(`the API did not start: ${JSON.stringify(status)}`)
  const base = status.adressen[0]
  const opened = () => {
    try {
      return readFileSync(notes, 'utf8').split('\n').filter(Boolean)
    } catch {
      return []
    }
  }
  const stop = async () => {
    await host.stop()
    rmSync(bin, { recursive: true, force: true })
  }
  return { host, key: schluessel, base, port: Number(new URL(base).port), opened, stop }
}

/** Waits until `check` gives something truthy; that value. */
export async function eventually(check, ms = 10000) {
  const end = Date.now() + ms
  for (;;) {
    const value = await check()
    if (value) return value
    if (Date.now() > end) throw new Error('condition not met in time')
    await new Promise((r) => setTimeout(r, 50))
  }
}

// One participant's socket on the participant server, with the messages it received.
async function device(port, clientId, code) {
  const ws = new WebSocket(`ws://127.0.0.1:${port}/ws`)
  const seen = []
  ws.addEventListener('message', (e) => seen.push(JSON.parse(e.data)))
  await new Promise((resolve, reject) => {
    ws.addEventListener('open', resolve, { once: true })
    ws.addEventListener('error', () => reject(new Error(`${clientId} could not connect`)), { once: true })
  })
  const send = (t, d) => ws.send(JSON.stringify({ v: 2, t, d }))
  const awaitMessage = (t) => eventually(() => seen.find((m) => m.t === t))
  send('join', { client_id: clientId, session_code: code })
  await awaitMessage('state')
  return { send, awaitMessage, close: () => ws.close() }
}

/**
 * Plays and ends one lesson of a single-choice question in the named course: each entry of
 * `choices` is one device's answer ("a" is right).
 */
export async function playLesson(host, { courseId, questionId, choices }) {
  const join = await host.invoke('session_prepare', { courseId, joinMode: 'anonymous', questionIds: [questionId] })
  const devices = []
  for (const [i] of choices.entries()) devices.push(await device(join.port, `geraet-${courseId}-${i}`, join.code))
  await host.invoke('session_open_question', { sqId: 1 })
  for (const [i, d] of devices.entries()) {
    d.send('answer_submit', { sq_id: 1, submit_id: `s${i}`, payload: { choice: choices[i] } })
    await d.awaitMessage('answer_ack')
  }
  await host.invoke('session_end')
  for (const d of devices) d.close()
}

/** A question and two courses, "Mathe 1" with a lesson of three answers and "Mathe 2" with one. */
export async function seedLessons(host) {
  const options = { choices: [{ id: 'a', text_md: 'Paris' }, { id: 'b', text_md: 'Lyon' }], correct: ['a'] }
  const topicId = await host.invoke('topic_create', { parentId: null, name: 'Erdkunde' })
  const questionId = await host.invoke('question_create', {
    input: { topic_id: topicId, qtype: 'mc_single', title: 'Hauptstadt', body_md: 'Hauptstadt Frankreichs?', options_json: JSON.stringify(options) },
  })
  const mathe1 = await host.invoke('course_create', { name: 'Mathe 1', semester: 'WS', description: '' })
  const mathe2 = await host.invoke('course_create', { name: 'Mathe 2', semester: 'WS', description: '' })
  await playLesson(host, { courseId: mathe1, questionId, choices: ['a', 'a', 'b'] })
  await playLesson(host, { courseId: mathe2, questionId, choices: ['b'] })
  return { topicId, questionId, mathe1, mathe2 }
}

/**
 * A scripted HTTP peer on a loopback port (0: any free one): `answer(req)` gives { status, type, body };
 * the peer notes every request's method, URL and headers.
 */
export async function scriptedPeer(port, answer) {
  const requests = []
  const server = createServer((req, res) => {
    requests.push({ method: req.method, url: req.url, headers: req.headers })
    const { status, type = 'application/json', body = '' } = answer(req)
    res.writeHead(status, { 'content-type': type })
    res.end(body)
  })
  await new Promise((resolve, reject) => {
    server.once('error', reject)
    server.listen(port, '127.0.0.1', resolve)
  })
  const bound = server.address().port
  return {
    port: bound,
    base: `http://127.0.0.1:${bound}/api/v1`,
    requests,
    close: () => new Promise((r) => server.close(r)),
  }
}

/**
 * `zentavio --mcp` as an assistant starts it: through the SDK's stdio transport with the given
 * environment (a member set to undefined stays unset). Resolves to { client, protocolVersion }.
 */
export async function toolServer(env = {}) {
  const program = process.env.ZV_PROGRAMM
  if (!program) throw new Error('ZV_PROGRAMM must name the program')
  const clean = { PATH: process.env.PATH, HOME: process.env.HOME ?? tmpdir() }
  for (const [k, v] of Object.entries(env)) if (v !== undefined) clean[k] = v
  const transport = new StdioClientTransport({ command: program, args: ['--mcp'], env: clean, stderr: 'pipe' })
  // The version the client settles on after initialize: the one the server answered.
  let protocolVersion
  transport.setProtocolVersion = (v) => {
    protocolVersion = v
  }
  const errors = []
  transport.stderr?.on('data', (chunk) => errors.push(String(chunk)))
  const client = new Client({ name: 'zv-sdk-check', version: '1.0.0' })
  await client.connect(transport)
  return { client, protocolVersion, errors, close: () => client.close() }
}

/** The text of a tool result, which holds exactly one text item. */
export function textOf(result) {
  if (result.content.length !== 1 || result.content[0].type !== 'text') throw new Error(`unexpected content: ${JSON.stringify(result)}`)
  return result.content[0].text
}
