// A simulated participant device: a WebSocket client (npm ws) that speaks the participant wire
// protocol ({v: 2, t, d} frames) to the participant server on 127.0.0.1 at the port that
// session_prepare answers. Used by the browser checks of the beamer and the live cockpit.
//
//   const dev = await device({ port, code, name: 'Ada' })   // participantId: a course member's id
//   await dev.joined()                   // the server accepted the join
//   await dev.answer(sqId, { choice: 'a' }) // resolves on the server's acknowledgement
//   dev.frames('question_open')          // payloads received so far, by tag
//   await dev.close()
import { randomUUID } from 'node:crypto'
import WebSocket from 'ws'

// Each device connects from a loopback address of its own, as each phone of the hall network has
// one (the host budgets new identities per address; Linux answers all of 127/8 on lo).
let devicesMade = 0
function ownLoopbackAddress() {
  const n = devicesMade++ % (250 * 250)
  return `127.0.${2 + Math.floor(n / 250)}.${1 + (n % 250)}`
}

export async function device({ port, code, name = null, participantId = null, clientId = randomUUID(), host = '127.0.0.1' }) {
  const ws = new WebSocket(`ws://${host}:${port}/ws`, host.startsWith('127.') ? { localAddress: ownLoopbackAddress() } : {})
  const received = []
  const waiters = new Set()
  const check = () => {
    for (const w of [...waiters]) {
      const hit = received.find(w.match)
      if (hit) {
        waiters.delete(w)
        clearTimeout(w.timer)
        w.resolve(hit)
      }
    }
  }
  ws.on('message', (data) => {
    let frame
    try {
      frame = JSON.parse(String(data))
    } catch {
      return
    }
    if (!frame || typeof frame.t !== 'string') return
    // The server checks that the device is alive.
    if (frame.t === 'ping') send('pong', {})
    received.push(frame)
    check()
  })
  await new Promise((resolve, reject) => {
    ws.once('open', resolve)
    ws.once('error', reject)
  })
  const send = (t, d) => ws.send(JSON.stringify({ v: 2, t, d }))

  /** Resolves with the first frame (received so far or later) for which match is true. */
  function waitFor(match, timeout = 10000) {
    return new Promise((resolve, reject) => {
      const w = { match, resolve, timer: setTimeout(() => (waiters.delete(w), reject(new Error('device: no matching frame'))), timeout) }
      waiters.add(w)
      check()
    })
  }

  send('join', {
    client_id: clientId,
    session_code: code,
    name,
    participant_id: participantId,
    matrikel: null,
    resume: false,
    rejoin_code: null,
    caps: ['media_table', 'app_1_17'],
  })

  return {
    clientId,
    /** Resolves once the server answered the join with the device's state. */
    joined: () => waitFor((f) => f.t === 'state'),
    /** Sends one answer; resolves with the acknowledgement, rejects with the server's error frame. */
    async answer(sqId, payload) {
      const submitId = randomUUID()
      const from = received.length
      send('answer_submit', { sq_id: sqId, submit_id: submitId, payload, client_time_taken_s: 1 })
      const reply = await waitFor(
        (f) =>
          received.indexOf(f) >= from &&
          ((f.t === 'answer_ack' && f.d?.submit_id === submitId) || (f.t === 'error' && (f.d?.submit_id ?? submitId) === submitId)),
      )
      if (reply.t === 'error') throw new Error(`device: answer to ${sqId} refused: ${JSON.stringify(reply.d)}`)
      return reply
    },
    send,
    waitFor,
    frames: (t) => received.filter((f) => f.t === t).map((f) => f.d),
    close: () =>
      new Promise((resolve) => {
        if (ws.readyState === WebSocket.CLOSED) return resolve()
        ws.once('close', resolve)
        ws.close()
      }),
  }
}
