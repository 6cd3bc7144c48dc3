import { describe, it, expect } from 'vitest'
import { readFileSync } from 'node:fs'
import { resolve } from 'node:path'
import MarkdownIt from 'markdown-it'
import { composeCsv, csvField, formulaSafe } from '../src/export/csv'

describe('list CSV', () => {
  it.each([
    ['=SUMME(A1:A9)', "'=SUMME(A1:A9)"],
    ['+49 170 1234', "'+49 170 1234"],
    ['-2+3', "'-2+3"],
    ['@SUM(1)', "'@SUM(1)"],
    ['\tx', "'\tx"],
    ['\r=1', "'\r=1"],
    ['-', "'-"],
    ['-1,2,3', "'-1,2,3"],
    ['-3', '-3'],
    ['+1.5', '+1.5'],
    ['-0,25', '-0,25'],
    ['-1e-3', '-1e-3'],
    ['Anna', 'Anna'],
    [' =1', ' =1'],
    ['', ''],
  ])('%j is written as %j', (field, written) => {
    expect(formulaSafe(field)).toBe(written)
  })

  it('quotes only where needed, after defusing', () => {
    expect(csvField('a;b')).toBe('"a;b"')
    expect(csvField('Sie sagte "ja"')).toBe('"Sie sagte ""ja"""')
    expect(csvField('=1;2')).toBe(`"'=1;2"`)
    expect(csvField('\r\n')).toBe(`"'\r\n"`)
    expect(csvField(-3)).toBe('-3')
    expect(csvField(null)).toBe('')
  })

  it('composes a file with mark, separator and CR LF', () => {
    expect(composeCsv([['Name', 'Punkte'], ['=HACK()', 3], [''], ['Müller; Anna', -0.5]])).toBe(
      '\uFEFFName;Punkte\r\n\'=HACK();3\r\n""\r\n"Müller; Anna";-0.5\r\n',
    )
  })
})

describe('privacy-notice template', () => {
  const template = (lang: string) => readFileSync(resolve(process.cwd(), `../../resources/datenschutz/${lang}.md`), 'utf8')

  it.each(['de', 'en'])('%s renders as headings, one list and paragraphs', (lang) => {
    const tokens = new MarkdownIt().parse(template(lang), {})
    const opened = tokens.filter((t) => t.nesting === 1 && t.level === 0).map((t) => t.tag)
    expect(opened).toEqual(['h1', 'p', 'p', 'h2', 'ul', 'h2', 'p', 'h2', 'p', 'h2', 'p', 'p'])
    expect(tokens.filter((t) => t.type === 'list_item_open')).toHaveLength(4)
    const html = new MarkdownIt().render(template(lang))
    expect(html).toContain('<strong>ZentaVio</strong>')
    expect(html).not.toContain('**')
    expect(html).not.toMatch(/(^|[^\w])_[^_<]+_/)
  })
})
