import { describe, expect, it } from 'vitest'
import type { Question } from '../src/payload'
import { answerLine } from '../src/summary'

const question = (qtype: string) => ({ qtype, options: {} }) as unknown as Question

describe('the own answer of a closed question', () => {
  it.each([
    ['numeric', 'de', 1.25, '1,25'],
    ['numeric', 'en', 1.25, '1.25'],
    ['estimate', 'de-AT', -0.5, '-0,5'],
    ['estimate', 'en-GB', 9.81, '9.81'],
    ['numeric', 'de', 1234567.125, '1\u00a0234\u00a0567,125'],
    ['estimate', 'en', 1200, '1\u00a0200'],
    ['numeric', 'de', 3, '3'],
  ])('%s in %s shows %s as %s', (qtype, lang, value, text) => {
    expect(answerLine(question(qtype), { value }, lang)).toBe(text)
  })

  it('shows a stored number-only answer as the phone writes numbers, other texts as sent', () => {
    const only = { qtype: 'open', options: { number_only: true } } as unknown as Question
    expect(answerLine(only, { text: '1000.5' }, 'de')).toBe('1\u00a0000,5')
    expect(answerLine(only, { text: '1000.5' }, 'en')).toBe('1\u00a0000.5')
    expect(answerLine(only, { text: '1000,5' }, 'de')).toBe('1000,5')
    expect(answerLine(question('open'), { text: '1000.5' }, 'de')).toBe('1000.5')
  })

  it('keeps a value that is no number as sent', () => {
    expect(answerLine(question('numeric'), { value: '2,5' }, 'de')).toBe('2,5')
    expect(answerLine(question('numeric'), {}, 'de')).toBe('')
  })
})
