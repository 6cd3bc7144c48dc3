// Every counted text of the page has its forms for one and for many: a text that puts in a count
// as `n` must choose by it. Labels, ordinals and figures that count nothing take another name.
import { describe, expect, it } from 'vitest'
import { de } from '../src/texts_de'
import { en } from '../src/texts_en'

/** The keys whose function puts `${n}` into the text without choosing a form by n. */
export function withoutPluralForms(table: Record<string, unknown>): string[] {
  return Object.entries(table)
    .filter(([, v]) => typeof v === 'function')
    .filter(([, v]) => {
      const source = String(v)
      return source.includes('${n}') && !/\bone\(n\b|\bn === 1\b|\bn > 1\b|\bn !== 1\b/.test(source)
    })
    .map(([k]) => k)
}

describe('plural forms of the page texts', () => {
  it.each([
    ['de', de],
    ['en', en],
  ])('%s: every text with a count n chooses its form by n', (_lang, table) => {
    expect(withoutPluralForms(table as Record<string, unknown>)).toEqual([])
  })

  it('finds a count text without forms and accepts one that has them', () => {
    const one = (n: number, a: string, b: string) => (n === 1 ? a : b)
    const table = {
      bare: (n: number) => `${n} Punkte zu viel.`,
      chosen: (n: number) => one(n, '1 Punkt zu viel.', `${n} Punkte zu viel.`),
      label: (nr: number) => `Lücke ${nr}`,
      plain: 'Senden',
    }
    expect(withoutPluralForms(table)).toEqual(['bare'])
  })

  it.each([
    ['de', 'budgetOver', 1, '1 Punkt zu viel.'],
    ['de', 'budgetOver', 3, '3 Punkte zu viel.'],
    ['en', 'budgetOver', 1, '1 point too many.'],
    ['de', 'verifyLocked', 1, 'Zu viele Fehlversuche. Bitte in einer Sekunde erneut versuchen.'],
    ['en', 'podiumMore', 2, 'and 2 more with the same number of correct answers'],
    ['en', 'podiumMore', 1, 'and one more with the same number of correct answers'],
  ])('%s %s(%d) reads "%s"', (lang, key, n, want) => {
    const table = (lang === 'de' ? de : en) as Record<string, (n: number) => string>
    expect(table[key](n)).toBe(want)
  })
})
