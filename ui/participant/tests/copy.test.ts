import { describe, expect, it } from 'vitest'
import { copyLink } from '../src/copy'

describe('copying the handover link', () => {
  const link = 'http://10.0.0.5/j/123456#r=A007'
  const cases: Array<[string, () => { clipboard?: any; legacy: boolean | 'throws' }, string, boolean]> = [
    ['clipboard API writes the link', () => ({ clipboard: { writeText: async () => {} }, legacy: false }), 'copied', false],
    ['plain http: no clipboard API, the old copy command works', () => ({ legacy: true }), 'copied', true],
    ['plain http: nothing can copy, the link stays selected', () => ({ legacy: false }), 'selected', true],
    [
      'clipboard refuses, the old command works',
      () => ({
        clipboard: {
          writeText: async () => {
            throw new Error('denied')
          },
        },
        legacy: true,
      }),
      'copied',
      true,
    ],
    ['the old command throws', () => ({ legacy: 'throws' }), 'selected', true],
  ]
  for (const [name, make, outcome, selected] of cases)
    it(name, async () => {
      const env = make()
      let written = ''
      let didSelect = false
      const clipboard = env.clipboard && {
        writeText: async (t: string) => {
          await env.clipboard.writeText(t)
          written = t
        },
      }
      const got = await copyLink(link, {
        clipboard,
        selectAndCopy: () => {
          didSelect = true
          if (env.legacy === 'throws') throw new Error('no execCommand')
          return env.legacy
        },
      })
      expect(got).toBe(outcome)
      expect(didSelect).toBe(selected)
      if (outcome === 'copied' && !selected) expect(written).toBe(link)
    })
})
