import { describe, expect, it } from 'vitest'
import { nextEntry, byLastChange } from '../src/pages/start/nextEntry'
import { adapterLabel, adapterMissing, automaticAdapter, hotspotFill, passwordFor, relayAddress, selfTestRestart } from '../src/pages/connection/conn'
import { rememberNetwork } from '../src/composables/useConnectionMode'
import { spontaneousJoinMode } from '../src/composables/useSpontan'
import type { Tree, TreeItem, TreeNode } from '../src/pages/playlists/run'

const node = (id: number, parent: number | null, sort: number, extra: Partial<TreeNode> = {}): TreeNode => ({
  id,
  parent_id: parent,
  kind: parent === null ? 'root' : 'section',
  name: `n${id}`,
  sort_order: sort,
  ...extra,
})
const item = (id: number, playlist: number, sort: number, extra: Partial<TreeItem> = {}): TreeItem => ({
  id,
  playlist_id: playlist,
  question_id: id * 10,
  title: `q${id}`,
  qtype: 'mc_single',
  sort_order: sort,
  ...extra,
})

// Root 1 holds sections 2 (sort 0) and 3 (sort 1); 2 holds section 4; items: 10 in 2, 11 in 4, 12 in 3.
function tree(extra: { root?: Partial<TreeNode>; nodes?: Record<number, Partial<TreeNode>>; items?: Record<number, Partial<TreeItem>> } = {}): Tree {
  const nodes = [node(1, null, 0, extra.root), node(2, 1, 0, extra.nodes?.[2]), node(3, 1, 1, extra.nodes?.[3]), node(4, 2, 1, extra.nodes?.[4])]
  const items = [item(10, 2, 0, extra.items?.[10]), item(11, 4, 0, extra.items?.[11]), item(12, 3, 0, extra.items?.[12])]
  return { nodes, items }
}
const shown = (n: ReturnType<typeof nextEntry>) => (n === null ? null : n.kind === 'item' ? `item ${n.item.id}` : `node ${n.node.id}`)

describe('next entry of a playlist', () => {
  it.each([
    ['nothing used: the first node in tree order with an open item', tree(), [], 'node 2'],
    ['the pinned item comes first', tree({ root: { next_item_id: 12, next_node_id: 4 } }), [], 'item 12'],
    ['a pinned item that no longer exists gives way to the pinned node', tree({ root: { next_item_id: 99, next_node_id: 4 } }), [], 'node 4'],
    ['a pinned node that no longer exists gives way to the tree order', tree({ root: { next_node_id: 99 } }), [], 'node 2'],
    ['used items are passed over, depth first', tree(), [10], 'node 4'],
    ['a skipped node is passed over with its subtree', tree({ nodes: { 2: { skipped: true } } }), [], 'node 3'],
    ['archived items count as played', tree({ items: { 10: { archived: true }, 11: { archived: true } } }), [], 'node 3'],
    ['everything played', tree(), [10, 11, 12], null],
  ])('%s', (_name, t, used, want) => {
    expect(shown(nextEntry(t, 1, used))).toBe(want)
  })

  it('items lying directly in the root make the root the next entry', () => {
    const t = tree()
    t.items.push(item(13, 1, 5))
    expect(shown(nextEntry(t, 1, [10]))).toBe('node 1')
  })

  it('an unknown root has no next entry', () => {
    expect(nextEntry(tree(), 77, [])).toBeNull()
  })

  it('playlists are listed by their last change, newest first', () => {
    const list = [
      { id: 1, updated_at: '2026-01-02 10:00:00' },
      { id: 2, updated_at: null, created_at: '2026-03-01 09:00:00' },
      { id: 3, updated_at: '2026-01-02 10:00:00' },
    ]
    expect(byLastChange(list).map((r) => r.id)).toEqual([2, 3, 1])
  })
})

describe('connection assistant rules', () => {
  it.each([
    ['  https://relay.example.org/  ', 'https://relay.example.org'],
    ['https://relay.example.org///', 'https://relay.example.org'],
    ['https://relay.example.org/pfad', 'https://relay.example.org/pfad'],
    ['', ''],
  ])('relay address %j is checked as %j', (raw, want) => {
    expect(relayAddress(raw)).toBe(want)
  })

  it('an adapter reads "name — address (kind)" and the automatic one is the marked one', () => {
    const list = [
      { name: 'eth0', ip: '192.0.2.2', kind: 'cable' },
      { name: 'wlan0', ip: '192.168.1.5', kind: 'wlan', auto: true },
    ]
    expect(adapterLabel(list[0], 'Kabel')).toBe('eth0 — 192.0.2.2 (Kabel)')
    expect(automaticAdapter(list)?.name).toBe('wlan0')
    expect(automaticAdapter([list[0]])?.name).toBe('eth0')
    expect(automaticAdapter([])).toBeNull()
  })

  it.each([
    ['', false],
    ['eth0', false],
    ['usb0', true],
  ])('stored adapter %j missing: %s', (stored, want) => {
    expect(adapterMissing(stored, [{ name: 'eth0', ip: '192.0.2.2', kind: 'cable' }])).toBe(want)
  })

  it("a chosen network takes the remembered password, else the own hotspot's", () => {
    const history = { Schule: 'geheim', Offen: '' }
    const hotspot = { ssid: 'Laptop-AP', password: 'ap-pass' }
    expect(passwordFor('Schule', history, hotspot)).toBe('geheim')
    expect(passwordFor('Offen', history, hotspot)).toBe('')
    expect(passwordFor('Laptop-AP', history, hotspot)).toBe('ap-pass')
    expect(passwordFor('Fremd', history, hotspot)).toBe('')
  })

  it('the own hotspot fills only an empty hotspot card, and only while it is on', () => {
    const own = { active: true, ssid: 'Laptop-AP', password: 'ap-pass' }
    expect(hotspotFill(null, own)).toEqual({ ssid: 'Laptop-AP', pass: 'ap-pass' })
    expect(hotspotFill({ ssid: '', pass: '' }, own)).toEqual({ ssid: 'Laptop-AP', pass: 'ap-pass' })
    expect(hotspotFill({ ssid: 'Eigenes', pass: 'x' }, own)).toBeNull()
    expect(hotspotFill(null, { ...own, active: false })).toBeNull()
    expect(hotspotFill(null, { active: true, ssid: '' })).toBeNull()
  })

  it('remembered networks: a reused one moves to the end, a 31st drops the oldest', () => {
    let h: Record<string, string> = {}
    for (let i = 1; i <= 30; i++) h = rememberNetwork(h, `n${i}`, `p${i}`)
    h = rememberNetwork(h, 'n1', 'neu')
    expect(Object.keys(h)[29]).toBe('n1')
    expect(h.n1).toBe('neu')
    expect(Object.keys(h)).toHaveLength(30)
    h = rememberNetwork(h, 'n31', 'p31')
    expect(Object.keys(h)).toHaveLength(30)
    expect(h).not.toHaveProperty('n2')
    expect(Object.keys(h)[29]).toBe('n31')
  })

  it.each([
    [{ mode: 'wifi', adapter: '' }, { mode: 'hotspot', adapter: '' }, false],
    [{ mode: 'wifi', adapter: '' }, { mode: 'relay', adapter: '' }, true],
    [{ mode: 'relay', adapter: '' }, { mode: 'router', adapter: '' }, true],
    [{ mode: 'wifi', adapter: '' }, { mode: 'wifi', adapter: 'eth0' }, true],
  ] as const)('self-test restart from %j to %j: %s', (a, b, want) => {
    expect(selfTestRestart(a, b)).toBe(want)
  })
})

describe('spontaneous session', () => {
  it.each([
    ['anonymous', 'anonymous'],
    ['named', 'named'],
    ['verified', 'named'],
    [undefined, 'anonymous'],
    ['garbage', 'anonymous'],
  ])('the stored participation %j starts as %j', (stored, want) => {
    expect(spontaneousJoinMode(stored)).toBe(want)
  })
})

describe('data folder situations', async () => {
  const { angebote, braucht_entscheidung } = await import('../src/pages/layout/datenordner')
  const status = (lage: string) => ({ lage, ordner: '/x', quelle: 'eigen', arbeit: '/a' }) as any
  it.each([
    ['aus', [], false],
    ['verbunden', [], false],
    ['leer', ['einrichten'], true],
    ['unvollstaendig', ['einrichten'], true],
    ['gesperrt', ['uebernehmen', 'neustart'], true],
    ['konflikt', ['zusammenfuehren', 'neustart'], true],
    ['zwei_staende', ['zusammenfuehren', 'diesen_stand', 'ordner_stand'], true],
    ['unerreichbar', ['neustart'], true],
  ])('%s offers %j', (lage, want, decide) => {
    expect(angebote(status(lage))).toEqual(want)
    expect(braucht_entscheidung(status(lage))).toBe(decide)
  })
  it('no status offers nothing', () => {
    expect(angebote(null)).toEqual([])
    expect(braucht_entscheidung(undefined)).toBe(false)
  })
  it.each([
    // situation, error of the last save, what is shown
    ['konflikt', 'Konflikt', null],
    ['verbunden', 'Konflikt', 'in the interface language'],
    ['konflikt', 'disk I/O error', 'disk I/O error'],
    ['verbunden', '  ', null],
    ['verbunden', null, null],
  ])('%s with the save error %j shows %j', async (lage, fehler, want) => {
    const { fehler_text } = await import('../src/pages/layout/datenordner')
    expect(fehler_text({ ...status(lage), fehler }, () => 'in the interface language')).toBe(want)
  })
})

describe('first question', async () => {
  const { resultBars, minutesSeconds, answersOf } = await import('../src/pages/layout/ersteFrage')
  it('bars follow the chart order with count and whole-percent share', () => {
    const chart = { kind: 'choices', choices: ['c1', 'c2', 'c3'], counts: [2, 1, 0], respondents: 3 }
    expect(resultBars(chart, ['A', 'B', 'C'])).toEqual([
      { label: 'A', count: 2, share: 67 },
      { label: 'B', count: 1, share: 33 },
      { label: 'C', count: 0, share: 0 },
    ])
  })
  it.each([
    ['no chart', null],
    ['no counts', { kind: 'choices' }],
    ['zero respondents', { kind: 'choices', counts: [0, 0, 0], respondents: 0 }],
    ['garbage counts', { kind: 'choices', counts: ['x', -4, null] }],
  ])('%s gives empty bars, never NaN', (_n, chart) => {
    expect(resultBars(chart, ['A', 'B', 'C']).map((b) => [b.count, b.share])).toEqual([
      [0, 0],
      [0, 0],
      [0, 0],
    ])
  })
  it.each([
    [0, '0:00'],
    [59_999, '0:59'],
    [61_000, '1:01'],
    [-5, '0:00'],
    [3_600_000, '60:00'],
  ])('%i ms read %s', (ms, want) => {
    expect(minutesSeconds(ms)).toBe(want)
  })
  it('answers are read from the question entry of the snapshot', () => {
    const snap = {
      playlist: [
        { sq_id: 1, answers: 0 },
        { sq_id: 2, answers: 3 },
      ],
    }
    expect(answersOf(snap, 2)).toBe(3)
    expect(answersOf(snap, 9)).toBe(0)
    expect(answersOf(snap, null)).toBe(0)
  })
})

describe('first-session assistant', async () => {
  const { ownTopics, accessPath, inTopicOrder, nameList, swapsFor, moved } = await import('../src/pages/layout/assistent')
  it('own topics leave out samples, archived ones and everything below an archived topic', () => {
    const tree = [
      { id: 1, parent_id: null, name: 'Mechanik' },
      { id: 2, parent_id: 1, name: 'Kinematik' },
      { id: 3, parent_id: null, name: 'Alt', archived: true },
      { id: 4, parent_id: 3, name: 'Unter Alt' },
      { id: 5, parent_id: null, name: 'Beispiel', is_sample: true },
    ]
    expect(ownTopics(tree).map((t) => t.id)).toEqual([1, 2])
  })
  // The search answers the last changed first; the list shows the topic's order whatever came back.
  it.each([
    ['the newest first', [3, 2, 1]],
    ['changed in the middle', [2, 3, 1]],
    ['already in order', [1, 2, 3]],
  ])("questions answered %s are listed in the topic's order, subtopics after the topic", (_label, answered) => {
    const tree = [
      { id: 10, parent_id: null, name: 'Optik', sort_order: 0 },
      { id: 12, parent_id: 10, name: 'Linsen', sort_order: 1 },
      { id: 11, parent_id: 10, name: 'Spiegel', sort_order: 0 },
      { id: 13, parent_id: 11, name: 'Hohlspiegel', sort_order: 0 },
      { id: 20, parent_id: null, name: 'Mechanik', sort_order: 1 },
    ]
    const own = [
      { id: 1, topic_id: 10, sort_order: 0 },
      { id: 2, topic_id: 10, sort_order: 1 },
      { id: 3, topic_id: 10, sort_order: 2 },
    ]
    const below = [
      { id: 7, topic_id: 12, sort_order: 0 },
      { id: 5, topic_id: 13, sort_order: 0 },
      { id: 6, topic_id: 11, sort_order: 1 },
      { id: 4, topic_id: 11, sort_order: 0 },
    ]
    const list = [...below, ...answered.map((id) => own.find((q) => q.id === id)!)]
    expect(inTopicOrder(list, tree, 10).map((q) => q.id)).toEqual([1, 2, 3, 4, 6, 5, 7])
  })
  it('questions of one place keep the order they were made in', () => {
    const list = [
      { id: 9, topic_id: 1, sort_order: 0 },
      { id: 8, topic_id: 1, sort_order: 0 },
    ]
    expect(inTopicOrder(list, [{ id: 1, parent_id: null, name: 'A' }], 1).map((q) => q.id)).toEqual([8, 9])
  })
  it.each([
    ['hotspot', true, 'hotspot'],
    ['wifi', true, 'wifi'],
    [null, true, 'relay'],
    [null, false, 'wifi'],
  ] as const)('stored path %j with the relay answering %s gives %j', (stored, ok, want) => {
    expect(accessPath(stored, ok)).toBe(want)
  })
  it('a pasted name list: one per line, trimmed, no blanks or repeats', () => {
    expect(nameList(' Anna Test \r\n\nBen Test\nAnna Test\n  ')).toEqual(['Anna Test', 'Ben Test'])
  })
  it.each([
    [
      [1, 2, 3],
      [1, 2, 3],
    ],
    [
      [1, 2, 3],
      [3, 1, 2],
    ],
    [
      [4, 7, 9, 2],
      [2, 9, 7, 4],
    ],
  ])('swaps turn %j into %j', (current, wanted) => {
    const order = [...current]
    for (const [a, b] of swapsFor(current, wanted)) {
      const i = order.indexOf(a)
      const j = order.indexOf(b)
      ;[order[i], order[j]] = [order[j], order[i]]
    }
    expect(order).toEqual(wanted)
  })
  it('moving stays inside the list', () => {
    expect(moved([1, 2, 3], 0, -1)).toEqual([1, 2, 3])
    expect(moved([1, 2, 3], 2, 1)).toEqual([1, 2, 3])
    expect(moved([1, 2, 3], 1, -1)).toEqual([2, 1, 3])
  })
})
