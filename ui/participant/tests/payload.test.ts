import { describe, expect, it } from 'vitest'
import {
  buildPayload,
  canSend,
  checkPicked,
  clampBudget,
  draftFromPayload,
  emptyDraft,
  fileSizeText,
  numberOnlyFilter,
  openTooBig,
  uploadMaxFiles,
  uploadMaxMb,
  type Draft,
  type Question,
} from '../src/payload'

const q = (qtype: string, options: Record<string, unknown> = {}, body_md = ''): Question => ({ sq_id: 1, qtype, options, body_md })
const d = (patch: Partial<Draft>): Draft => ({ ...emptyDraft(), ...patch })
const choices = [{ id: 10 }, { id: 11 }, { id: 12, free_text: true }]
const items = [{ id: 'a' }, { id: 'b' }, { id: 'c' }]
const drawing = { v: 1 as const, w: 1000 as const, h: 700 as const, s: [{ p: [1, 2, 3, 4] }] }

describe('payload of every type', () => {
  const cases: Array<[string, Question, Partial<Draft>, unknown]> = [
    ['mc_single', q('mc_single', { choices }), { choices: [11] }, { choice: 11 }],
    ['poll', q('poll', { choices }), { choices: [10] }, { choice: 10 }],
    ['mc_multi ticked C then A', q('mc_multi', { choices }), { choices: [12, 10] }, { choices: [12, 10] }],
    ['poll_multi', q('poll_multi', { choices }), { choices: [11] }, { choices: [11] }],
    ['open', q('open'), { text: '  Antwort  ' }, { text: 'Antwort' }],
    ['open with drawing', q('open', { sketch: true }), { text: '', sketch: drawing }, { text: '', sketch: drawing }],
    ['open drawing not allowed', q('open'), { text: 'x', sketch: drawing }, { text: 'x' }],
    [
      'open with files',
      q('open', { upload: true }),
      { text: 'x', files: [{ f: 1 }, { f: 2 }, { f: 3 }] },
      { text: 'x', file: { f: 1 }, more_files: [{ f: 2 }, { f: 3 }] },
    ],
    ['numeric', q('numeric'), { value: '3,5' }, { value: 3.5 }],
    ['estimate', q('estimate'), { value: '-12' }, { value: -12 }],
    ['order', q('order', { items }), { order: ['c', 'a', 'b'] }, { order: ['c', 'a', 'b'] }],
    ['ranking', q('ranking', { items }), { order: ['b', 'a', 'c'] }, { order: ['b', 'a', 'c'] }],
    ['budget keeps every item', q('budget', { items, total: 100 }), { points: { a: 60, c: 40 } }, { points: { a: 60, b: 0, c: 40 } }],
    ['matching', q('matching', { items }), { assign: { a: 'x', b: 'y', c: 'x' } }, { assign: { a: 'x', b: 'y', c: 'x' } }],
    ['cloze with only the second gap', q('cloze', {}, 'A ⟦g1:5⟧ B ⟦g2:5⟧ C ⟦g3:4:c:p,q⟧'), { gaps: ['', ' x ', ''] }, { gaps: ['', 'x', ''] }],
    ['info ok', q('info', {}), {}, { ack: true, label: 'OK' }],
    ['info ok with own text', q('info', { ack_yes: 'Verstanden' }), {}, { ack: true, label: 'Verstanden' }],
    ['info yesno', q('info', { ack: 'yesno', ack_no: 'Nö' }), { yes: false }, { ack: true, yes: false, label: 'Nö' }],
    ['scale', q('scale'), { scaleValue: 4 }, { value: 4 }],
    ['scale with statements', q('scale', { statements: [{ id: 1 }, { id: 2 }] }), { scaleValues: { 1: 2, 2: 5 } }, { values: { 1: 2, 2: 5 } }],
    ['hotspot in three decimals', q('hotspot'), { point: { x: 0.12345, y: 0.9876 } }, { x: 0.123, y: 0.988 }],
    ['wordcloud', q('wordcloud'), { words: [' Baum ', '', 'Haus'] }, { words: ['Baum', 'Haus'] }],
    ['ideas', q('ideas'), { words: ['eins', '  '] }, { ideas: ['eins'] }],
    ['grid with items', q('grid', { items }), { grid: { a: [0.1234, 0.5], b: [1, 0] } }, { points: { a: [0.123, 0.5], b: [1, 0] } }],
    ['grid without items', q('grid'), { grid: { p: [0.25, 0.75] } }, { points: { p: [0.25, 0.75] } }],
    ['formula', q('formula'), { formula: ' 2x + 1 ' }, { text: '2x + 1' }],
  ]
  it.each(cases)('%s', (_name, question, patch, expected) => {
    expect(buildPayload(question, d(patch))).toEqual(expected)
  })

  it('sends nothing for info without reply', () => {
    expect(buildPayload(q('info', { ack: 'none' }), d({}))).toBeUndefined()
    expect(canSend(q('info', { ack: 'none' }), d({}))).toBe(false)
  })
  it('adds the free text of a selected free-text choice and the confidence', () => {
    const question = q('mc_single', { choices, confidence: true })
    const long = 'x'.repeat(250)
    expect(buildPayload(question, d({ choices: [12], otherText: ` ${long} `, confidence: 'unsure' }))).toEqual({
      choice: 12,
      other_text: 'x'.repeat(200),
      confidence: 'unsure',
    })
    expect(buildPayload(question, d({ choices: [10], otherText: 'Text' }))).toEqual({ choice: 10 })
    expect(buildPayload(q('mc_single', { choices }), d({ choices: [10], confidence: 'sure' }))).toEqual({ choice: 10 })
  })
  it('restores the inputs from an own answer', () => {
    const question = q('grid', { items })
    const draft = draftFromPayload(question, { points: { a: [0.5, 0.5] } })
    expect(buildPayload(question, draft)).toEqual({ points: { a: [0.5, 0.5] } })
    expect(draftFromPayload(q('formula'), { text: 'x' }).formula).toBe('x')
  })
})

describe('when sending is possible', () => {
  const budget = q('budget', { items, total: 100 })
  it.each([
    [99, false],
    [100, true],
    [101, false],
  ])('a budget of 100 at %i points: %s', (sum, ok) => {
    expect(canSend(budget, d({ points: { a: sum - 50, b: 50, c: 0 } }))).toBe(ok)
  })
  it('clamps budget values to what remains, so "+" stops at the total', () => {
    const draft = d({ points: { a: 70, b: 30, c: 0 } })
    expect(clampBudget(draft, items, 100, 'c', 5)).toBe(0)
    expect(clampBudget(draft, items, 100, 'a', 90)).toBe(70)
    expect(clampBudget(draft, items, 100, 'b', -5)).toBe(0)
  })
  it.each([
    ['mc_single', q('mc_single', { choices }), d({}), false],
    ['mc_multi one', q('mc_multi', { choices }), d({ choices: [10] }), true],
    ['numeric empty', q('numeric'), d({ value: ' ' }), false],
    ['numeric text', q('numeric'), d({ value: 'abc' }), false],
    ['numeric ok', q('numeric'), d({ value: '2' }), true],
    ['matching partly', q('matching', { items }), d({ assign: { a: 'x' } }), false],
    ['cloze blank gaps', q('cloze', {}, '⟦g1:3⟧'), d({ gaps: [' '] }), false],
    ['scale statements missing', q('scale', { statements: [{ id: 1 }, { id: 2 }] }), d({ scaleValues: { 1: 3 } }), false],
    ['hotspot without point', q('hotspot'), d({}), false],
    ['grid with one of three', q('grid', { items }), d({ grid: { a: [0, 0] } }), false],
    ['wordcloud blank', q('wordcloud'), d({ words: ['  ', ''] }), false],
    ['formula blank', q('formula'), d({ formula: ' ' }), false],
    ['info yesno unchosen', q('info', { ack: 'yesno' }), d({}), false],
    ['open empty', q('open'), d({ text: '  ' }), false],
    ['open drawing only', q('open', { sketch: true }), d({ sketch: drawing }), true],
    ['open number_only bad', q('open', { number_only: true }), d({ text: '1.2.3' }), false],
    ['open number_only ok', q('open', { number_only: true }), d({ text: '-,5' }), true],
  ])('%s: %s', (_n, question, draft, ok) => {
    expect(canSend(question, draft)).toBe(ok)
  })
  it('refuses an open answer while its upload runs', () => {
    expect(canSend(q('open'), d({ text: 'x' }), true)).toBe(false)
  })
  it('an open answer of 31,800 bytes with one attachment is too big (limit 31,744)', () => {
    const around = JSON.stringify({ text: '', sketch: null }).length
    const text = 'x'.repeat(31_800 - around)
    expect(openTooBig(text, null, 0)).toBe(false)
    expect(openTooBig(text, null, 1)).toBe(true)
    expect(canSend(q('open'), d({ text, files: [{}] }))).toBe(false)
    expect(openTooBig('x'.repeat(31_744 - around), null, 1)).toBe(false)
    expect(openTooBig('x'.repeat(31_745 - around), null, 1)).toBe(true)
  })
  it('keeps number-only input as typed within its length, for the reader to read or explain', () => {
    // Dropping signs made "1e3" 13 and Arabic-Indic digits nothing at all.
    expect(numberOnlyFilter('1e3', 500)).toBe('1e3')
    expect(numberOnlyFilter('١٢٣', 500)).toBe('١٢٣')
    expect(numberOnlyFilter('1.234,5 m', 500)).toBe('1.234,5 m')
    expect(numberOnlyFilter('1'.repeat(60), 500)).toHaveLength(40)
    expect(numberOnlyFilter('123456', 4)).toBe('1234')
  })
})

describe("typed numbers go as the phone's language reads them", () => {
  // [question, typed, language, payload]; the German and English readings side by side.
  const cases: Array<[Question, Partial<Draft>, string, unknown]> = [
    [q('estimate'), { value: '1.000' }, 'de', { value: 1000 }],
    [q('estimate'), { value: '1,200' }, 'en', { value: 1200 }],
    [q('estimate'), { value: '1,200' }, 'de', { value: 1.2 }],
    [q('numeric'), { value: '2.700' }, 'de', { value: 2700 }],
    [q('numeric'), { value: '1.234,5' }, 'de', { value: 1234.5 }],
    [q('numeric'), { value: '2.5' }, 'de', { value: 2.5 }],
    [q('numeric'), { value: '2,5' }, 'en', { value: 2.5 }],
    [q('open', { number_only: true }), { text: '1.000' }, 'de', { text: '1000' }],
    [q('open', { number_only: true }), { text: '1.234,5' }, 'de', { text: '1234.5' }],
    [q('open', { number_only: true }), { text: '1,200' }, 'en', { text: '1200' }],
    // One stored form whatever the phone's language; powers of ten and other scripts' digits read.
    [q('open', { number_only: true }), { text: '1000,5' }, 'de', { text: '1000.5' }],
    [q('open', { number_only: true }), { text: '1000.5' }, 'en', { text: '1000.5' }],
    [q('open', { number_only: true }), { text: '1e3' }, 'de', { text: '1000' }],
    [q('open', { number_only: true }), { text: '١٢٣' }, 'de', { text: '123' }],
    [q('formula'), { formula: '1 000x' }, 'de', { text: '1000x' }],
    [q('formula'), { formula: '1e3x' }, 'de', { text: '1000x' }],
    [q('formula'), { formula: '2,5e-3t' }, 'de', { text: '0.0025t' }],
    [q('formula'), { formula: 'x^2 + e' }, 'en', { text: 'x^2 + e' }],
    // A number in a text gap goes in the stored form; a chosen option and a word as they are.
    [q('cloze', {}, 'Der Turm ist ⟦g1:5⟧ m hoch, aus ⟦g2:6:c:Stahl,Beton⟧.'), { gaps: ['1.000', 'Beton'] }, 'de', { gaps: ['1000', 'Beton'] }],
    [q('cloze', {}, 'It is ⟦g1:5⟧ m, made of ⟦g2:6⟧.'), { gaps: ['1,200', 'steel'] }, 'en', { gaps: ['1200', 'steel'] }],
    [q('cloze', {}, 'Pi ist ⟦g1:5⟧.'), { gaps: ['3,14'] }, 'de', { gaps: ['3.14'] }],
    [q('cloze', {}, 'Die Wahl: ⟦g1:5:c:1.000,2.000⟧.'), { gaps: ['1.000'] }, 'de', { gaps: ['1.000'] }],
    [q('open'), { text: '1.000' }, 'de', { text: '1.000' }],
    [q('formula'), { formula: '1.000 x + 0,5' }, 'de', { text: '1000 x + 0,5' }],
    [q('formula'), { formula: '1,200y' }, 'en', { text: '1200y' }],
    [q('formula'), { formula: '2.5x' }, 'de', { text: '2.5x' }],
  ]
  it.each(cases)('%o with %o on a %s phone sends %o', (question, patch, lang, payload) => {
    expect(canSend(question, d(patch), false, lang)).toBe(true)
    expect(buildPayload(question, d(patch), 'OK', lang)).toEqual(payload)
  })
  it.each([
    [q('numeric'), { value: '1.234,5,6' }],
    [q('estimate'), { value: '12 m' }],
    [q('open', { number_only: true }), { text: '1.2.3' }],
    [q('open', { number_only: true }), { text: '12345678901234567890123' }],
    [q('open', { number_only: true }), { text: '12 m' }],
  ])('%o with %o cannot be sent', (question, patch) => {
    expect(canSend(question, d(patch), false, 'de')).toBe(false)
  })
  it('shows an own number again so that it reads back the same', () => {
    for (const [lang, value] of [
      ['de', 1.234],
      ['en', 1234],
      ['de', 1000],
    ] as const) {
      const draft = draftFromPayload(q('numeric'), { value }, lang)
      expect(buildPayload(q('numeric'), draft, 'OK', lang)).toEqual({ value })
    }
    // Stored number texts, in a number-only answer and in a text gap beside a chosen one.
    const only = q('open', { number_only: true })
    const cloze = q('cloze', {}, '⟦g1:5⟧ und ⟦g2:5:c:1.234,x⟧')
    for (const lang of ['de', 'en']) {
      expect(buildPayload(only, draftFromPayload(only, { text: '1.234' }, lang), 'OK', lang)).toEqual({ text: '1.234' })
      expect(buildPayload(cloze, draftFromPayload(cloze, { gaps: ['1.234', '1.234'] }, lang), 'OK', lang)).toEqual({ gaps: ['1.234', '1.234'] })
    }
  })
})

describe('upload limits', () => {
  it.each([
    [15, 20],
    [5, 5],
    [10, 10],
    [50, 50],
    [undefined, 20],
    ['20', 20],
  ])('upload_max_mb %s is %i MB', (mb, expected) => {
    expect(uploadMaxMb({ upload_max_mb: mb })).toBe(expected)
  })
  it('clamps the number of files to 1 to 5', () => {
    expect(uploadMaxFiles({})).toBe(1)
    expect(uploadMaxFiles({ upload_max_files: 9 })).toBe(5)
    expect(uploadMaxFiles({ upload_max_files: 0 })).toBe(1)
  })
  it('checks a picked file for count, type and size', () => {
    const mb = 1024 * 1024
    expect(checkPicked({ name: 'a.pdf', size: 10 }, 1, {})).toBe('uploadTooMany')
    expect(checkPicked({ name: 'a.exe', size: 10 }, 0, {})).toBe('uploadType')
    expect(checkPicked({ name: 'a.HEIF', size: 10 }, 0, { upload_types: ['jpg'] })).toBeNull()
    expect(checkPicked({ name: 'a.pdf', size: 21 * mb }, 0, {})).toBe('uploadTooBig')
    expect(checkPicked({ name: 'a.jpeg', size: 30 * mb }, 0, {})).toBeNull()
  })
  it('writes file sizes in kB below 1 MiB and in MB with one decimal above', () => {
    expect(fileSizeText(10, 'de')).toBe('1 kB')
    expect(fileSizeText(2048, 'en')).toBe('2 kB')
    expect(fileSizeText(1_572_864, 'de')).toBe('1,5 MB')
    expect(fileSizeText(1_572_864, 'en')).toBe('1.5 MB')
  })
})
