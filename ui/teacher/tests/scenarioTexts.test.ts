import { describe, expect, it } from 'vitest'
import { storedAcknowledged } from '../src/pages/pool/editor/checks'
import { scenarioI18n, scenarioTranslations } from '../src/pages/pool/editor/scenarioTexts'

describe('scenario language versions', () => {
  it.each([
    ['a stored version', '{"en":{"title":"Case","body_md":"A case."}}', { en: { title: 'Case', body: 'A case.' }, fr: { title: '', body: '' } }],
    ['no versions', '{}', { en: { title: '', body: '' }, fr: { title: '', body: '' } }],
    ['unreadable text', '{broken', { en: { title: '', body: '' }, fr: { title: '', body: '' } }],
    ['fields of the wrong kind', '{"en":{"title":5,"body_md":null},"fr":[]}', { en: { title: '', body: '' }, fr: { title: '', body: '' } }],
  ])('reads %s', (_, stored, want) => {
    expect(scenarioTranslations(stored, ['en', 'fr'])).toEqual(want)
  })

  it('writes the edited languages and keeps the others as stored', () => {
    const stored = '{"de":{"title":"Fall","body_md":"Ein Fall."},"en":{"title":"Old","body_md":"Old.","note":"x"}}'
    const out = JSON.parse(scenarioI18n(stored, { en: { title: '  Case ', body: 'A case.' }, fr: { title: 'Cas', body: '' } }))
    expect(out).toEqual({
      de: { title: 'Fall', body_md: 'Ein Fall.' },
      en: { title: 'Case', body_md: 'A case.', note: 'x' },
      fr: { title: 'Cas', body_md: '' },
    })
  })

  it('drops a language left blank', () => {
    const out = JSON.parse(scenarioI18n('{"en":{"title":"Case","body_md":"A case."}}', { en: { title: ' ', body: '  ' } }))
    expect(out).toEqual({})
  })

  it('writes over unreadable stored versions', () => {
    expect(JSON.parse(scenarioI18n('not json', { en: { title: 'Case', body: '' } }))).toEqual({ en: { title: 'Case', body_md: '' } })
  })
})

describe('stored acknowledged findings', () => {
  it.each([
    ['["echo","doppelt"]', ['echo', 'doppelt']],
    [['jahr'], ['jahr']],
    ['["echo",3,null]', ['echo']],
    ['{"echo":true}', []],
    ['broken', []],
    [null, []],
  ])('%j reads as %j', (stored, want) => {
    expect(storedAcknowledged(stored)).toEqual(want)
  })
})
