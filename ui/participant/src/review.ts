// The personal review of a session: entries built from reveals, the stored record with its
// follow-up, and the small rules around it (word and gap matching, the saved file, in-app views).
import { sha256 } from '@noble/hashes/sha2.js'
import { bytesToHex } from '@noble/hashes/utils.js'
import { readTypedNumber } from './numbers'

type Rec = Record<string, unknown>

export const DAY_MS = 86_400_000
export const PICTURE_TOTAL = 1_500_000
export const SMALL_PICTURE = 200_000

export interface Round1 {
  sq_id: number
  a: unknown
  r: Rec | null
}
export interface ReviewEntry {
  sq_id: number
  q: Rec | null
  a: unknown
  r: Rec
  ok: boolean | null
  by: string | null
  r1?: Round1
}
export interface FileEntry {
  id: string
  t: string
}
export interface ReviewRecord {
  t: number
  run: number | null
  f: Record<string, FileEntry>
  p: Record<string, number>
  e: ReviewEntry[]
  s?: { right: number; graded: number }
  bis?: number
  tage?: number
  datum?: number
  ende?: boolean
  href?: string
}

export function emptyRecord(now: number, run: number | null = null): ReviewRecord {
  return { t: now, run, f: {}, p: {}, e: [] }
}

/** Valid while now < bis, or without a follow-up for a day after it was stored. */
export function recordValid(rec: { t?: unknown; bis?: unknown } | null, now: number): boolean {
  if (!rec) return false
  const until = typeof rec.bis === 'number' ? rec.bis : typeof rec.t === 'number' ? rec.t + DAY_MS : 0
  return now < until
}

/** Follow-up days: the number clamped to 1..30, 1 when it is not a number. */
export function followupDays(days: unknown): number {
  if (typeof days !== 'number' || !Number.isFinite(days)) return 1
  return Math.min(30, Math.max(1, Math.round(days)))
}

/** The question key of a peer-instruction pair. */
export function pairKey(q: Rec): string {
  return JSON.stringify([q.qtype, q.title, q.body_md])
}

function mergeReveal(old: Rec | null, next: Rec): Rec {
  if (!old) return next
  const out: Rec = { ...old, ...next }
  for (const k of ['explain', 'i18n']) if (next[k] == null && old[k] != null) out[k] = old[k]
  if (!next.solution_md && old.solution_md) out.solution_md = old.solution_md
  return out
}

export interface Known {
  question(sqId: number): Rec | null
  mine(sqId: number): unknown
  by(sqId: number): string | null
}

/** Folds one reveal into the entries; false when the review ignores it. */
export function foldReveal(rec: ReviewRecord, reveal: Rec, known: Known, given: Rec | null = null): boolean {
  const sq = reveal.sq_id
  if (typeof sq !== 'number') return false
  const q = given ?? known.question(sq)
  const entry = rec.e.find((e) => e.sq_id === sq)
  if (entry) {
    entry.r = mergeReveal(entry.r, reveal)
    if (q) entry.q = q
    const a = known.mine(sq)
    if (a !== undefined) entry.a = a
    const by = known.by(sq)
    if (by !== null) entry.by = by
    return true
  }
  const holder = rec.e.find((e) => e.r1?.sq_id === sq)
  if (holder && holder.r1) {
    holder.r1.r = mergeReveal(holder.r1.r, reveal)
    return true
  }
  if (!q) return false
  const fresh: ReviewEntry = { sq_id: sq, q, a: known.mine(sq) ?? null, r: reveal, ok: null, by: known.by(sq) }
  if (Number(q.round) >= 2) {
    const key = pairKey(q)
    const i = rec.e.findIndex((e) => e.q && Number(e.q.round ?? 1) < 2 && pairKey(e.q) === key)
    if (i >= 0) {
      const first = rec.e[i]
      fresh.r1 = { sq_id: first.sq_id, a: first.a, r: first.r }
      rec.e[i] = fresh
      return true
    }
    const remembered = rec.p[key]
    if (typeof remembered === 'number') fresh.r1 = { sq_id: remembered, a: known.mine(remembered) ?? null, r: null }
  }
  rec.e.push(fresh)
  return true
}

/** Every media reference named in a value (question, reveal). */
export function mediaRefs(value: unknown): string[] {
  const text = JSON.stringify(value ?? null)
  return [...new Set(text.match(/media\/[A-Za-z0-9._-]+/g) ?? [])]
}

const EDGE_PUNCT = /^[.,;:!?"'“”„‘’‚«»‹›()]+|[.,;:!?"'“”„‘’‚«»‹›()]+$/g

/** A word as the word cloud keys it. */
export function wordKey(word: string): string {
  return word.replace(/\s+/g, ' ').trim().replace(EDGE_PUNCT, '').trim().toLowerCase()
}

const NUMBER = /^[+-]?(\d+(\.\d*)?|\.\d+)(e[+-]?\d+)?$/i

function asNumber(text: string): number | null {
  const t = text.replace(',', '.')
  return NUMBER.test(t) ? Number(t) : null
}

/**
 * The start of the keys the ideas chart gives the ideas of one author ("3f9a0c21bd-0", "-1", …): the
 * host hashes the author's key with the question's id, so a phone finds its own ideas by its own key
 * without the chart naming anyone.
 */
export function ideaKeyPrefix(author: string, sqId: number): string {
  const name = new TextEncoder().encode(author)
  const message = new Uint8Array(name.length + 8)
  message.set(name)
  let id = BigInt.asUintN(64, BigInt(sqId))
  for (let i = 0; i < 8; i++, id >>= 8n) message[name.length + i] = Number(id & 0xffn)
  return `${bytesToHex(sha256(message)).slice(0, 10)}-`
}

/**
 * Whether a gap text matches one of the accepted solutions. The own text is a number in the form the
 * phone sends it; a solution is read as its language `lang` writes it (a German "1.000" is a thousand).
 */
export function gapMatches(own: string, solutions: string[], lang: string): boolean {
  const norm = (s: string) => s.replace(/\s+/g, ' ').trim().toLowerCase()
  const mine = norm(own)
  if (!mine) return false
  const n = asNumber(mine)
  return solutions.some((s) => {
    const other = norm(String(s))
    const read = n === null ? null : readTypedNumber(other, lang)
    return read?.ok && read.value !== null ? n === read.value : mine === other
  })
}

/** The own point inside any region, edges included. */
export function pointHits(p: { x: number; y: number }, regions: Array<{ x: number; y: number; w: number; h: number }>): boolean {
  return regions.some((r) => p.x >= r.x && p.x <= r.x + r.w && p.y >= r.y && p.y <= r.y + r.h)
}

/** The word-cloud order: the largest in the middle. */
export function middleOut<T>(list: T[]): T[] {
  const left: T[] = []
  const right: T[] = []
  list.forEach((x, i) => {
    if (i % 2 === 0) left.unshift(x)
    else right.push(x)
  })
  return [...left, ...right]
}

/** The font size of a word-cloud term in em. */
export function termSize(count: number, largest: number): number {
  return 0.9 + 1.5 * Math.sqrt((count - 1) / Math.max(1, largest - 1))
}

const IN_APP = [
  /; wv\)/i,
  /FBAN/i,
  /FBAV/i,
  /FB_IAB/i,
  /Instagram/i,
  /WhatsApp/i,
  /\bLine\//i,
  /MicroMessenger/i,
  /Snapchat/i,
  /Telegram/i,
  /LinkedInApp/i,
  /Twitter\//i,
  /GSA\//i,
]

/** Whether the user agent is an in-app view, where printing does not work. */
export function isInAppBrowser(ua: string): boolean {
  return IN_APP.some((re) => re.test(ua))
}

/** The saved file's name from the follow-up's start. */
export function reviewFileName(startMs: number): string {
  return `ZentaVio-Rueckblick-${new Date(startMs).toISOString().slice(0, 10)}.html`
}

/** The page address without the key parameter of the fragment. */
export function withoutKey(href: string): string {
  const i = href.indexOf('#')
  if (i < 0) return href
  const params = new URLSearchParams(href.slice(i + 1))
  params.delete('k')
  const rest = params.toString()
  return href.slice(0, i) + (rest ? `#${rest}` : '')
}

/** Whether a picture goes into the stored set as it is (small SVG and GIF), else as JPEG. */
export function keepsOriginal(mime: string, size: number): boolean {
  return (mime === 'image/svg+xml' || mime === 'image/gif') && size < SMALL_PICTURE
}

/** Adds pictures while the total stays within the cap; returns the kept set. */
export function capPictures(pictures: Array<[string, string]>, already: Record<string, string> = {}): Record<string, string> {
  const out: Record<string, string> = { ...already }
  let total = Object.values(out).reduce((n, v) => n + v.length, 0)
  for (const [ref, url] of pictures) {
    if (total + url.length > PICTURE_TOTAL) continue
    out[ref] = url
    total += url.length
  }
  return out
}

/** The standalone page of a saved review. */
export function reviewDocument(body: string, lang: string, title: string): string {
  const esc = (x: string) => x.replace(/[&<>"]/g, (ch) => `&#${ch.charCodeAt(0)};`)
  return `<!doctype html>
<html lang="${esc(lang)}">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>${esc(title)}</title>
<style>body{font-family:system-ui,-apple-system,'Segoe UI',sans-serif;max-width:46em;margin:0 auto;padding:1em;line-height:1.5}article{border-bottom:1px solid #ccc;padding:.5em 0}img{max-width:100%}.tag{border:1px solid #999;border-radius:4px;padding:0 4px;font-size:.85em}</style>
</head>
<body>
<h1>${esc(title)}</h1>
${body}
</body>
</html>
`
}
