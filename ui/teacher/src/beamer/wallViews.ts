// The group, station and question-block views of the wall, read from the live snapshot (already
// in the question language) into plain rows the page draws. Missing or mistyped members give
// empty rows, never an exception.
import { arr, str } from './values'

type Obj = Record<string, any>
const isObj = (v: unknown): v is Obj => !!v && typeof v === 'object' && !Array.isArray(v)
const nonBlank = (v: unknown): v is string => typeof v === 'string' && v.trim() !== ''

/** A block's title and preamble in the language, from its own texts or its i18n overlay. */
export function blockTexts(block: unknown, lang: string): { title: string; preamble: string } {
  const b = isObj(block) ? block : {}
  const over = isObj(b.i18n) && isObj(b.i18n[lang]) ? b.i18n[lang] : {}
  return {
    title: nonBlank(over.title) ? over.title : str(b.title),
    preamble: nonBlank(over.preamble_md) ? over.preamble_md : str(b.preamble_md),
  }
}

const blockTitleOf = (snap: Obj, complexId: unknown, lang: string) => blockTexts(snap.complexes?.[String(complexId)], lang).title

/** The title of a session question in the snapshot's (translated) playlist. */
function itemTitle(snap: Obj, sqId: unknown): string {
  return str(arr(snap.playlist).find((e) => String(e?.sq_id) === String(sqId))?.title)
}

export interface Member {
  label: string
  connected: boolean
}

export interface GroupCard {
  name: string
  tasks: string[]
  members: Member[]
}

/** Indices of the groups working on each session question of the group phase. */
function groupsByTask(gp: Obj): [string, number[]][] {
  const byTask = new Map<string, number[]>()
  if (isObj(gp.task_groups))
    for (const [sq, list] of Object.entries(gp.task_groups))
      byTask.set(
        sq,
        arr(list).filter((i) => Number.isInteger(i)),
      )
  if (isObj(gp.task_of)) for (const [sq, i] of Object.entries(gp.task_of)) if (!byTask.has(sq) && Number.isInteger(i)) byTask.set(sq, [i as number])
  return [...byTask]
}

/**
 * One card per group of the phase: its name, the titles of its tasks (a task inside a question
 * block, and a station, count by the block's title) and its members with their connection.
 */
export function groupCards(snap: Obj, lang: string): GroupCard[] {
  const gp = isObj(snap.group_phase) ? snap.group_phase : null
  if (!gp) return []
  const people = new Map(
    arr(snap.participants)
      .filter(isObj)
      .map((p) => [str(p.client_id), p]),
  )
  const entries = new Map(
    arr(snap.playlist)
      .filter(isObj)
      .map((e) => [String(e.sq_id), e]),
  )
  const tasks = groupsByTask(gp)
  return arr(gp.groups).map((g, idx) => {
    const titles = new Set<string>()
    for (const [sq, groups] of tasks) {
      if (!groups.includes(idx)) continue
      const e = entries.get(sq)
      const t = e?.complex_id != null ? blockTitleOf(snap, e.complex_id, lang) : str(e?.title)
      if (t) titles.add(t)
    }
    for (const st of arr(snap.stations)) if (arr(st?.slots).includes(g?.slot)) titles.add(blockTexts(st, lang).title)
    const labels = arr(g?.members)
    const members = arr(g?.member_ids).map((id, k) => {
      const p = people.get(str(id))
      return { label: str(p?.label) || str(labels[k]), connected: p?.connected === true }
    })
    return { name: str(g?.name), tasks: [...titles].filter(Boolean), members }
  })
}

/** The persons of the session that are in no group. */
export function ungrouped(snap: Obj): Member[] {
  return arr(snap.participants)
    .filter((p) => isObj(p) && !p.group)
    .map((p) => ({ label: str(p.label), connected: p.connected === true }))
}

export interface StationTask {
  sqId: number
  title: string
  done: boolean
}

export interface StationRow {
  groups: string
  title: string
  tasks: StationTask[]
}

/** Per station its groups, its title and one box per task, filled once every group submitted it. */
export function stationRows(stations: unknown, snap: Obj, lang: string): StationRow[] {
  return arr(stations)
    .filter(isObj)
    .map((s) => {
      const answered = new Set(arr(s.answered).map(String))
      return {
        groups: str(s.group_name) || arr(s.group_names).map(str).join(', '),
        title: blockTexts(s, lang).title,
        tasks: arr(s.questions)
          .filter(isObj)
          .map((q) => ({ sqId: Number(q.sq_id), title: itemTitle(snap, q.sq_id) || str(q.title), done: answered.has(String(q.sq_id)) })),
      }
    })
}

export const MATRIX_ROWS = 14

export interface MatrixRow {
  label: string
  connected: boolean
  marks: boolean[]
}

/** The submissions of an open block: its first rows, one mark per task, and how many rows are left out. */
export function unitMatrix(snap: Obj): { rows: MatrixRow[]; more: number } {
  const questions = arr(snap.active_unit?.questions).map((q) => String(q?.sq_id))
  const all = arr(snap.unit_matrix).filter(isObj)
  const rows = all.slice(0, MATRIX_ROWS).map((r) => {
    const answered = new Set(arr(r.answered).map(String))
    return { label: str(r.label), connected: r.connected !== false, marks: questions.map((q) => answered.has(q)) }
  })
  return { rows, more: Math.max(0, all.length - MATRIX_ROWS) }
}

/**
 * The question whose peer discussion is due: the snapshot's, or the closed first round standing on
 * the wall whose second round comes next and has not started.
 */
export function discussionSq(snap: Obj): number | null {
  if (typeof snap.discussion_sq === 'number') return snap.discussion_sq
  const standing = snap.closed_standing
  if (snap.active || !isObj(standing) || standing.round !== 1) return null
  const list = arr(snap.playlist)
  const i = list.findIndex((e) => e?.sq_id === standing.sq_id)
  const next = i >= 0 ? list[i + 1] : null
  return next && next.round === 2 && next.status === 'queued' ? (standing.sq_id as number) : null
}
