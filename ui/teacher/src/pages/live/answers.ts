// One device answer as the teacher reads it in the feed: Markdown source (rendered with HTML off),
// the choices by letter and text, numbers in the interface language, word lists as typed, files by name.
import { letterOf } from '../../charts/model'
import { formulaMarkdown } from '../../render/formula'
import { isPlainNumber, numberText, parseNumber } from '../../render/numbers'

type Obj = Record<string, any>

function choiceText(id: unknown, choices: Obj[]): string {
  const at = choices.findIndex((c) => c?.id === id)
  if (at < 0) return String(id)
  const text = typeof choices[at].text_md === 'string' ? choices[at].text_md : ''
  return text ? `${letterOf(at)}: ${text}` : letterOf(at)
}

/**
 * The answer as Markdown text, a number in the interface language ("1,25" in German), a formula
 * typeset with the language's decimal mark, ideas as a list; unknown forms fall back to their JSON text.
 */
export function answerText(payload: unknown, options: Obj | null | undefined, locale: string, qtype = ''): string {
  const choices: Obj[] = Array.isArray(options?.choices) ? options!.choices : []
  if (payload === null || payload === undefined) return ''
  if (typeof payload !== 'object') return String(payload)
  const p = payload as Obj
  const parts: string[] = []
  if (p.choice !== undefined && p.choice !== null) parts.push(choiceText(p.choice, choices))
  if (Array.isArray(p.choices)) parts.push(p.choices.map((c: unknown) => choiceText(c, choices)).join(', '))
  if (qtype === 'formula' && typeof p.text === 'string' && p.text.trim()) {
    const variables = Array.isArray(options?.variables) ? options!.variables.filter((v: unknown) => typeof v === 'string') : []
    parts.push(formulaMarkdown(p.text, variables, locale))
  } else if (options?.number_only && typeof p.text === 'string' && isPlainNumber(p.text)) parts.push(numberText(Number(p.text), locale))
  else if (typeof p.text === 'string' && p.text.trim()) parts.push(p.text)
  if (typeof p.free_text === 'string' && p.free_text.trim()) parts.push(p.free_text)
  if (typeof p.value === 'number') parts.push(Number.isFinite(p.value) ? numberText(p.value, locale) : String(p.value))
  else if (typeof p.value === 'string') parts.push(p.value)
  if (Array.isArray(p.words)) parts.push(p.words.filter((w: unknown) => typeof w === 'string').join(', '))
  if (Array.isArray(p.order)) parts.push(p.order.join(' → '))
  if (Array.isArray(p.ideas))
    parts.push(
      p.ideas
        .filter((i: unknown) => typeof i === 'string' && i.trim())
        .map((i: string) => `- ${i}`)
        .join('\n'),
    )
  // Attached files by name, also when they are the whole answer (a photo handed in without a word).
  const files = answerFiles(p)
  if (files.length) parts.push(files.map((f) => `📎 ${f.name.replace(/[\\`*_[\]<>#|~]/g, '\\$&')}`).join('  \n'))
  return parts.length ? parts.join('\n\n') : JSON.stringify(p)
}

/** Files attached to an answer ({ref, name}), as far as the payload names them. */
export function answerFiles(payload: unknown): { ref: string; name: string; image: boolean }[] {
  const p = payload && typeof payload === 'object' ? (payload as Obj) : {}
  const list: unknown[] = Array.isArray(p.files) ? p.files : p.file ? [p.file, ...(Array.isArray(p.more_files) ? p.more_files : [])] : []
  return list
    .map((f: any) => ({ ref: String(f?.ref ?? f?.file_ref ?? ''), name: String(f?.name ?? f?.ref ?? '') }))
    .filter((f) => f.ref)
    .map((f) => ({ ...f, image: /\.(jpe?g|png|webp|gif)$/i.test(f.ref) }))
}

/**
 * The answers that stand, newest first: a later answer replaces the earlier one of the same person
 * and, in a group, of the same group (a teammate's change is the group's answer).
 */
export function standingAnswers<T extends Obj>(feed: T[], people: Obj[]): T[] {
  const slotOf = new Map(people.filter((p) => p.group_slot).map((p) => [p.client_id, String(p.group_slot)]))
  const seen = new Set<string>()
  return feed.filter((a) => {
    // A group's own answer (recalled under its slot) and a member's answer for the group are one; an
    // answer that came in names the slot it stands under, which outlasts the round's groups.
    const holder = String(a.holder ?? slotOf.get(a.client_id) ?? a.client_id)
    const key = `${a.sq_id}\u0000${holder}`
    if (seen.has(key)) return false
    seen.add(key)
    return true
  })
}

/**
 * Whether a question's answers are counted as groups once their round is over, as the phones and
 * the projector count them (while it runs, the expected count already counts each group once).
 */
export function countedAsGroups(chart: unknown, groupPhase: unknown): boolean {
  return !groupPhase && !!chart && typeof chart === 'object' && (chart as Obj).grouped === true
}

export interface SubmissionRow {
  key: string
  label: string
  cells: boolean[]
  /** The group whose answer counts for this person; empty when the person answered or nobody did. */
  group: string
}

/**
 * The "Abgaben" rows of one question: a person has answered when they sent an answer, or when a
 * member of their group did (a group answer is every member's).
 */
export function submissionRows(people: Obj[], answers: Obj[]): SubmissionRow[] {
  const done = new Set(answers.map((a) => a.client_id))
  const slotOf = new Map(people.map((p) => [p.client_id, p.group_slot]))
  const groupsDone = new Set(answers.map((a) => String(a.holder ?? slotOf.get(a.client_id) ?? a.client_id)))
  return people.map((p) => {
    // After a round a member's group lives on in the slots it answered under.
    const slots = [p.group_slot, ...(Array.isArray(p.former_slots) ? p.former_slots : [])].filter(Boolean).map(String)
    const byGroup = !done.has(p.client_id) && slots.some((s) => groupsDone.has(s))
    const group = byGroup ? String(p.group ?? '') : ''
    return { key: p.client_id, label: p.label, cells: [done.has(p.client_id) || byGroup], group }
  })
}

/**
 * A grade as the teacher types it, in the interface language ("62,5" in German): a whole percentage
 * from 0 to 100, null for an empty field, undefined for a text that is not a number.
 */
export function typedGrade(text: string, locale: string): number | null | undefined {
  const v = parseNumber(text.trim(), locale)
  if (v === null || v === undefined) return v
  return Math.max(0, Math.min(100, Math.round(v)))
}
