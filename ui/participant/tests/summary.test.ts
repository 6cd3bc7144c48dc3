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
    ['numeric', 'de', 1234567.125, '1234567,125'],
    ['numeric', 'de', 3, '3'],
  ])('%s in %s shows %s as %s', (qtype, lang, value, text) => {
    expect(answerLine(question(qtype), { value }, lang)).toBe(text)
  })

  it('keeps a value that is no number as sent', () => {
    expect(answerLine(question('numeric'), { value: '2,5' }, 'de')).toBe('2,5')
    expect(answerLine(question('numeric'), {}, 'de')).toBe('')
  })
})
