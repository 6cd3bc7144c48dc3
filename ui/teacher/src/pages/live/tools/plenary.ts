// The class's common answer: what the teacher types, turned into the answer payload of the question.
import { parseNumber } from '../../../render/numbers'

/** A number in the interface language: "3,5" in German, "3.5" in English. */
export function formatPlenaryNumber(value: number, locale: string): string {
  const text = String(value)
  return locale.startsWith('de') ? text.replace('.', ',') : text
}

export type PlenaryInput = { text: string; choices: string[] }

/** The payload for a question type, or null when the input does not fit it; numbers read in `locale`. */
export function plenaryPayload(qtype: string, input: PlenaryInput, locale: string): Record<string, unknown> | null {
  switch (qtype) {
    case 'mc_single':
    case 'poll':
      return input.choices.length === 1 ? { choice: input.choices[0] } : null
    case 'mc_multi':
    case 'poll_multi':
      return input.choices.length > 0 ? { choices: [...input.choices] } : null
    case 'numeric':
    case 'estimate': {
      const value = parseNumber(input.text, locale)
      return typeof value === 'number' ? { value } : null
    }
    case 'wordcloud':
    case 'ideas': {
      const terms = input.text
        .split(',')
        .map((s) => s.trim())
        .filter(Boolean)
      if (!terms.length) return null
      return qtype === 'ideas' ? { ideas: terms } : { words: terms }
    }
    default: {
      const text = input.text.trim()
      return text ? { text } : null
    }
  }
}

/** How the input looks for a type: options to choose, a number, terms or text. */
export function plenaryInputKind(qtype: string): 'single' | 'multi' | 'number' | 'terms' | 'text' {
  if (qtype === 'mc_single' || qtype === 'poll') return 'single'
  if (qtype === 'mc_multi' || qtype === 'poll_multi') return 'multi'
  if (qtype === 'numeric' || qtype === 'estimate') return 'number'
  if (qtype === 'wordcloud' || qtype === 'ideas') return 'terms'
  return 'text'
}
