// A cockpit stand-in on the test host's event bus, and a poll for conditions the page reaches
// asynchronously. Used by the projector and overlay checks.
import assert from 'node:assert/strict'
import { isDeepStrictEqual } from 'node:util'
import WebSocket from 'ws'

/** Waits until fn resolves to a truthy value; resolves with it. */
export async function eventually(fn, timeout = 15000) {
  const end = Date.now() + timeout
  for (;;) {
    const v = await fn().catch(() => null)
    if (v) return v
    if (Date.now() > end) throw new Error('condition not met in time')
    await new Promise((r) => setTimeout(r, 100))
  }
}

/** Waits until read() gives the expected value, then asserts it, so a failure shows the last reading. */
export async function shows(read, expected, message) {
  await eventually(async () => isDeepStrictEqual(await read(), expected)).catch(() => {})
  assert.deepEqual(await read(), expected, message)
}

/** Emits events like a cockpit window and records every event seen on the bus. */
export async function bus(host) {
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
    /** The last session snapshot the backend sent. */
    snapshot: () => seen.filter((e) => e.event === 'session://state').at(-1)?.payload ?? null,
    close: () => ws.close(),
  }
}
