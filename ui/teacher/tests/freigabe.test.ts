import { describe, it, expect } from 'vitest'
import { readFileSync } from 'node:fs'
import { resolve } from 'node:path'
import { filterReleased, neueFunktionen, qaPanelShown, switchFrom, typeOffered } from '../src/freigabe'

describe('release switch', () => {
  it('reads the same document the backend embeds', () => {
    const doc = readFileSync(resolve(process.cwd(), '../../resources/freigabe/freigabe.json'), 'utf8')
    expect(neueFunktionen).toBe(JSON.parse(doc).neueFunktionen === true)
  })

  it.each([
    ['{"neueFunktionen": true}', true],
    ['{"neueFunktionen": false}', false],
    ['{"neueFunktionen": "true"}', false],
    ['{"neueFunktionen": 1}', false],
    ['{}', false],
    ['null', false],
    ['kaputt', false],
  ])('%s counts as %s', (text, on) => expect(switchFrom(text)).toBe(on))

  it.each([
    ['scale', false, false],
    ['Scale', false, true],
    ['wordcloud', false, false],
    ['hotspot', true, true],
    ['mc_single', false, true],
  ])('type %s with the switch %s is offered: %s', (t, on, offered) => expect(typeOffered(t, on)).toBe(offered))
})

describe('question wall panel', () => {
  it.each([
    [null, true, true],
    [null, false, false],
    [{ enabled: true, items: [] }, false, true],
    [{ enabled: false, items: [{ id: 1 }] }, false, true],
    [{ enabled: false, items: [] }, false, false],
  ])('wall %j with the switch %s is shown: %s', (qa, on, shown) => expect(qaPanelShown(qa, on)).toBe(shown))
})

describe('release filter', () => {
  const blockText = 'Vorher\n<!-- neu -->\nNeu A\nNeu B\n  <!-- /neu -->\nNachher\n'

  it.each([
    [true, 'Vorher\nNeu A\nNeu B\nNachher\n'],
    [false, 'Vorher\nNachher\n'],
  ])('blocks with the switch %s', (on, out) => expect(filterReleased(blockText, on)).toBe(out))

  it('accepts CRLF line ends and tabs around the markers', () => {
    const crlf = 'a\r\n\t<!-- neu --> \r\nx\r\n<!-- /neu -->\t\r\nb'
    expect(filterReleased(crlf, true)).toBe('a\r\nx\r\nb')
    expect(filterReleased(crlf, false)).toBe('a\r\nb')
  })

  it.each([
    ['Typen: <!-- neu -->Skala<!-- sonst -->keine<!-- /neu -->.', true, 'Typen: Skala.'],
    ['Typen: <!-- neu -->Skala<!-- sonst -->keine<!-- /neu -->.', false, 'Typen: keine.'],
    ['A<!-- neu --> und B<!-- /neu -->!', true, 'A und B!'],
    ['A<!-- neu --> und B<!-- /neu -->!', false, 'A!'],
    ['<!-- neu -->1<!-- /neu --> <!-- neu -->2<!-- sonst -->3<!-- /neu -->', false, ' 3'],
  ])('inline %j with the switch %s', (text, on, out) => expect(filterReleased(text, on)).toBe(out))

  it('handles blocks before inline passages', () => {
    const text = '<!-- neu -->\nBlock mit <!-- neu -->neu<!-- sonst -->alt<!-- /neu -->\n<!-- /neu -->\nEnde <!-- neu -->x<!-- /neu -->'
    expect(filterReleased(text, true)).toBe('Block mit neu\nEnde x')
    expect(filterReleased(text, false)).toBe('Ende ')
  })

  it('leaves a marker inside a line alone as a block marker', () => {
    expect(filterReleased('text <!-- neu -->\nmehr\n<!-- /neu -->', false)).toBe('text ')
  })
})
