import { describe, expect, it } from 'vitest'
import { checkQuestion, splitAcknowledged, type CheckedQuestion } from '../src/pages/pool/editor/checks'
import { answerPatterns } from '../src/pages/pool/editor/patterns'

const mc = (texts: string[], correct: number[], extra: Record<string, unknown> = {}) => ({
  choices: texts.map((text_md, i) => ({ id: `c${i + 1}`, text_md })),
  correct: correct.map((i) => `c${i + 1}`),
  ...extra,
})

const q = (qtype: string, options: unknown, more: Partial<CheckedQuestion> = {}): CheckedQuestion => ({
  qtype,
  body_md: 'Welche Antwort passt?',
  solution_md: 'Weil es so ist.',
  options_json: JSON.stringify(options),
  ...more,
})

const keys = (c: CheckedQuestion, base = 'de') => checkQuestion(c, base).map((f) => f.key)
const finding = (c: CheckedQuestion, key: string) => checkQuestion(c).find((f) => f.key === key)

describe('question checks', () => {
  it('finds a correct answer three times as long as the wrong ones', () => {
    const f = finding(q('mc_single', mc(['x'.repeat(60), 'y'.repeat(20), 'z'.repeat(20)], [0])), 'laenge_lang')
    expect(f).toMatchObject({ category: 'verraet', values: { ratio: 3 } })
  })

  it.each([
    ['short correct answer', ['kurz und knapp da', 'eine wirklich sehr lange falsche Antwort', 'noch eine sehr lange falsche Antwort'], [0], 'laenge_kurz'],
    ['options under 20 characters', ['ja genau das', 'nein'], [0], null],
    ['wrong options without text', ['eine lange richtige Antwort hier', '', ''], [0], null],
  ])('length: %s', (_n, texts, correct, want) => {
    const found = keys(q('mc_single', mc(texts, correct))).filter((k) => k.startsWith('laenge'))
    expect(found).toEqual(want ? [want] : [])
  })

  it('finds all options correct in a multiple choice, not a block at the front', () => {
    const found = keys(q('mc_multi', mc(['eins', 'zwei', 'drei'], [0, 1, 2])))
    expect(found).toContain('alle_richtig')
    expect(found).not.toContain('block_vorn')
  })

  it.each([
    ['unshuffled block at the front', mc(['a1', 'b2', 'c3'], [0, 1]), true],
    ['shuffled', mc(['a1', 'b2', 'c3'], [0, 1], { shuffle: true }), false],
    ['not at the front', mc(['a1', 'b2', 'c3'], [1, 2]), false],
  ])('block at the front: %s', (_n, options, want) => {
    expect(keys(q('mc_multi', options)).includes('block_vorn')).toBe(want)
  })

  it('finds a reading time of 16 seconds for 400 characters against a budget of 10', () => {
    const body = 'a'.repeat(380)
    const f = finding(q('mc_single', mc(['b'.repeat(10), 'c'.repeat(10)], [0]), { body_md: body, time_budget_s: 10 }), 'zeit_knapp')
    expect(f).toMatchObject({ category: 'anzeige', values: { reading: 16, budget: 10 } })
    expect(finding(q('mc_single', mc(['b'.repeat(10), 'c'.repeat(10)], [0]), { body_md: body, time_budget_s: 16 }), 'zeit_knapp')).toBeUndefined()
  })

  it.each([
    ['absolute words only in wrong options', ['Wasser kocht bei 100 Grad', 'Wasser kocht immer bei 50 Grad', 'Wasser kocht nur im Topf'], true],
    ['a softened form does not count', ['Wasser kocht bei 100 Grad', 'Wasser kocht fast immer bei 50 Grad', 'Wasser kocht nur im Topf'], false],
    ['"almost always" does not count', ['It boils at 100 degrees', 'It almost always boils at 50', 'It only boils in a pot'], false],
    ['one in a correct option', ['Wasser kocht immer bei 100 Grad', 'Wasser kocht nie bei 50 Grad', 'Wasser kocht nur im Topf'], false],
  ])('absolute: %s', (_n, texts, want) => {
    expect(keys(q('mc_single', mc(texts, [0]))).includes('absolut')).toBe(want)
  })

  it('names the absolute words found', () => {
    const f = finding(q('mc_single', mc(['Es hängt vom Druck ab', 'Es gilt immer', 'Es gilt niemals', 'Es gilt lediglich im Labor'], [0])), 'absolut')
    expect(String(f?.values.words).split(', ')).toEqual(['immer', 'niemals', 'lediglich'])
  })

  it('finds hedging words only in the correct options', () => {
    expect(keys(q('mc_multi', mc(['Es regnet oft im April', 'Es regnet im Juli', 'Es schneit meistens im Mai'], [0, 2])))).toContain('weich')
    expect(keys(q('mc_multi', mc(['Es regnet oft im April', 'Es regnet manchmal im Juli', 'Es schneit meistens im Mai'], [0, 2])))).not.toContain('weich')
  })

  it('finds correct options that echo the question text', () => {
    const body = 'Welche Aussage über Photosynthese in Chloroplasten ist richtig?'
    const echo = q('mc_single', mc(['Photosynthese findet in Chloroplasten statt', 'Sie findet im Zellkern statt'], [0]), { body_md: body })
    expect(keys(echo)).toContain('echo')
    const wrongEchoes = q('mc_single', mc(['Photosynthese findet in Chloroplasten statt', 'Photosynthese braucht Dunkelheit'], [0]), { body_md: body })
    expect(keys(wrongEchoes)).not.toContain('echo')
    // Parenthesised parts of the body do not count.
    const inParens = q('mc_single', mc(['Photosynthese findet in Chloroplasten statt', 'Sie findet im Zellkern statt'], [0]), {
      body_md: 'Was gilt für Photosynthese (in Chloroplasten)?',
    })
    expect(keys(inParens)).not.toContain('echo')
  })

  it.each([
    ['an unemphasised negation near "richtig"', 'Welche Aussage ist nicht richtig?', true],
    ['a question with which and a negation', 'Which of these is not a prime?', true],
    ['the negation in bold', 'Welche Aussage ist **nicht** richtig?', false],
    ['the negation in italics', 'Which of these is *not* a prime?', false],
    ['the negation underlined', 'Welche Aussage ist <u>nicht</u> richtig?', false],
    ['no negation', 'Welche Aussage ist richtig?', false],
  ])('negation: %s', (_n, body, want) => {
    expect(keys(q('mc_single', mc(['eins', 'zwei'], [0]), { body_md: body })).includes('verneinung')).toBe(want)
  })

  it.each([
    ['"Antwort B"', 'Antwort B ist richtig, weil …', true],
    ['a lower-case letter before a verb', 'Die Option c ist falsch.', true],
    ['a lower-case letter before punctuation', 'Richtig ist answer b.', true],
    ['a lower-case word', 'Die Antwort ergibt sich aus dem Text.', false],
  ])('solution naming a letter: %s', (_n, solution, want) => {
    expect(keys(q('mc_single', mc(['eins', 'zwei'], [0]), { solution_md: solution })).includes('loesung_buchstabe')).toBe(want)
  })

  it.each([
    ['options differing in case, space and a final stop', 'mc_single', mc(['Die  Erde.', 'die erde', 'Der Mond'], [0]), 'doppelt'],
    [
      'order items',
      'order',
      {
        items: [
          { id: 'c1', text_md: 'Venus' },
          { id: 'c2', text_md: 'venus!' },
        ],
      },
      'doppelt_eintrag',
    ],
    [
      'matching categories',
      'matching',
      {
        categories: [
          { id: 'c1', text_md: 'Land' },
          { id: 'c2', text_md: 'Land' },
        ],
        items: [],
      },
      'doppelt_kategorie',
    ],
  ])('repeats: %s', (_n, qtype, options, want) => {
    expect(keys(q(qtype, options))).toContain(want)
  })

  it('finds mixed final punctuation and phrases that break shuffling', () => {
    expect(keys(q('poll', mc(['Das ist gut.', 'Das ist schlecht'], [])))).toContain('satzzeichen')
    expect(keys(q('mc_single', mc(['Rot', 'Blau', 'All of the above'], [2], { shuffle: true })))).toContain('mischen_oben')
    expect(keys(q('mc_single', mc(['3 m', '5 m', '12,5 m'], [0], { shuffle: true })))).toContain('mischen_zahlen')
    expect(keys(q('mc_single', mc(['Ja', 'Nein'], [0], { shuffle: true })))).toContain('mischen_janein')
    expect(keys(q('mc_single', mc(['Ja', 'Nein'], [0])))).not.toContain('mischen_janein')
  })

  it.each([
    ['"Folie 12"', 'Wie auf Folie 12 gezeigt: was gilt?', 'folie', true],
    ['"page 3"', 'As on page 3, which holds?', 'folie', true],
    ['a number with a unit after "Seite"', 'Die Seite 3 cm lang: wie groß ist die Fläche?', 'folie', false],
    ['a lone year', 'Was geschah 2024 in Paris?', 'jahr', true],
    ['a year in a date', 'Was geschah am 12.03.2024 in Paris?', 'jahr', false],
    ['a year after a month', 'Was geschah im März 2024?', 'jahr', false],
    ['a range', 'Was geschah 2020–2024?', 'jahr', false],
    ['a version', 'Was ist neu in Version 2024?', 'jahr', false],
    ['a number with a unit', 'Ein Berg ist 2030 m hoch. Wie hoch?', 'jahr', false],
  ])('timeless: %s', (_n, body, key, want) => {
    expect(keys(q('mc_single', mc(['eins', 'zwei'], [0]), { body_md: body })).includes(key)).toBe(want)
  })

  it('finds British spellings in English texts only', () => {
    const en = { en: { body_md: 'Which colour is the centre?', options_json: { choices: [{ id: 'c1', text_md: 'grey' }] } } }
    const f = finding(q('mc_single', mc(['eins', 'zwei'], [0]), { i18n_json: JSON.stringify(en) }), 'britisch')
    expect(f?.values.words).toBe('colour, centre, grey')
    expect(keys(q('mc_single', mc(['Labour Party', 'color'], [0]), { body_md: 'Which one?' }), 'en')).not.toContain('britisch')
    expect(keys(q('mc_single', mc(['organism', 'organise'], [0]), { body_md: 'Which?' }), 'en')).toContain('britisch')
    expect(keys(q('mc_single', mc(['grey', 'colour'], [0])), 'de')).not.toContain('britisch')
  })

  it('names what a translation misses', () => {
    const i18n = { en: { title: 'Capital', body_md: 'Which city?', options_json: { choices: [{ id: 'c1', text_md: 'Paris' }] } } }
    const f = finding(q('mc_single', mc(['Paris', 'Lyon', '$x^2$'], [0]), { i18n_json: JSON.stringify(i18n) }), 'uebersetzung')
    expect(f?.values).toEqual({ lang: 'en', parts: 'solution, option' })
  })

  it('finds a missing solution only for types with a correct answer', () => {
    expect(keys(q('numeric', { answer: 1 }, { solution_md: ' ' }))).toContain('loesung_leer')
    expect(keys(q('poll', mc(['a', 'b'], []), { solution_md: '' }))).not.toContain('loesung_leer')
  })

  it('finds options too long for a phone', () => {
    expect(finding(q('poll', mc(['x'.repeat(141), 'kurz'], [])), 'lang_am_handy')?.values).toEqual({ n: 1 })
  })

  it('lists acknowledged findings apart', () => {
    const all = checkQuestion(q('mc_multi', mc(['eins', 'zwei'], [0, 1]), { solution_md: '' }))
    const { open, acknowledged } = splitAcknowledged(all, ['alle_richtig'])
    expect(acknowledged.map((f) => f.key)).toEqual(['alle_richtig'])
    expect(open.map((f) => f.key)).toEqual(['loesung_leer'])
  })

  it('reads malformed options without error', () => {
    expect(() => checkQuestion({ qtype: 'mc_single', options_json: '{"choices":[null,5,{"id":3}],"correct":"x"}', i18n_json: '[1]' })).not.toThrow()
  })
})

describe('answer patterns', () => {
  const single = (texts: string[], at: number, shuffle = false) => ({ qtype: 'mc_single', options_json: mc(texts, [at], shuffle ? { shuffle: true } : {}) })
  const fixture = [
    single(['lange richtige Antwort', 'kurz', 'knapp'], 0),
    single(['die richtige lange', 'b', 'c'], 0),
    single(['a', 'richtig', 'c'], 1, true),
    single(['a', 'b', 'c'], 2),
    { qtype: 'mc_single', options_json: mc(['a', 'b'], [0, 1]) }, // two correct: not counted
    { qtype: 'mc_multi', options_json: mc(['w', 'x', 'y', 'z'], [0, 1, 2]) },
    { qtype: 'mc_multi', options_json: mc(['w', 'x', 'y'], [0, 1]) },
    { qtype: 'mc_multi', options_json: mc(['w', 'x'], [0, 1]) },
    { qtype: 'mc_multi', options_json: mc(['w', ''], [0]) }, // one non-empty option: not counted
  ]
  const p = answerPatterns(fixture)

  it('counts positions, lengths and runs of single choice', () => {
    expect(p.single.count).toBe(4)
    expect(p.single.positionCount).toBe(3)
    expect(p.single.positions).toEqual([2, 0, 1])
    expect(p.single.expectedShare.map((x) => Math.round(x * 1000) / 1000)).toEqual([0.333, 0.333, 0.333])
    expect(p.single.uniquelyLongest).toBe(3)
    expect(p.single.uniquelyShortest).toBe(0)
    expect(p.single.longestRun).toBe(2)
  })

  it('counts patterns, blocks and last wrong options of multiple choice', () => {
    expect(p.multi.count).toBe(3)
    expect(p.multi.patterns).toEqual([
      { pattern: '++', count: 1 },
      { pattern: '++-', count: 1 },
      { pattern: '+++-', count: 1 },
    ])
    expect(p.multi.correctCounts.map((c) => c.key).sort()).toEqual(['2/2', '2/3', '3/4'])
    expect(p.multi.blockFront).toBe(2)
    expect(p.multi.lastWrong).toBe(2)
  })

  it('gives the hit rates of guessing strategies', () => {
    const rate = (k: string) => p.strategies.find((s) => s.key === k)!
    expect(rate('allButLast')).toEqual({ key: 'allButLast', rate: 2 / 3, questions: 3 })
    expect(rate('all')).toEqual({ key: 'all', rate: 1 / 3, questions: 3 })
    // First option: right in two unshuffled single choices, a third of the shuffled one, never in multiple choice.
    expect(rate('first').rate).toBeCloseTo((1 + 1 + 1 / 3 + 0) / 7)
    expect(rate('longest').rate).toBeCloseTo((3 + 1 / 3) / 7)
  })
})
