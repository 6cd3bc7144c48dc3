import { describe, expect, it } from 'vitest'
import { constantLength, decimalMarkOf, isPlainNumber, plainNumber, readTypedNumber, shownNumber } from '../src/numbers'

describe('a typed number read as its language writes it', () => {
  // [text, language, value]: each reading beside its neighbour in the other language.
  const readable: Array<[string, string, number | null]> = [
    ['1.000', 'de', 1000],
    ['1.000', 'en', 1],
    ['1,200', 'en', 1200],
    ['1,200', 'de', 1.2],
    ['1.234,5', 'de', 1234.5],
    ['1,234.5', 'en', 1234.5],
    ['1,234.5', 'de', 1234.5],
    ['2,5', 'de', 2.5],
    ['2,5', 'en', 2.5],
    ['2.5', 'de', 2.5],
    ['2.5', 'en', 2.5],
    ['2.500', 'de', 2500],
    ['0.500', 'de', 0.5],
    ['1.2345', 'de', 1.2345],
    ['12.345.678', 'de', 12345678],
    ['1,000,000', 'en', 1000000],
    ['1,000,000', 'de', 1000000],
    ['2.700', 'de', 2700],
    [' -3,5 ', 'de', -3.5],
    ['−1,25', 'de', -1.25],
    ['+7', 'en', 7],
    ['1 000', 'de', 1000],
    ['1\u202f000,5', 'de', 1000.5],
    ['1\u00a0200.5', 'en', 1200.5],
    [',5', 'de', 0.5],
    ['.5', 'en', 0.5],
    ['3.', 'de', 3],
    ['1e3', 'en', 1000],
    ['2,5e3', 'de', 2500],
    ['1.000', 'de-AT', 1000],
    ['1.000', 'en-GB', 1],
    ['١٢٣', 'de', 123],
    ['١٬٠٠٠', 'de', 1000],
    ['١٢٫٥', 'en', 12.5],
    ['۱۲۳', 'en', 123],
    ['१२३', 'de', 123],
    ['１２３', 'en', 123],
    ['1e3', 'de', 1000],
    ['-2.5E-3', 'en', -0.0025],
    ['123456789012345', 'en', 123456789012345],
    ['1.234.567.890.123,45', 'de', 1234567890123.45],
    ['10000000000000000000000', 'en', 1e22],
    ['0,000000000000001234', 'de', 1.234e-15],
    ['1e-300', 'en', 1e-300],
    ['1e300', 'de', 1e300],
    ['-0', 'de', 0],
    ['-0,0', 'de', 0],
    ['0e-400', 'en', 0],
    ['', 'de', null],
    ['   ', 'en', null],
  ]
  it.each(readable)('%j in %s is %j', (text, lang, value) => {
    expect(readTypedNumber(text, lang)).toEqual({ ok: true, value })
  })

  // [text, language, reason, offending sign]
  const unreadable: Array<[string, string, string, string | undefined]> = [
    ['1.2.3', 'de', 'marks', undefined],
    ['1,2,3', 'en', 'marks', undefined],
    ['2,5,1', 'de', 'marks', undefined],
    ['1.2.3,4', 'de', 'marks', undefined],
    ['1,2,3.4', 'en', 'marks', undefined],
    ['1.234,5,6', 'de', 'marks', undefined],
    ['12.34,5', 'de', 'marks', undefined],
    ['1 5', 'de', 'marks', undefined],
    ['.', 'de', 'marks', undefined],
    ['-', 'en', 'marks', undefined],
    ['2,5 m', 'de', 'chars', 'm'],
    ['abc', 'en', 'chars', 'a'],
    ['0x10', 'en', 'chars', 'x'],
    ['--2', 'de', 'chars', '-'],
    ['Infinity', 'en', 'chars', 'I'],
    ['1e999', 'en', 'range', undefined],
    ['1e400', 'de', 'range', undefined],
    ['-1e400', 'en', 'range', undefined],
    ['1e-400', 'de', 'range', undefined],
    ['2,5e-320', 'de', 'range', undefined],
    ['12345678901234567890123', 'de', 'digits', undefined],
    ['1234567890123456', 'en', 'digits', undefined],
    ['1.234.567.890.123,456', 'de', 'digits', undefined],
    ['0,1234567890123456', 'de', 'digits', undefined],
    ['١٢a', 'de', 'chars', 'a'],
  ]
  it.each(unreadable)('%j in %s cannot be read (%s)', (text, lang, reason, sign) => {
    const r = readTypedNumber(text, lang)
    expect(r.ok).toBe(false)
    expect(r).toMatchObject({ reason, ...(sign ? { sign } : {}) })
  })

  it('takes numbers as they are and refuses what is not finite', () => {
    expect(readTypedNumber(4.5, 'de')).toEqual({ ok: true, value: 4.5 })
    expect(readTypedNumber(NaN, 'de')).toMatchObject({ ok: false, reason: 'range' })
    expect(readTypedNumber(null, 'de')).toEqual({ ok: true, value: null })
  })

  it.each([
    ['de', ','],
    ['en', '.'],
    ['fr', ','],
    ['it', ','],
    ['ja', '.'],
  ])('the decimal mark of %s is %j', (lang, mark) => {
    expect(decimalMarkOf(lang)).toBe(mark)
  })

  it.each([
    [1000, 'de', '1\u00a0000'],
    [1234.5, 'de', '1\u00a0234,5'],
    [1200, 'en', '1\u00a0200'],
    [-2.5, 'en', '-2.5'],
    [0.125, 'de', '0,125'],
    [1.234e-15, 'de', '0,000000000000001234'],
    [1e22, 'en', '10\u00a0000\u00a0000\u00a0000\u00a0000\u00a0000\u00a0000\u00a0000'],
  ])('%j as read is shown in %s as %j', (value, lang, shown) => {
    expect(shownNumber(value, lang)).toBe(shown)
  })

  it.each([
    ['1.000x', 'de', 5],
    ['1.000,5t', 'de', 7],
    ['1,200y', 'en', 5],
    ['1.2345', 'de', 0],
    ['2.5x', 'de', 0],
    ['0.500', 'de', 0],
    ['1,200', 'de', 0],
    ['1 000x', 'de', 5],
    ['1\u00a0200,5y', 'de', 7],
    ['1e3x', 'de', 3],
    ['2,5e-3t', 'de', 6],
    ['1.000e3', 'de', 7],
    ['12x', 'en', 0],
    ['2e', 'en', 0],
    ['1 5', 'de', 0],
  ])('a constant read whole at the start of %j in %s is %d long', (text, lang, length) => {
    expect(constantLength(text, lang)).toBe(length)
  })

  it.each([
    [1000.5, '1000.5', true],
    [-0.0000001, '-0.0000001', true],
    [1e22, '10000000000000000000000', true],
    [1200, '1200', true],
  ])('%j is stored as %j', (value, text, plain) => {
    expect(plainNumber(value)).toBe(text)
    expect(isPlainNumber(text)).toBe(plain)
  })
  it.each(['1000,5', '1.000.000', '1e3', '1 000', ''])('%j is not the stored form', (text) => {
    expect(isPlainNumber(text)).toBe(false)
  })
})
