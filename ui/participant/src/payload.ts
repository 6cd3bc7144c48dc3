// What each question type sends: the payload built from the inputs and when sending is possible.
import type { Drawing } from './sketch'
import { isDrawing } from './sketch'
import { formulaForSending } from './formula'
import { isPlainNumber, plainNumber, readTypedNumber } from './numbers'
import { formatNumber } from './texts'

export type Id = string | number
export type Json = unknown
export interface Question {
  sq_id: number
  qtype: string
  title?: string
  body_md?: string
  options?: Record<string, unknown>
  deadline_ms?: number | null
  deadline_lock?: boolean
  server_now_ms?: number
  closed?: boolean
  lang?: string
  round?: number
  i18n?: Record<string, Record<string, unknown>>
}

/** The inputs of one question; only the fields of its type matter. */
export interface Draft {
  choices: Id[] // in the order they were ticked
  otherText: string
  confidence: string | null
  text: string
  sketch: Drawing | null
  files: unknown[] // upload descriptors (local files are replaced before sending)
  value: string
  order: Id[]
  points: Record<string, number>
  assign: Record<string, Id>
  gaps: string[]
  yes: boolean | null
  scaleValue: number | null
  scaleValues: Record<string, number>
  point: { x: number; y: number } | null
  words: string[]
  grid: Record<string, [number, number]>
  formula: string
}

export function emptyDraft(): Draft {
  return {
    choices: [],
    otherText: '',
    confidence: null,
    text: '',
    sketch: null,
    files: [],
    value: '',
    order: [],
    points: {},
    assign: {},
    gaps: [],
    yes: null,
    scaleValue: null,
    scaleValues: {},
    point: null,
    words: [],
    grid: {},
    formula: '',
  }
}

interface Item {
  id: Id
  text_md?: string
  free_text?: boolean
  [k: string]: unknown
}
const list = (o: Record<string, unknown> | undefined, key: string): Item[] => (Array.isArray(o?.[key]) ? (o![key] as Item[]) : [])
const num = (v: unknown, fallback: number) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback)
const round3 = (x: number) => Math.round(Math.max(0, Math.min(1, x)) * 1000) / 1000
export const utf8Length = (s: string) => new TextEncoder().encode(s).length

export const SINGLE = new Set(['mc_single', 'poll'])
export const MULTI = new Set(['mc_multi', 'poll_multi'])

// --- options read by several parts ------------------------------------------------------------

export const GAP_MARKER = /⟦g(\d+):(\d+)(?::c:([^⟧]*))?⟧/g

export interface Gap {
  n: number
  width: number
  choices: string[] | null
}
export function clozeGaps(body: string): Gap[] {
  return Array.from(body.matchAll(GAP_MARKER), (m) => ({
    n: Number(m[1]),
    width: Number(m[2]),
    choices: m[3] === undefined ? null : m[3].split(',').map(decodeOption),
  }))
}
function decodeOption(s: string): string {
  try {
    return decodeURIComponent(s)
  } catch {
    return s
  }
}

// A number typed into a text gap goes in the one stored form, read as the phone's language writes
// it: the host compares it with the solution as a number, so a German "1.000" is graded as a thousand.
function sentGap(gap: Gap, text: string, lang: string): string {
  const n = gap.choices ? null : typedValue(text, lang)
  return n === null ? text : plainNumber(n)
}
/** A stored gap text back in the field, a number in the phone's language again. */
function typedGap(gap: Gap | undefined, text: string, lang: string): string {
  return gap && !gap.choices && isPlainNumber(text) ? formatNumber(lang, Number(text), 20) : text
}

export const budgetTotal = (o?: Record<string, unknown>) => num(o?.total, 100)
export const budgetStep = (total: number) => (total >= 500 ? 10 : total >= 50 ? 5 : 1)
export function budgetSum(d: Draft, items: Item[]): number {
  return items.reduce((a, it) => a + (d.points[String(it.id)] ?? 0), 0)
}
/** A budget value clamped between 0 and the item's value plus what remains. */
export function clampBudget(d: Draft, items: Item[], total: number, id: string, wanted: number): number {
  const own = d.points[id] ?? 0
  const remaining = total - budgetSum(d, items)
  return Math.max(0, Math.min(Math.round(wanted), own + Math.max(0, remaining)))
}

export function scaleRange(o?: Record<string, unknown>): [number, number] {
  const min = Math.round(num(o?.min, 1))
  const max = Math.round(num(o?.max, 5))
  return max <= min ? [1, 5] : [min, max]
}

/** A number text of "open" with number_only as typed, within its length: what cannot be read is said, not dropped. */
export function numberOnlyFilter(text: string, maxLen: number): string {
  return Array.from(text).slice(0, Math.min(maxLen, 40)).join('')
}

/** The number typed into a number field, read in the page's language; null when empty or unreadable. */
export function typedValue(text: string, lang: string): number | null {
  const r = readTypedNumber(text, lang)
  return r.ok ? r.value : null
}

export const OPEN_LIMIT = 32_768
/** The size rule of "open": the JSON of {text, sketch} within 32,768 bytes less 1,024 per file. */
export function openTooBig(text: string, sketch: Drawing | null, files: number): boolean {
  return utf8Length(JSON.stringify({ text, sketch })) > OPEN_LIMIT - 1024 * files
}

// --- uploads -------------------------------------------------------------------------------------

export const DEFAULT_UPLOAD_TYPES = ['jpg', 'png', 'webp', 'gif', 'heic', 'pdf']
export function uploadMaxMb(o?: Record<string, unknown>): number {
  const mb = o?.upload_max_mb
  return mb === 5 || mb === 10 || mb === 20 || mb === 50 ? mb : 20
}
export function uploadMaxFiles(o?: Record<string, unknown>): number {
  return Math.max(1, Math.min(5, Math.round(num(o?.upload_max_files, 1))))
}
export function uploadTypes(o?: Record<string, unknown>): string[] {
  const t = Array.isArray(o?.upload_types) ? (o!.upload_types as unknown[]).filter((x) => typeof x === 'string') : []
  return t.length ? (t as string[]).map((x) => x.toLowerCase()) : DEFAULT_UPLOAD_TYPES
}
/** The type word of a file name: "jpeg" counts as jpg, "heif" as heic. */
export function fileKind(name: string): string {
  const ext = (name.split('.').pop() ?? '').toLowerCase()
  return ext === 'jpeg' ? 'jpg' : ext === 'heif' ? 'heic' : ext
}
/** The check at selection; null when the file may be attached. */
export function checkPicked(
  file: { name: string; size: number },
  already: number,
  o?: Record<string, unknown>,
): 'uploadTooMany' | 'uploadType' | 'uploadTooBig' | null {
  if (already >= uploadMaxFiles(o)) return 'uploadTooMany'
  const types = uploadTypes(o)
  const kind = fileKind(file.name)
  if (!(types.includes(kind) || (kind === 'heic' && types.includes('jpg')))) return 'uploadType'
  const reducible = ['jpg', 'webp', 'heic'].includes(kind)
  if (file.size > uploadMaxMb(o) * 1024 * 1024 && !reducible) return 'uploadTooBig'
  return null
}
/** File size for the attachment list: whole kB (at least 1) below 1 MiB, else MB with one decimal. */
export function fileSizeText(bytes: number, lang: string): string {
  if (bytes < 1_048_576) return `${Math.max(1, Math.round(bytes / 1024))} kB`
  return `${(bytes / 1_048_576).toFixed(1).replace('.', lang === 'de' ? ',' : '.')} MB`
}

// --- payload and the sending rule ----------------------------------------------------------------

function extras(q: Question, d: Draft, payload: Record<string, unknown>): Record<string, unknown> {
  const o = q.options ?? {}
  if (SINGLE.has(q.qtype) || MULTI.has(q.qtype)) {
    const free = list(o, 'choices').find((c) => c.free_text && d.choices.includes(c.id))
    const other = d.otherText.trim().slice(0, 200)
    if (free && other) payload.other_text = other
  }
  if (o.confidence && d.confidence) payload.confidence = d.confidence
  return payload
}

/** The answer payload of the inputs; undefined when the type sends nothing. */
export function buildPayload(q: Question, d: Draft, ackText = 'OK', lang = 'de'): Record<string, unknown> | undefined {
  const o = q.options ?? {}
  const t = q.qtype
  let p: Record<string, unknown>
  if (SINGLE.has(t)) p = { choice: d.choices[0] }
  else if (MULTI.has(t)) p = { choices: [...d.choices] }
  else if (t === 'open') {
    p = { text: d.text.trim() }
    // A number answer goes as read, in the one stored form, so that "1.000" stays a thousand and
    // "1000,5" and "1000.5" from phones of two languages are the same answer.
    const n = o.number_only ? typedValue(d.text, lang) : null
    if (n !== null) p.text = plainNumber(n)
    if (o.sketch && isDrawing(d.sketch)) p.sketch = d.sketch
    if (d.files.length) {
      p.file = d.files[0]
      if (d.files.length > 1) p.more_files = d.files.slice(1)
    }
  } else if (t === 'numeric' || t === 'estimate') p = { value: typedValue(d.value, lang) }
  else if (t === 'order' || t === 'ranking') p = { order: [...d.order] }
  else if (t === 'budget') {
    const points: Record<string, number> = {}
    for (const it of list(o, 'items')) points[String(it.id)] = d.points[String(it.id)] ?? 0
    p = { points }
  } else if (t === 'matching') p = { assign: { ...d.assign } }
  else if (t === 'cloze') p = { gaps: clozeGaps(q.body_md ?? '').map((g, i) => sentGap(g, (d.gaps[i] ?? '').trim(), lang)) }
  else if (t === 'info') {
    const ack = o.ack ?? 'ok'
    if (ack === 'none') return undefined
    if (ack === 'yesno') p = { ack: true, yes: d.yes === true, label: d.yes ? (o.ack_yes as string) || ackText : (o.ack_no as string) || ackText }
    else p = { ack: true, label: (o.ack_yes as string) || ackText }
  } else if (t === 'scale') {
    p = list(o, 'statements').length ? { values: { ...d.scaleValues } } : { value: d.scaleValue }
  } else if (t === 'hotspot') p = { x: round3(d.point?.x ?? 0), y: round3(d.point?.y ?? 0) }
  else if (t === 'wordcloud') p = { words: d.words.map((w) => w.trim()).filter(Boolean) }
  else if (t === 'ideas') p = { ideas: d.words.map((w) => w.trim()).filter(Boolean) }
  else if (t === 'grid') {
    const points: Record<string, [number, number]> = {}
    for (const [k, [x, y]] of Object.entries(d.grid)) points[k] = [round3(x), round3(y)]
    p = { points }
  } else if (t === 'formula') p = { text: formulaForSending(d.formula.trim(), lang) }
  else return undefined
  return extras(q, d, p)
}

/** Whether the inputs can be sent (uploading: a file transfer of this answer is running). */
export function canSend(q: Question, d: Draft, uploading = false, lang = 'de'): boolean {
  const o = q.options ?? {}
  const t = q.qtype
  if (SINGLE.has(t)) return d.choices.length === 1
  if (MULTI.has(t)) return d.choices.length >= 1
  if (t === 'open') {
    if (uploading || openTooBig(d.text, d.sketch, d.files.length)) return false
    const text = d.text.trim()
    if (o.number_only && text && typedValue(text, lang) === null) return false
    return text !== '' || isDrawing(d.sketch) || d.files.length > 0
  }
  if (t === 'numeric' || t === 'estimate') return typedValue(d.value, lang) !== null
  if (t === 'order' || t === 'ranking') return d.order.length > 0
  if (t === 'budget') return budgetSum(d, list(o, 'items')) === budgetTotal(o)
  if (t === 'matching') {
    const items = list(o, 'items')
    return items.length > 0 && items.every((it) => d.assign[String(it.id)] !== undefined)
  }
  if (t === 'cloze') return d.gaps.some((g) => (g ?? '').trim() !== '')
  if (t === 'info') {
    const ack = o.ack ?? 'ok'
    return ack === 'ok' || (ack === 'yesno' && d.yes !== null)
  }
  if (t === 'scale') {
    const st = list(o, 'statements')
    if (st.length) return st.every((s) => Number.isInteger(d.scaleValues[String(s.id)]))
    return d.scaleValue !== null
  }
  if (t === 'hotspot') return d.point !== null
  if (t === 'wordcloud' || t === 'ideas') return d.words.some((w) => w.trim() !== '')
  if (t === 'grid') {
    const items = list(o, 'items')
    if (!items.length) return d.grid.p !== undefined
    return items.every((it) => d.grid[String(it.id)] !== undefined)
  }
  if (t === 'formula') return d.formula.trim() !== ''
  return false
}

/** The inputs restored from an own answer (the inverse of buildPayload, as far as it goes). */
export function draftFromPayload(q: Question, payload: unknown, lang = 'de'): Draft {
  const d = emptyDraft()
  if (!payload || typeof payload !== 'object') return d
  const p = payload as Record<string, unknown>
  if ('choice' in p) d.choices = [p.choice as Id]
  if (Array.isArray(p.choices)) d.choices = p.choices as Id[]
  if (typeof p.other_text === 'string') d.otherText = p.other_text
  if (typeof p.confidence === 'string') d.confidence = p.confidence
  if (q.qtype === 'formula' && typeof p.text === 'string') d.formula = p.text
  else if (typeof p.text === 'string') d.text = q.options?.number_only && isPlainNumber(p.text) ? formatNumber(lang, Number(p.text), 20) : p.text
  if (isDrawing(p.sketch)) d.sketch = p.sketch
  if (p.file) d.files = [p.file, ...(Array.isArray(p.more_files) ? p.more_files : [])]
  if (typeof p.value === 'number') {
    if (q.qtype === 'scale') d.scaleValue = p.value
    else d.value = formatNumber(lang, p.value, 10)
  }
  if (Array.isArray(p.order)) d.order = p.order as Id[]
  if (p.points && typeof p.points === 'object') {
    if (q.qtype === 'grid') d.grid = p.points as Record<string, [number, number]>
    else d.points = p.points as Record<string, number>
  }
  if (p.assign && typeof p.assign === 'object') d.assign = p.assign as Record<string, Id>
  if (Array.isArray(p.gaps)) {
    const gaps = clozeGaps(q.body_md ?? '')
    d.gaps = (p.gaps as unknown[]).map((g, i) => (typeof g === 'string' ? typedGap(gaps[i], g, lang) : ''))
  }
  if (typeof p.yes === 'boolean') d.yes = p.yes
  if (p.values && typeof p.values === 'object') d.scaleValues = p.values as Record<string, number>
  if (typeof p.x === 'number' && typeof p.y === 'number') d.point = { x: p.x, y: p.y }
  if (Array.isArray(p.words)) d.words = p.words as string[]
  if (Array.isArray(p.ideas)) d.words = p.ideas as string[]
  return d
}
