// Seeds past lessons for the evaluation checks and the benchmark: two sessions of a course run through
// the backend with simulated devices, and long lists of bare sessions written straight into the database.
import { execFileSync } from 'node:child_process'
import { join } from 'node:path'
import { device } from './device.mjs'

/**
 * A course "Physik 1" with Ada and Bo and two lessons of single choice, open text, the exit ticket and
 * a group question (first lesson only); Bo misses the second. Every question is revealed.
 */
export async function seedLessons(host) {
  const [ticket] = await host.invoke('vorlage_abschluss_ticket', { lang: 'de' })
  const topicId = await host.invoke('topic_create', { parentId: null, name: 'Mechanik' })
  const q = (qtype, title, options) =>
    host.invoke('question_create', { input: { topic_id: topicId, qtype, title, body_md: `${title}?`, options_json: JSON.stringify(options) } })
  const mc = await q('mc_single', 'Hauptstadt', {
    choices: [
      { id: 'c1', text_md: 'Paris' },
      { id: 'c2', text_md: 'Lyon' },
      { id: 'c3', text_md: 'Nizza' },
    ],
    correct: ['c1'],
  })
  const open = await q('open', 'Meinung', { max_len: 300 })
  const group = await q('mc_single', 'Gruppenfrage', {
    choices: [
      { id: 'c1', text_md: 'Ja' },
      { id: 'c2', text_md: 'Nein' },
    ],
    correct: ['c2'],
  })
  const courseId = await host.invoke('course_create', { name: 'Physik 1', semester: 'WS', description: '' })
  const people = {}
  for (const name of ['Ada', 'Bo']) people[name] = await host.invoke('participant_add', { courseId, name })
  const questionIds = [mc, open, ticket, group]
  const lessons = [['Ada', 'Bo'], ['Ada']]
  for (const names of lessons) {
    const join = await host.invoke('session_prepare', { courseId, joinMode: 'named', questionIds })
    const devs = []
    for (const name of names)
      devs.push(await device({ port: join.port, code: join.code, name, participantId: typeof people[name] === 'number' ? people[name] : people[name]?.id }))
    await Promise.all(devs.map((d) => d.joined()))
    const ask = async (sqId, payloads) => {
      await host.invoke('session_open_question', { sqId })
      for (const [i, d] of devs.entries()) await d.answer(sqId, payloads[i])
      await host.invoke('session_close_question', { sqId })
      await host.invoke('session_reveal', { sqId })
    }
    await ask(1, [{ choice: 'c1' }, { choice: 'c2' }])
    await ask(2, [{ text: 'Viel <b>gelernt</b>' }, { text: 'Nichts $5 (gar)' }])
    await ask(3, [{ values: { tempo: 4, klar: 5, nutzen: 3 } }, { values: { tempo: 2, klar: 3, nutzen: 1 } }])
    // The group question runs in a group phase of the first lesson only: one person cannot form groups.
    if (names.length > 1) {
      await host.invoke('session_groups_plan', { nGroups: 1 })
      await ask(4, [{ choice: 'c2' }, { choice: 'c2' }])
      await host.invoke('session_groups_end')
    }
    await host.invoke('session_end')
    for (const d of devs) await d.close()
  }
  return { topicId, courseId, questions: { mc, open, ticket, group } }
}

/** Moves a session's start back by whole days, for periods that tell sessions apart. */
export function backdate(host, sessionId, days) {
  const db = join(host.dir, 'zentavio.db')
  execFileSync('sqlite3', [
    db,
    `UPDATE sessions SET started_at = datetime(started_at, '-${days} days'), ended_at = datetime(ended_at, '-${days} days') WHERE id = ${Number(sessionId)}`,
  ])
}

/** Adds n ended sessions without questions, one hour apart from 2020 on (the oldest first). */
export function bareSessions(host, n) {
  const db = join(host.dir, 'zentavio.db')
  execFileSync('sqlite3', [
    db,
    `WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < ${Number(n)})
     INSERT INTO sessions (join_mode, join_code, started_at, ended_at)
     SELECT 'anonymous', printf('%06d', i), datetime('2020-01-01', '+' || i || ' hours'), datetime('2020-01-01', '+' || i || ' hours', '+45 minutes') FROM k`,
  ])
}
