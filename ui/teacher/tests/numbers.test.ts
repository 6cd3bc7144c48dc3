import { describe, expect, it } from 'vitest'
import { decimalText, numberText, parseNumber, readNumber } from '../src/render/numbers'

describe('typed numbers', () => {
  it.each([
    ['2,5', 2.5],
    ['2.5', 2.5],
    [' -3,0 ', -3],
    ['−1,25', -1.25],
    ['1 000', 1000],
    ['1\u202f000,5', 1000.5],
    ['1.234,5', 1234.5],
    ['1,234.5', 1234.5],
    [',5', 0.5],
    ['3.', 3],
    ['1e3', 1000],
    ['', null],
    ['   ', null],
    [4, 4],
    [null, null],
  ])('%j reads as %j', (text, value) => {
    expect(parseNumber(text as any)).toBe(value)
  })

  it.each(['abc', '2,5,1', '1.2.3,4', '0x10', '2,5 m', '--2', 'Infinity', '1,2,3.4', NaN])('%j is refused', (text) => {
    expect(parseNumber(text as any)).toBeUndefined()
  })

  it.each([
    ['2,5', { integer: true }, { ok: false, reason: 'whole' }],
    ['3', { integer: true, min: 1 }, { ok: true, value: 3 }],
    ['0', { min: 1 }, { ok: false, reason: 'range' }],
    ['11', { max: 10 }, { ok: false, reason: 'range' }],
    ['x', {}, { ok: false, reason: 'unreadable' }],
    ['', { integer: true }, { ok: true, value: null }],
  ])('%j under %j gives %j', (text, rules, want) => {
    expect(readNumber(text, rules)).toEqual(want)
  })

  it.each([
    [2.5, 'de', '2,5'],
    [2.5, 'en', '2.5'],
    [12345.25, 'de', '12345,25'],
    [-0.5, 'de', '-0,5'],
    [null, 'de', ''],
  ])('%j is shown in %s as %j and reads back', (v, locale, shown) => {
    expect(numberText(v, locale)).toBe(shown)
    if (v !== null) expect(parseNumber(shown, locale)).toBe(v)
  })

  // What the teacher types, read in the interface language; the program's own texts without one.
  it.each([
    ['1.000', 'de', 1000],
    ['1.000', 'en', 1],
    ['1,200', 'en', 1200],
    ['1,200', 'de', 1.2],
    ['2.5', 'de', 2.5],
    ['1.234,5', 'de', 1234.5],
    ['1.234', undefined, 1.234],
    ['1e+21', undefined, 1e21],
  ])('%j in %s reads as %j', (text, locale, value) => {
    expect(parseNumber(text, locale)).toBe(value)
  })
  it.each([
    ['1.000', 'de', { ok: true, value: 1000 }],
    ['2,5', 'de', { ok: false, reason: 'whole' }],
    ['1,200', 'en', { ok: false, reason: 'range' }],
  ])('%j in %s under the rules of a whole number up to 1000 gives %j', (text, locale, want) => {
    expect(readNumber(text, { integer: true, max: 1000 }, locale)).toEqual(want)
  })
})

describe('figures for reading', () => {
  // The projector, the cockpit and the evaluation write a figure as the phones do: blanks between
  // thousands in every language, so "." and "," never stand for two things on one wall.
  it.each([
    [6892.125, 'de', 2, '6\u00a0892,13'],
    [6892.125, 'en-GB', 2, '6\u00a0892.13'],
    [1234567, 'de-DE', 2, '1\u00a0234\u00a0567'],
    [999.5, 'de', 0, '1\u00a0000'],
    [-0.25, 'en', 1, '-0.3'],
    [1.63, 'de', 1, '1,6'],
    [Number.NaN, 'de', 2, '–'],
    ['7', 'de', 2, '–'],
  ])('%j in %s with %i digits reads %j', (v, locale, digits, shown) => {
    expect(decimalText(v, locale, digits)).toBe(shown)
  })
})
