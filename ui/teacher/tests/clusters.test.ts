import { describe, expect, it } from 'vitest'
import { clusterFieldText, clusterFromField, clusterLabel, clusterNames, isIdeaList } from '../src/render/clusters'

describe('answer groups as people read them', () => {
  it.each([
    ['a plain name', 'Unterlage', ['Unterlage'], 'Unterlage', 'Unterlage', false],
    ['an idea answer', '["Unterlage","Schmieren"]', ['Unterlage', 'Schmieren'], 'Unterlage, Schmieren', 'Unterlage, Schmieren', true],
    ['ideas in one group and one in none', '["", "Schmieren", "Schmieren"]', ['Schmieren'], 'Schmieren', ', Schmieren, Schmieren', true],
    ['a name that only starts with a bracket', '[Entwurf', ['[Entwurf'], '[Entwurf', '[Entwurf', false],
    ['nothing', null, [], '', '', false],
  ] as [string, unknown, string[], string, string, boolean][])('%s', (_n, stored, names, label, field, list) => {
    expect(clusterNames(stored)).toEqual(names)
    expect(clusterLabel(stored)).toBe(label)
    expect(clusterFieldText(stored)).toBe(field)
    expect(isIdeaList(stored)).toBe(list)
  })

  it('stores the field of an idea answer as its list again, one name per idea', () => {
    expect(clusterFromField('Unterlage, Schmieren', true)).toBe('["Unterlage","Schmieren"]')
    expect(clusterFromField(', Schmieren', true)).toBe('["","Schmieren"]')
    expect(clusterFromField(' ', true)).toBe('')
    expect(clusterFromField(' Unterlage ', false)).toBe('Unterlage')
  })
})
