import { describe, expect, it } from 'vitest'
import { bundles } from '../src/i18n'
import { choiceField, emptyLang, fieldsFromQuestion, itemField, newFields, newId, switchType, type Fields } from '../src/pages/pool/editor/fields'
import {
  acceptedAnswers,
  applyPreset,
  baseTexts,
  cleanRegions,
  copyInto,
  formulaVariables,
  i18nFromFields,
  normaliseUrl,
  openedFields,
  optionsFromFields,
  questionInput,
  refusal,
  storedFields,
} from '../src/pages/pool/editor/options'
import { base64Of, insertImageLine, readImage } from '../src/pages/pool/editor/images'

const withFields = (patch: Partial<Fields>): Fields => Object.assign(newFields(), patch)
const choices = (...texts: string[]) => texts.map((text, i) => ({ ...choiceField(`c${i + 1}`, text) }))

describe('options written from the fields', () => {
  const mc = choices('Paris', 'Lyon')
  mc[0].correct = true
  mc[1].explain = '  liegt im Süden  '
  const cases: [string, Partial<Fields>, Record<string, unknown>][] = [
    [
      'mc_single with an explanation trimmed',
      { qtype: 'mc_single', choices: mc },
      {
        choices: [
          { id: 'c1', text_md: 'Paris' },
          { id: 'c2', text_md: 'Lyon', explain: 'liegt im Süden' },
        ],
        correct: ['c1'],
      },
    ],
    [
      'all_or_nothing dropped outside mc_multi',
      { qtype: 'mc_single', choices: choices('a', 'b'), all_or_nothing: true, shuffle: true },
      {
        choices: [
          { id: 'c1', text_md: 'a' },
          { id: 'c2', text_md: 'b' },
        ],
        correct: [],
        shuffle: true,
      },
    ],
    [
      'mc_multi keeps all_or_nothing',
      { qtype: 'mc_multi', choices: choices('a', 'b'), all_or_nothing: true },
      {
        choices: [
          { id: 'c1', text_md: 'a' },
          { id: 'c2', text_md: 'b' },
        ],
        correct: [],
        all_or_nothing: true,
      },
    ],
    [
      'segment only for poll',
      { qtype: 'poll_multi', choices: choices('a', 'b'), segment: true, live_result: true },
      {
        choices: [
          { id: 'c1', text_md: 'a' },
          { id: 'c2', text_md: 'b' },
        ],
        live_result: true,
      },
    ],
    [
      'poll with segment',
      { qtype: 'poll', choices: choices('a', 'b'), segment: true },
      {
        choices: [
          { id: 'c1', text_md: 'a' },
          { id: 'c2', text_md: 'b' },
        ],
        segment: true,
      },
    ],
    ['open with defaults', { qtype: 'open' }, { max_len: 500 }],
    ['open upload with default types, size and count', { qtype: 'open', upload: true }, { max_len: 500, upload: true }],
    [
      'open upload with other types, size and files',
      { qtype: 'open', upload: true, upload_types: ['pdf', 'png', 'zip'], upload_max_mb: 50, upload_max_files: 3, sketch: true },
      { max_len: 500, sketch: true, upload: true, upload_types: ['png', 'pdf', 'zip'], upload_max_mb: 50, upload_max_files: 3 },
    ],
    ['upload settings need upload', { qtype: 'open', upload: false, upload_types: ['pdf'], upload_max_mb: 5 }, { max_len: 500 }],
    ['numeric defaults', { qtype: 'numeric', unit: ' m ' }, { answer: 0, tolerance: 0, unit: 'm' }],
    ['estimate without a reference', { qtype: 'estimate', reference: '' }, { reference: null }],
    ['estimate with a decimal comma', { qtype: 'estimate', reference: '3,7', unit: 'Mio.' }, { unit: 'Mio.', reference: 3.7 }],
    [
      'order in the order entered',
      { qtype: 'order', items: [itemField('c2', 'B'), itemField('c1', 'A')] },
      {
        items: [
          { id: 'c2', text_md: 'B' },
          { id: 'c1', text_md: 'A' },
        ],
        correct_order: ['c2', 'c1'],
      },
    ],
    [
      'budget total default',
      { qtype: 'budget', items: [itemField('c1', 'x'), itemField('c2', 'y')], total: 0 },
      {
        items: [
          { id: 'c1', text_md: 'x' },
          { id: 'c2', text_md: 'y' },
        ],
        total: 100,
      },
    ],
    ['cloze writes only confidence', { qtype: 'cloze', confidence: true, choices: choices('x', 'y') }, { confidence: true }],
    ['hotspot without regions has no confidence', { qtype: 'hotspot', image: 'media/a.png', alt: '  ', confidence: true }, { image: 'media/a.png' }],
    [
      'hotspot with a region keeps confidence',
      { qtype: 'hotspot', image: 'media/a.png', alt: ' Karte ', confidence: true, regions: [{ x: 0.1, y: 0.2, w: 0.3, h: 0.4 }] },
      { image: 'media/a.png', alt: 'Karte', regions: [{ x: 0.1, y: 0.2, w: 0.3, h: 0.4 }], confidence: true },
    ],
    [
      'scale keeps non-blank statements',
      {
        qtype: 'scale',
        label_min: ' nie ',
        label_max: 'immer',
        statements: [
          { id: 'c7', text: 'A' },
          { id: 'c8', text: ' ' },
          { id: 'c9', text: 'B' },
        ],
      },
      {
        min: 1,
        max: 5,
        label_min: 'nie',
        label_max: 'immer',
        statements: [
          { id: 'c7', text_md: 'A' },
          { id: 'c9', text_md: 'B' },
        ],
      },
    ],
    ['wordcloud defaults', { qtype: 'wordcloud', max_terms: null }, { max_words: 3, max_len: 30 }],
    ['ideas defaults', { qtype: 'ideas' }, { max_ideas: 3, max_len: 140 }],
    [
      'grid drops blank items and writes quadrants only when one is set',
      { qtype: 'grid', items: [itemField('c1', ' Mathe '), itemField('c2', '')], x_min: ' leicht ', quadrants: ['', '', '', ''] },
      { items: [{ id: 'c1', text_md: 'Mathe' }], x_min: 'leicht', x_max: '', y_min: '', y_max: '' },
    ],
    [
      'grid quadrants',
      { qtype: 'grid', items: [], quadrants: [' a ', '', '', ''] },
      { x_min: '', x_max: '', y_min: '', y_max: '', quadrants: ['a', '', '', ''] },
    ],
    [
      'info with both buttons',
      { qtype: 'info', url: 'a@b.de', ack_yes: 'Ja', ack_no: 'Nein', url_label: ' Mail ' },
      { url: 'mailto:a@b.de', ack: 'yesno', ack_yes: 'Ja', ack_no: 'Nein', url_label: 'Mail' },
    ],
    [
      'info with one button and no address drops the label',
      { qtype: 'info', ack_yes: ' OK ', url_label: 'x' },
      { url: '', ack: 'ok', ack_yes: 'OK', ack_no: '' },
    ],
    ['info without buttons', { qtype: 'info', url: 'example.org' }, { url: 'https://example.org', ack: 'none', ack_yes: '', ack_no: '' }],
  ]
  it.each(cases)('%s', (_name, patch, want) => {
    expect(optionsFromFields(withFields(patch))).toEqual(want)
  })

  it('writes a matching picture with the regions of its categories, and none without a picture', () => {
    const f = withFields({ qtype: 'matching', image: 'media/p.png', alt: 'Karte' })
    f.categories = [
      { id: 'c1', text: 'Nord', image: '', alt: '', region: { x: 0.5, y: 0.5, w: 0.8, h: 0.2 } },
      { id: 'c2', text: 'Süd', image: '', alt: '', region: null },
    ]
    f.items = [itemField('c3', 'Hamburg'), itemField('c4', 'München')]
    f.items[0].category = 'c1'
    expect(optionsFromFields(f)).toEqual({
      image: 'media/p.png',
      alt: 'Karte',
      categories: [
        { id: 'c1', text_md: 'Nord', region: { x: 0.5, y: 0.5, w: 0.5, h: 0.2 } },
        { id: 'c2', text_md: 'Süd' },
      ],
      items: [
        { id: 'c3', text_md: 'Hamburg', category: 'c1' },
        { id: 'c4', text_md: 'München', category: '' },
      ],
    })
    f.image = ''
    expect((optionsFromFields(f).categories as any[])[0]).toEqual({ id: 'c1', text_md: 'Nord' })
  })

  it.each([
    ['split at comma, semicolon and space', 'x, y;z  w', ['2*x'], ['x', 'y', 'z', 'w']],
    ['taken from the answers when none are entered', '', ['sin(x)*y + e^t', 'pi*r^2'], ['x', 'y', 't', 'r']],
    ['none when the answers use none', ' ', ['2+3'], []],
  ])('formula variables: %s', (_n, entered, answers, want) => {
    expect(formulaVariables(entered, answers)).toEqual(want)
    const o = optionsFromFields(withFields({ qtype: 'formula', variables: entered, answers: answers.join('\n\n') }))
    expect(o.answers).toEqual(answers)
    expect(o.variables).toEqual(want.length ? want : undefined)
  })

  it('takes accepted answers trimmed, without empty lines and case-blind repeats, at most 20', () => {
    expect(acceptedAnswers(' Rom \n\nrom\nROMA\nRoma \n')).toEqual(['Rom', 'ROMA'])
    const many = Array.from({ length: 25 }, (_, i) => `a${i}`).join('\n')
    expect(acceptedAnswers(many)).toHaveLength(20)
    expect(acceptedAnswers(many).at(-1)).toBe('a19')
  })

  it.each([
    ['a@b.de', 'mailto:a@b.de'],
    ['example.org', 'https://example.org'],
    ['  http://x.de/a  ', 'http://x.de/a'],
    ['mailto:a@b.de', 'mailto:a@b.de'],
    ['www.uni.de/a@b', 'https://www.uni.de/a@b'],
    ['   ', ''],
  ])('address %j becomes %j', (raw, want) => {
    expect(normaliseUrl(raw)).toBe(want)
  })
})

describe('regions', () => {
  it('clamps to the picture, drops empty ones, turns dragged-back ones round and keeps at most ten', () => {
    expect(cleanRegions([{ x: 0.9, y: -0.2, w: 0.5, h: 0.5 }])).toEqual([{ x: 0.9, y: 0, w: 0.1, h: 0.3 }])
    expect(cleanRegions([{ x: 0.5, y: 0.5, w: -0.2, h: -0.1 }])).toEqual([{ x: 0.3, y: 0.4, w: 0.2, h: 0.1 }])
    expect(
      cleanRegions([
        { x: 0.2, y: 0.2, w: 0, h: 0.3 },
        { x: 1.2, y: 0.1, w: 0.3, h: 0.3 },
      ]),
    ).toEqual([])
    const many = Array.from({ length: 12 }, (_, i) => ({ x: i / 20, y: 0, w: 0.04, h: 0.5 }))
    expect(cleanRegions(many)).toHaveLength(10)
  })
})

describe('ids', () => {
  it('never gives a deleted choice id again', () => {
    const f = fieldsFromQuestion(
      {
        qtype: 'mc_single',
        title: 'x',
        options_json: JSON.stringify({ choices: choices('a', 'b', 'c').map((c) => ({ id: c.id, text_md: c.text })), correct: ['c1'] }),
      },
      [],
    )
    const c3 = f.choices.findIndex((c) => c.id === 'c3')
    f.choices.splice(c3, 1)
    const added = newId(f)
    expect(['c1', 'c2', 'c3']).not.toContain(added)
    // Ids held by a translation only count too.
    const g = fieldsFromQuestion(
      { qtype: 'order', options_json: '{"items":[{"id":"c1","text_md":"a"}]}', i18n_json: '{"en":{"options_json":{"items":[{"id":"c9","text_md":"x"}]}}}' },
      ['en'],
    )
    expect(idNum(newId(g))).toBeGreaterThan(9)
  })

  it('gives ids to entries stored without one or with a repeated one', () => {
    const f = fieldsFromQuestion({ qtype: 'order', options_json: '{"items":[{"id":"c2","text_md":"a"},{"text_md":"b"},{"id":"c2","text_md":"c"}]}' }, [])
    expect(new Set(f.items.map((x) => x.id)).size).toBe(3)
  })
})
const idNum = (id: string) => Number(id.slice(1))

describe('stored questions', () => {
  it.each([
    ['not JSON', '{choices: ['],
    ['an array', '[1,2]'],
    ['wrong kinds', '{"choices":"x","items":[1,null,"a"],"regions":[{"x":"a"}],"max_len":"9","correct":7,"quadrants":{}}'],
    ['null', 'null'],
  ])('open without error when the options are %s', (_n, options_json) => {
    const f = fieldsFromQuestion({ qtype: 'mc_multi', title: 'T', options_json, i18n_json: '{"en": 5}' }, ['en'])
    expect(f.choices).toHaveLength(2)
    expect(f.regions).toEqual([])
    expect(f.i18n.en.title).toBe('')
    expect(() => optionsFromFields(f)).not.toThrow()
  })

  it('keeps buttons stored without labels, which the phones show with their default words', () => {
    for (const ack of ['ok', 'yesno']) {
      const back = fieldsFromQuestion({ qtype: 'info', title: 't', options_json: JSON.stringify({ ack }) }, [])
      expect(optionsFromFields(back).ack, ack).toBe(ack)
      back.ack_yes = 'Gelesen'
      expect(optionsFromFields(back).ack, ack).toBe('ok')
    }
    const none = fieldsFromQuestion({ qtype: 'info', title: 't', options_json: JSON.stringify({ ack: 'none' }) }, [])
    expect(optionsFromFields(none).ack).toBe('none')
  })

  it('reads back what it writes for every type', () => {
    const patches: Partial<Fields>[] = [
      { qtype: 'mc_multi', choices: choices('a', 'b', 'c'), shuffle: true, confidence: true },
      { qtype: 'open', upload: true, upload_types: ['pdf'], upload_max_files: 2, accept: 'x\ny', max_len: 80 },
      { qtype: 'numeric', answer: 9.81, tolerance: 0.1, unit: 'm/s²' },
      { qtype: 'order', items: [itemField('c5', 'b'), itemField('c3', 'a')] },
      { qtype: 'scale', scale_min: -2, scale_max: 2, label_min: 'x', label_max: 'y' },
      { qtype: 'wordcloud', max_words: 5, word_len: 20, max_terms: 40 },
      { qtype: 'ideas', max_ideas: 2, idea_len: 200 },
      { qtype: 'info', url: 'https://x.de', ack_yes: 'a', ack_no: 'b' },
    ]
    for (const p of patches) {
      const o = optionsFromFields(withFields(p))
      const back = fieldsFromQuestion({ qtype: p.qtype, title: 't', options_json: JSON.stringify(o) }, [])
      expect(optionsFromFields(back), p.qtype).toEqual(o)
    }
  })
})

describe('type changes', () => {
  it('sets the choices aside for a scale and restores them while the scale has no statements', () => {
    const f = withFields({ qtype: 'mc_single', choices: choices('Paris', 'Lyon') })
    switchType(f, 'scale')
    switchType(f, 'mc_single')
    expect(f.choices.map((c) => c.text)).toEqual(['Paris', 'Lyon'])
    switchType(f, 'scale')
    f.statements = [{ id: newId(f), text: 'Aussage' }]
    switchType(f, 'mc_multi')
    expect(f.choices.map((c) => c.text)).toEqual(['', ''])
  })

  it('keeps one correct choice when a multiple choice becomes single choice', () => {
    const f = withFields({ qtype: 'mc_multi', choices: choices('a', 'b', 'c') })
    f.choices[1].correct = f.choices[2].correct = true
    switchType(f, 'mc_single')
    expect(f.choices.map((c) => c.correct)).toEqual([false, true, false])
  })
})

describe('refusals and presets', () => {
  it.each([
    ['info with only the second label', { qtype: 'info', ack_no: 'Nein' }, 'qeditor.infoBtnOrder'],
    ['info with both labels', { qtype: 'info', ack_yes: 'Ja', ack_no: 'Nein' }, null],
    [
      'scale with one statement',
      {
        qtype: 'scale',
        statements: [
          { id: 'c1', text: 'A' },
          { id: 'c2', text: ' ' },
        ],
      },
      'qeditor.scaleOneStatement',
    ],
    [
      'scale with two statements',
      {
        qtype: 'scale',
        statements: [
          { id: 'c1', text: 'A' },
          { id: 'c2', text: 'B' },
        ],
      },
      null,
    ],
  ] as [string, Partial<Fields>, string | null][])('%s', (_n, patch, want) => {
    expect(refusal(withFields(patch))).toBe(want)
  })

  it('preset "tempo" gives −2..2 with the labels of the base and of a begun translation', () => {
    const f = withFields({ qtype: 'scale' })
    f.i18n = { en: emptyLang() }
    f.i18n.en.title = 'Pace'
    applyPreset(f, 'tempo', 'de')
    expect([f.scale_min, f.scale_max, f.label_min, f.label_max]).toEqual([-2, 2, 'viel zu langsam', 'viel zu schnell'])
    expect(f.i18n.en.texts).toEqual({ label_min: 'much too slow', label_max: 'much too fast' })
  })

  it('a preset leaves an untouched translation untouched', () => {
    const f = withFields({ qtype: 'scale' })
    f.i18n = { en: emptyLang() }
    applyPreset(f, 'verstaendlichkeit', 'de')
    expect([f.label_min, f.label_max]).toEqual(['unverständlich', 'sehr verständlich'])
    expect(f.i18n.en).toEqual(emptyLang())
  })
})

describe('languages', () => {
  it('copies only into empty fields and stores only non-blank translations', () => {
    const f = withFields({ qtype: 'mc_single', title: 'Hauptstadt', body: 'Welche Stadt?', choices: choices('Paris', 'Lyon') })
    f.i18n = { en: emptyLang() }
    f.i18n.en.title = 'Capital'
    f.i18n.en.choices = { c2: 'Lyons' }
    copyInto(f.i18n.en, baseTexts(f))
    expect(f.i18n.en.title).toBe('Capital')
    expect(f.i18n.en.body).toBe('Welche Stadt?')
    expect(f.i18n.en.choices).toEqual({ c1: 'Paris', c2: 'Lyons' })
    f.i18nOther = { fr: { title: 'Capitale' } }
    f.i18n.en.body = ''
    expect(i18nFromFields(f)).toEqual({
      fr: { title: 'Capitale' },
      en: {
        title: 'Capital',
        options_json: {
          choices: [
            { id: 'c1', text_md: 'Paris' },
            { id: 'c2', text_md: 'Lyons' },
          ],
        },
      },
    })
    f.i18n.en = emptyLang()
    expect(i18nFromFields(f)).toEqual({ fr: { title: 'Capitale' } })
  })
})

describe('a new question written in another language than the base', () => {
  // The form holds the English texts; the German tab got a title and one choice.
  const written = () => {
    const f = withFields({
      qtype: 'mc_single',
      title: 'Spring',
      body: 'What changes the frequency?',
      solution: 'The mass.',
      choices: choices('Mass', 'Colour'),
    })
    f.choices[0].correct = true
    f.choices[1].explain = 'not a force'
    f.i18n = { de: emptyLang() }
    f.i18n.de.title = 'Feder'
    f.i18n.de.choices = { c1: 'Masse' }
    return f
  }

  it('keeps the form as that language and fills the blank base texts from it, leaving the form as it was', () => {
    const f = written()
    const before = JSON.stringify(f)
    const input = questionInput(storedFields(f, 'en', 'de'), 7)
    expect(JSON.stringify(f)).toBe(before)
    expect([input.title, input.body_md, input.solution_md]).toEqual(['Feder', 'What changes the frequency?', 'The mass.'])
    expect(JSON.parse(String(input.options_json))).toEqual({
      choices: [
        { id: 'c1', text_md: 'Masse' },
        { id: 'c2', text_md: 'Colour', explain: 'not a force' },
      ],
      correct: ['c1'],
    })
    expect(JSON.parse(String(input.i18n_json))).toEqual({
      en: {
        title: 'Spring',
        body_md: 'What changes the frequency?',
        solution_md: 'The mass.',
        options_json: {
          choices: [
            { id: 'c1', text_md: 'Mass' },
            { id: 'c2', text_md: 'Colour', explain: 'not a force' },
          ],
        },
      },
    })
  })

  it('carries the short texts, entries and quadrants of every type the same way', () => {
    const f = withFields({
      qtype: 'grid',
      title: 'Map',
      items: [itemField('c1', 'Idea')],
      x_min: 'cheap',
      x_max: 'dear',
      quadrants: ['top', '', '', ''],
    } as Partial<Fields>)
    f.i18n = { de: emptyLang() }
    f.i18n.de.texts = { x_min: 'billig' }
    const stored = storedFields(f, 'en', 'de')
    expect([stored.x_min, stored.x_max, stored.items[0].text, stored.quadrants[0]]).toEqual(['billig', 'dear', 'Idea', 'top'])
    expect(stored.i18n.en.texts).toMatchObject({ x_min: 'cheap', x_max: 'dear' })
    expect(stored.i18n.de).toBeUndefined()
  })

  it('changes nothing when the form holds the base language', () => {
    const f = written()
    expect(storedFields(f, 'de', 'de')).toBe(f)
  })
})

describe("a stored question opened in the teacher's content language", () => {
  const opts = (...texts: string[]) => JSON.stringify({ choices: texts.map((text_md, i) => ({ id: `c${i + 1}`, text_md })), correct: ['c1'] })
  const stored = (title: string, body: string, choices: string[], i18n: Record<string, unknown>) => ({
    qtype: 'mc_single',
    title,
    body_md: body,
    options_json: opts(...choices),
    i18n_json: JSON.stringify(i18n),
  })
  const cases = [
    {
      name: 'written on an English desk (own texts copied from the English)',
      q: stored('Muddiest point', 'What was unclear?', ['Heat', 'Work'], {
        en: {
          title: 'Muddiest point',
          body_md: 'What was unclear?',
          options_json: {
            choices: [
              { id: 'c1', text_md: 'Heat' },
              { id: 'c2', text_md: 'Work' },
            ],
          },
        },
      }),
      primary: 'de',
      form: { title: 'Muddiest point', body: 'What was unclear?', choices: ['Heat', 'Work'] },
      other: ['de', { title: '', body: '', choices: { c1: '', c2: '' } }],
      // the title changed on the form, nothing typed on the German tab
      saved: { title: 'Muddiest point of week 1', i18n: { en: 'Muddiest point of week 1' } },
    },
    {
      name: 'German with an English variant of the title only',
      q: stored('Wärme', 'Was ist Wärme?', ['Energie', 'Stoff'], { en: { title: 'Heat' } }),
      primary: 'de',
      form: { title: 'Heat', body: 'Was ist Wärme?', choices: ['Energie', 'Stoff'] },
      other: ['de', { title: 'Wärme', body: '', choices: { c1: '', c2: '' } }],
      saved: { title: 'Wärme', i18n: { en: 'Muddiest point of week 1' } },
    },
    {
      name: 'a sample of an English install (own texts English, a German variant)',
      q: stored('Heat', 'What is heat?', ['Energy', 'Matter'], {
        de: { title: 'Wärme', body_md: 'Was ist Wärme?', options_json: { choices: [{ id: 'c1', text_md: 'Energie' }] } },
      }),
      primary: 'en',
      form: { title: 'Heat', body: 'What is heat?', choices: ['Energy', 'Matter'] },
      other: ['de', { title: 'Wärme', body: 'Was ist Wärme?', choices: { c1: 'Energie' } }],
      saved: { title: 'Muddiest point of week 1', i18n: { de: 'Wärme' } },
    },
  ]
  it.each(cases)('$name: the form holds the shown texts, the own language its own', (c) => {
    const { fields, primary } = openedFields(c.q, ['de', 'en'], 'de', 'en')
    expect(primary).toBe(c.primary)
    expect({ title: fields.title, body: fields.body, choices: fields.choices.map((x) => x.text) }).toEqual(c.form)
    expect(fields.choices[0].correct).toBe(true)
    const tab = fields.i18n[c.other[0] as string]
    expect({ title: tab.title, body: tab.body, choices: tab.choices }).toEqual(c.other[1])
    expect(fields.i18n.en).toBeUndefined()
  })
  it.each(cases)("$name: an edit of the form's title is stored as the shown language's", (c) => {
    const { fields, primary } = openedFields(c.q, ['de', 'en'], 'de', 'en')
    fields.title = 'Muddiest point of week 1'
    const input = questionInput(storedFields(fields, 'en', primary), 1)
    const i18n = JSON.parse(String(input.i18n_json))
    expect({ title: input.title, i18n: Object.fromEntries(Object.entries(i18n).map(([l, v]) => [l, (v as { title: string }).title])) }).toEqual(c.saved)
    // The own texts of the choices and the grading stay as stored.
    expect(JSON.parse(String(input.options_json))).toEqual(JSON.parse(c.q.options_json))
  })
  it("a question with a variant in every language keeps its own language's variant as its own texts", () => {
    const q = stored('Wärme', 'Was ist Wärme?', ['Energie', 'Stoff'], { de: { title: 'Die Wärme' }, en: { title: 'Heat' } })
    const { fields, primary } = openedFields(q, ['de', 'en'], 'de', 'en')
    expect([primary, fields.title, fields.i18n.de.title, fields.i18nOther]).toEqual(['de', 'Heat', 'Die Wärme', {}])
  })
})

describe('images', () => {
  it.each([
    ['into an empty text', '', 0, '![Karte](media/a.png)'],
    ['at the end of a line', 'Text', 4, 'Text\n![Karte](media/a.png)'],
    ['in the middle of a line', 'ab', 1, 'a\n![Karte](media/a.png)\nb'],
    ['on an empty line', 'a\n\nb', 2, 'a\n![Karte](media/a.png)\nb'],
  ])('an image line goes %s on a line of its own', (_n, text, at, want) => {
    expect(insertImageLine(text, at, 'media/a.png', 'Karte').text).toBe(want)
  })

  it('keeps brackets in the alternative text from ending the image', () => {
    expect(insertImageLine('', 0, 'media/a.png', 'Plan [alt]\nneu').text).toBe('![Plan \\[alt\\] neu](media/a.png)')
  })

  it('sends Base64 without the data prefix', async () => {
    expect(base64Of('data:image/png;base64,iVBORw0K')).toBe('iVBORw0K')
    const read = await readImage(new Blob([new Uint8Array([1, 2, 3])], { type: 'image/png' }))
    expect(read).toEqual({ dataBase64: 'AQID', mime: 'image/png' })
  })

  it('refuses an image over 10 MiB before reading it', async () => {
    const big = { size: 10 * 1024 * 1024 + 1, type: 'image/png' } as Blob
    await expect(readImage(big)).rejects.toMatchObject({ key: 'qeditor.imageTooBig' })
  })
})

describe('editor texts', () => {
  it.each(['de', 'en'])('name every finding and category (%s)', async (lang) => {
    const { CHECK_KEYS } = await import('../src/pages/pool/editor/checks')
    const q = (bundles[lang] as any).qeditor
    for (const k of CHECK_KEYS) expect(typeof q.check[k], k).toBe('string')
    for (const c of ['verraet', 'handwerk', 'sprache', 'zeitlos', 'anzeige']) expect(typeof q.cat[c], c).toBe('string')
  })
})
