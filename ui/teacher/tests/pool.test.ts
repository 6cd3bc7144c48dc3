import { describe, expect, it, vi, afterEach } from 'vitest'
import { readdirSync, readFileSync, statSync } from 'node:fs'
import { join } from 'node:path'
import { bundles, type Messages } from '../src/i18n'
import { createChecker, findingsOf, findingsText } from '../src/pages/pool/kiCheck'
import { buildTree, subtreeIds, childrenOf, withoutBranches, type Topic } from '../src/pages/pool/tree'
import { QTYPES, inTypeOrder, nameIn } from '../src/pages/pool/types'
import { formatForFile } from '../src/pages/pool/importFormat'

function files(dir: string): string[] {
  return readdirSync(dir).flatMap((n) => {
    const p = join(dir, n)
    return statSync(p).isDirectory() ? files(p) : /\.(vue|ts)$/.test(n) && !n.endsWith('.messages.ts') ? [p] : []
  })
}

function has(tree: Messages, key: string): boolean {
  let cur: Messages | string | undefined = tree
  for (const part of key.split('.')) {
    if (!cur || typeof cur !== 'object') return false
    cur = cur[part]
  }
  return typeof cur === 'string'
}

describe('message keys', () => {
  // Every literal key the interface asks for exists in German and in English.
  const src = join(__dirname, '../src')
  const used = new Set<string>()
  for (const f of files(src)) for (const m of readFileSync(f, 'utf8').matchAll(/\bt\(\s*'([A-Za-z][\w.]*)'/g)) used.add(m[1])

  it.each(['de', 'en'])('every literal t() key of src/ is in the %s bundle', (code) => {
    const missing = [...used].filter((k) => k.includes('.') && !has(bundles[code], k))
    expect(missing).toEqual([])
  })

  it.each(['de', 'en'])('each of the 19 types has a name and a badge in %s', (code) => {
    const missing = QTYPES.flatMap((q) => [`pool.type.${q}`, `pool.badge.${q}`]).filter((k) => !has(bundles[code], k))
    expect(missing).toEqual([])
  })
})

describe('checking a pasted AI answer', () => {
  afterEach(() => vi.useRealTimers())

  it('checks once, 400 ms after the last of two quick pastes', async () => {
    vi.useFakeTimers()
    const check = vi.fn(async (text: string) => ({ error: null, questions: [{ title: text, error: null }] }))
    const shown: string[] = []
    const c = createChecker(
      check,
      (_r, text) => shown.push(text),
      () => {},
    )
    c.changed('{"a":1}')
    await vi.advanceTimersByTimeAsync(200)
    c.changed('{"a":2}')
    await vi.advanceTimersByTimeAsync(399)
    expect(check).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    expect(check.mock.calls).toEqual([['{"a":2}']])
    expect(shown).toEqual(['{"a":2}'])
  })

  it('shows only the newest text when an older answer arrives late', async () => {
    vi.useFakeTimers()
    const answers: Record<string, (v: unknown) => void> = {}
    const check = (text: string) => new Promise((resolve) => (answers[text] = resolve))
    const shown: string[] = []
    const c = createChecker(
      check,
      (r, text) => shown.push(`${text}:${r?.findings.length}`),
      () => {},
    )
    c.changed('old')
    await vi.advanceTimersByTimeAsync(400)
    c.changed('new')
    await vi.advanceTimersByTimeAsync(400)
    answers.new({ questions: [] })
    await Promise.resolve()
    answers.old({ questions: [{ title: 'x', error: 'bad' }] })
    await vi.advanceTimersByTimeAsync(0)
    expect(shown).toEqual(['new:0'])
  })

  it('reads findings per question and copies them as "title: error"', () => {
    const r = findingsOf({
      error: null,
      questions: [
        { title: 'Q1', error: null },
        { title: 'Q2', error: 'no choices' },
        { title: 'Q3', error: 'no title' },
      ],
    })
    expect(r).toEqual({
      error: null,
      questions: 3,
      findings: [
        { title: 'Q2', error: 'no choices' },
        { title: 'Q3', error: 'no title' },
      ],
    })
    expect(findingsText(r.findings)).toBe('Q2: no choices\nQ3: no title')
    expect(findingsOf({ error: 'Kein JSON', questions: [] }).error).toBe('Kein JSON')
  })
})

describe("rows in the editor's type order", () => {
  it.each([
    // the statistics' type mix arrives ordered by tag
    [
      ['ideas', 'info', 'matching', 'mc_multi', 'mc_single', 'numeric'],
      ['mc_single', 'mc_multi', 'numeric', 'matching', 'ideas', 'info'],
    ],
    [
      ['zz_new', 'open', 'aa_new', 'mc_single'],
      ['mc_single', 'open', 'aa_new', 'zz_new'],
    ],
    [[], []],
  ])('%j comes out as %j', (tags, want) => {
    const rows = tags.map((qtype, i) => ({ qtype, n: i }))
    expect(inTypeOrder(rows, (r) => r.qtype).map((r) => r.qtype)).toEqual(want)
    expect(rows.map((r) => r.qtype)).toEqual(tags)
  })
})

describe('topic tree', () => {
  const topic = (id: number, parent_id: number | null, sort_order: number): Topic => ({
    id,
    parent_id,
    sort_order,
    name: `T${id}`,
    question_count: 0,
    archived: false,
    is_sample: false,
    i18n_json: '{}',
    note: '',
  })
  const list = [topic(1, null, 1), topic(2, null, 0), topic(3, 1, 1), topic(4, 1, 0), topic(5, 4, 0), topic(6, 99, 0)]

  it('nests by parent in sort order; a topic whose parent is missing stands at the top', () => {
    const tree = buildTree(list, (x) => x.name)
    expect(tree.map((n) => n.id)).toEqual([2, 6, 1])
    expect(tree[2].children.map((n) => n.id)).toEqual([4, 3])
    expect(tree[2].children[0].children.map((n) => n.id)).toEqual([5])
  })

  it('survives a cycle in the parent links', () => {
    const cyclic = [topic(1, 2, 0), topic(2, 1, 0), topic(3, null, 0)]
    expect(buildTree(cyclic, (x) => x.name).map((n) => n.id)).toEqual([3])
    expect(subtreeIds(cyclic, 1).sort()).toEqual([1, 2])
  })

  it('names the subtree that a move must not land in, and the siblings', () => {
    expect(subtreeIds(list, 1).sort()).toEqual([1, 3, 4, 5])
    expect(childrenOf(list, null).map((x) => x.id)).toEqual([2, 1])
    expect(childrenOf(list, 1).map((x) => x.id)).toEqual([4, 3])
  })

  it('drops a hidden topic with its sub-topics, which do not move to the top; a topic beside it stays', () => {
    const sample = [topic(1, null, 0), topic(2, 1, 0), topic(3, 2, 0), topic(4, null, 1), topic(5, 4, 0)].map((x) => ({
      ...x,
      is_sample: x.id === 1,
    }))
    const kept = withoutBranches(sample, (x) => x.is_sample)
    expect(kept.map((x) => x.id)).toEqual([4, 5])
    expect(buildTree(kept, (x) => x.name).map((n) => n.id)).toEqual([4])
    expect(withoutBranches(sample, () => false)).toEqual(sample)
  })

  it.each([
    ['{"en":{"name":"Optics"}}', 'en', 'Optics'],
    ['{"en":{"name":"  "}}', 'en', 'Optik'],
    ['not json', 'en', 'Optik'],
    ['{"en":{"name":"Optics"}}', 'fr', 'Optik'],
  ])('the name with translations %s shown in %s is %s', (i18n, lang, expected) => {
    expect(nameIn('Optik', i18n, lang)).toBe(expected)
  })

  // Lists send the titles of a question as one object of language to title.
  it.each([
    ['{"en":"Optics"}', 'en', 'Optics'],
    ['{"en":" "}', 'en', 'Optik'],
    ['{"en":"Optics"}', 'de', 'Optik'],
    ['{"en":null}', 'en', 'Optik'],
  ])('the title from the titles object %s shown in %s is %s', (titles, lang, expected) => {
    expect(nameIn('Optik', titles, lang, 'title')).toBe(expected)
    expect(nameIn('Optik', titles, lang, '')).toBe(expected)
  })
})

describe('the import format of a file', () => {
  // A GIFT file that mentions <quiz> would be taken for XML by the detection.
  it.each([
    ['C:\\Kurs\\fragen.gift', 'auto', 'gift'],
    ['/home/t/Quiz.XML', 'auto', 'xml'],
    ['liste.tsv', 'auto', 'csv'],
    ['mappe.xlsx', 'gift', 'csv'],
    ['bank.ods', 'auto', 'csv'],
    ['notizen.txt', 'aiken', 'aiken'],
    ['notizen.txt', 'auto', 'auto'],
    ['fragen.gift.txt', 'auto', 'auto'],
    // The dialog's own filter offers .aiken: an Aiken file that mentions <quiz> is no XML either.
    ['D:\\Kurs\\fragen.aiken', 'auto', 'aiken'],
    ['Fragen.AIKEN', 'gift', 'aiken'],
  ])('%s with %s chosen reads as %s', (path, chosen, expected) => {
    expect(formatForFile(path, chosen)).toBe(expected)
  })
  // A format the last file's name picked (an .xml before) is no choice of the teacher's: a .txt after it reads as auto.
  it.each([
    ['notizen.txt', 'xml', 'auto'],
    ['fragen.text', 'gift', 'auto'],
    ['mappe.xlsx', 'xml', 'csv'],
  ])('%s after a file that picked %s reads as %s', (path, picked, expected) => {
    expect(formatForFile(path, picked, false)).toBe(expected)
  })
})
