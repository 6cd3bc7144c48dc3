// Arguments of an instant question as the backend takes them.
import { typeOffered } from '../../../freigabe'

export const CHOICE_IDS = 'abcdefghij'.split('')
export const MIN_CHOICES = 2
export const MAX_CHOICES = 10

export type InstantKind = 'poll' | 'open' | 'estimate' | 'wordcloud' | 'scale'

/** The kinds offered: poll and open, in expert mode also estimate, word cloud and scale (if released). */
export function instantKinds(expert: boolean, released?: boolean): InstantKind[] {
  const kinds: InstantKind[] = ['poll', 'open']
  if (expert) for (const k of ['estimate', 'wordcloud', 'scale'] as const) if (typeOffered(k, released)) kinds.push(k)
  return kinds
}

export const clampChoices = (n: number): number => Math.max(MIN_CHOICES, Math.min(MAX_CHOICES, Math.floor(Number(n) || 0)))

/** Option texts count only when at least two are given; the blanks drop out. */
export function usedTexts(texts: string[]): string[] {
  const given = texts.map((t) => t.trim()).filter((t) => t !== '')
  return given.length >= MIN_CHOICES ? given.slice(0, MAX_CHOICES) : []
}

/** The options as they will appear: id a–j with the text or the capital letter. */
export function instantChoices(count: number, texts: string[]): { id: string; text: string }[] {
  const used = usedTexts(texts)
  const n = used.length ? used.length : clampChoices(count)
  return CHOICE_IDS.slice(0, n).map((id, i) => ({ id, text: used[i] ?? id.toUpperCase() }))
}

export interface InstantForm {
  kind: InstantKind
  multi: boolean
  title: string
  count: number
  texts: string[]
}

export function instantArgs(f: InstantForm): Record<string, unknown> {
  const title = f.title.trim()
  const base: Record<string, unknown> = { qtype: f.kind === 'poll' && f.multi ? 'poll_multi' : f.kind }
  if (title) base.title = title
  if (f.kind !== 'poll') return base
  const texts = usedTexts(f.texts)
  return texts.length ? { ...base, choiceCount: texts.length, choiceTexts: texts } : { ...base, choiceCount: clampChoices(f.count) }
}
