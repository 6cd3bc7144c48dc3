import { describe, it, expect } from 'vitest'
import { formatDate, formatDateTime, formatMonth, parseWhen } from '../src/render/dates'

// Stored UTC times read in a UTC calendar show unchanged; Node takes a TZ set at run time.
process.env.TZ = 'UTC'

describe('dates in one form per language', () => {
  it.each([
    ['2026-10', 'en', 'Oct 2026'],
    ['2026-10', 'de', 'Okt. 2026'],
    ['2020-01', 'de', 'Jan. 2020'],
    ['kein Monat', 'en', 'kein Monat'],
  ])('the month %s in %s', (v, lang, want) => {
    expect(formatMonth(v, lang)).toBe(want)
  })

  it.each([
    // value, language, date form, date-time form
    ['2026-10-26 10:15:00', 'en', 'Oct 26, 2026', 'Oct 26, 2026, 10:15 AM'],
    ['2026-10-26 10:15:00', 'de', '26.10.2026', '26.10.2026, 10:15'],
    ['2026-12-27T07:57:40Z', 'en', 'Dec 27, 2026', 'Dec 27, 2026, 7:57 AM'],
    ['2026-12-27T07:57:40Z', 'de', '27.12.2026', '27.12.2026, 07:57'],
    [Date.UTC(2026, 11, 28, 8, 0, 14) / 1000, 'en', 'Dec 28, 2026', 'Dec 28, 2026, 8:00 AM'],
    ['2026-12-28T09:00:14+01:00', 'de', '28.12.2026', '28.12.2026, 08:00'],
  ])('%j in %s', (v, lang, day, moment) => {
    expect(formatDate(v, lang).replace(/\u202f/g, ' ')).toBe(day)
    expect(formatDateTime(v, lang).replace(/\u202f/g, ' ')).toBe(moment)
  })

  it('reads a plain day as that day of the local calendar', () => {
    const d = parseWhen('2026-10-19')!
    expect([d.getFullYear(), d.getMonth(), d.getDate(), d.getHours()]).toEqual([2026, 9, 19, 0])
  })

  it.each([
    [null, ''],
    ['', ''],
    [undefined, ''],
    ['gestern', 'gestern'],
    [Number.NaN, 'NaN'],
  ])('%j that is no date shows as %j', (v, want) => {
    expect(formatDate(v as any, 'en')).toBe(want)
    expect(formatDateTime(v as any, 'de')).toBe(want)
  })
})
