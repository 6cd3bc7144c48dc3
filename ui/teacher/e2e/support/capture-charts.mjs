// Writes tests/fixtures/charts.json: the revealed result chart of one question of every type, as
// the backend's own chart builders make it after two simulated devices answered. Run by hand
// (ZV_TESTHOST=… node e2e/support/capture-charts.mjs) when the chart form changes.
import { writeFileSync } from 'node:fs'
import WebSocket from 'ws'
import { startHost } from './host.mjs'
import { PNG_BASE64, questionsOfEveryType } from './seed.mjs'
import { device } from './device.mjs'

const ANSWERS = {
  mc_single: [{ choice: 'c1' }, { choice: 'c2' }],
  mc_multi: [{ choices: ['c1', 'c3'] }, { choices: ['c2'] }],
  open: [{ text: 'Spannend' }, { text: 'Viel Neues' }],
  poll: [{ choice: 'c1' }, { choice: 'c1' }],
  poll_multi: [{ choices: ['c1', 'c2'] }, { choices: ['c2'] }],
  numeric: [{ value: 9.8 }, { value: 10 }],
  estimate: [{ value: 3.5 }, { value: 4 }],
  order: [{ order: ['c1', 'c2', 'c3'] }, { order: ['c2', 'c1', 'c3'] }],
  matching: [{ assign: { c3: 'c1', c4: 'c2' } }, { assign: { c3: 'c2', c4: 'c2' } }],
  cloze: [{ gaps: ['Rom'] }, { gaps: ['Mailand'] }],
  scale: [{ value: 4 }, { value: 5 }],
  wordcloud: [{ words: ['toll', 'spannend'] }, { words: ['Toll!'] }],
  hotspot: [
    { x: 0.5, y: 0.5 },
    { x: 0.9, y: 0.1 },
  ],
  ranking: [{ order: ['c1', 'c2', 'c3'] }, { order: ['c3', 'c2', 'c1'] }],
  budget: [{ points: { c1: 70, c2: 30 } }, { points: { c1: 50, c2: 50 } }],
  ideas: [{ ideas: ['Mehr Pausen'] }, { ideas: ['Exkursion'] }],
  grid: [{ points: { c1: [0.2, 0.8], c2: [0.7, 0.3] } }, { points: { c1: [0.4, 0.6], c2: [0.9, 0.1] } }],
  formula: [{ text: '2*x' }, { text: 'x+x' }],
  info: [
    { ack: true, label: 'Verstanden' },
    { ack: true, label: 'Verstanden' },
  ],
}

const host = await startHost()
try {
  const stored = await host.invoke('media_store', { dataBase64: PNG_BASE64, mime: 'image/png' })
  const image = typeof stored === 'string' ? (stored.startsWith('media/') ? stored : `media/${stored}`) : `media/${stored.name ?? stored.file ?? stored.ref}`
  const list = questionsOfEveryType(image)
  const questionIds = []
  for (const [qtype, title, body_md, options] of list)
    questionIds.push(await host.invoke('question_create', { input: { qtype, title, body_md, options_json: JSON.stringify(options) } }))
  const playlistId = await host.invoke('playlist_create', { name: 'Alle' })
  await host.invoke('playlist_add_questions', { playlistId, questionIds })
  const join = await host.invoke('session_prepare', { joinMode: 'anonymous', questionIds, playlistId })
  const states = []
  const bus = new WebSocket(host.url.replace(/^http/, 'ws') + '/events')
  bus.on('message', (m) => {
    const e = JSON.parse(String(m))
    if (e.event === 'session://state') states.push(e.payload)
  })
  await new Promise((r) => bus.once('open', r))
  const devs = [await device({ port: join.port, code: join.code, name: 'Ada' }), await device({ port: join.port, code: join.code, name: 'Bo' })]
  await Promise.all(devs.map((d) => d.joined()))
  const out = {}
  for (let i = 0; i < list.length; i++) {
    const [qtype, , body_md, options] = list[i]
    const sqId = i + 1
    await host.invoke('session_open_question', { sqId })
    for (let k = 0; k < devs.length; k++) await devs[k].answer(sqId, ANSWERS[qtype][k])
    await host.invoke('session_close_question', { sqId })
    await host.invoke('session_reveal', { sqId })
    const end = Date.now() + 5000
    let revealed = null
    while (!revealed && Date.now() < end) {
      revealed = states.findLast((s) => s.revealed?.sq_id === sqId)?.revealed ?? null
      if (!revealed) await new Promise((r) => setTimeout(r, 50))
    }
    if (!revealed) throw new Error(`no reveal of ${qtype}`)
    out[qtype] = { chart: revealed.chart, options, body_md }
  }
  writeFileSync(new URL('../../tests/fixtures/charts.json', import.meta.url), JSON.stringify(out, null, 1) + '\n')
  await Promise.all(devs.map((d) => d.close()))
  bus.close()
} finally {
  await host.stop()
}
