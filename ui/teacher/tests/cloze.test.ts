import { describe, it, expect } from 'vitest'
import { parseGap, gapWidth, gapOptions, parseMaskedGap } from '../src/render/cloze'
import { renderMarkdown } from '../src/render/markdown'

describe('gaps', () => {
  it.each([
    ['Paris', { solutions: ['Paris'], wrong: [] }],
    ['Paris|paris ~London~ Rom', { solutions: ['Paris', 'paris'], wrong: ['London', 'Rom'] }],
    ['a\\~b~c', { solutions: ['a~b'], wrong: ['c'] }],
    [' x | y ', { solutions: ['x', 'y'], wrong: [] }],
  ])('%j parses', (inner, gap) => expect(parseGap(inner)).toEqual(gap))

  it.each([
    ['ab', 4],
    ['abc', 4],
    ['Mitochondrium|Zelle', 14],
    ['Donaudampfschifffahrt', 17],
    ['Ääää', 5],
  ])('%j gives a box of %i characters', (inner, width) => expect(gapWidth(parseGap(inner))).toBe(width))

  it('lists all options of a gap sorted regardless of case', () => {
    expect(gapOptions(parseGap('rot~blau~Gelb~Apfel'))).toEqual(['Apfel', 'blau', 'Gelb', 'rot'])
  })
})

describe('rendering cloze bodies', () => {
  const body = 'Die Hauptstadt ist {{Paris|paris~Rom~London}}, der Fluss {{Seine}}.'

  it('solution view: solutions joined by "|" and wrong options struck through', () => {
    const html = renderMarkdown(body, { cloze: 'solution' })
    expect(html).toContain('Paris|paris <s>Rom</s> <s>London</s>')
    expect(html).toContain('>Seine</span>')
  })

  it('blank view: boxes, with the options only where wrong ones exist', () => {
    const html = renderMarkdown(body, { cloze: 'blank' })
    expect(html).not.toContain('Paris|')
    expect(html).toContain('style="min-width:6ch"></span> <span class="zv-luecke-optionen">(London / Paris / Rom)</span>')
    expect(html).toContain('style="min-width:6ch"></span>.')
    expect(html).not.toContain('Seine')
  })

  it('leaves gaps as text outside a cloze view and inside code', () => {
    expect(renderMarkdown('{{Paris}}')).toBe('<p>{{Paris}}</p>\n')
    expect(renderMarkdown('`{{Paris}}`', { cloze: 'blank' })).toContain('<code>{{Paris}}</code>')
  })

  it('shows the masked body of the backend the same way', () => {
    expect(parseMaskedGap('⟦g2:7:c:Rom,K%C3%B6ln,a%2Cb⟧')).toEqual({ index: 2, width: 7, options: ['Rom', 'Köln', 'a,b'] })
    expect(parseMaskedGap('⟦g1:5⟧')).toEqual({ index: 1, width: 5, options: [] })
    expect(parseMaskedGap('⟦gx:5⟧')).toBeNull()
    const html = renderMarkdown('Stadt ⟦g1:7:c:Rom,K%C3%B6ln⟧ und ⟦g2:4⟧', { cloze: 'blank' })
    expect(html).toContain('min-width:7ch"></span> <span class="zv-luecke-optionen">(Köln / Rom)</span>')
    expect(html).toContain('min-width:4ch"></span>')
  })

  it('escapes the texts of gaps', () => {
    expect(renderMarkdown('{{<b>x</b>}}', { cloze: 'solution' })).toContain('&lt;b&gt;x&lt;/b&gt;')
  })
})
