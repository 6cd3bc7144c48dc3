import { describe, expect, it } from 'vitest'
import { numberText, parseNumber, readNumber } from '../src/render/numbers'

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
    if (v !== null) expect(parseNumber(shown)).toBe(v)
  })
})
