import { describe, expect, it } from 'vitest'
import { columnShares, fittedShares, fittedWidths } from '../src/components/tableColumns'
import {
  applyPreset,
  buildRunList,
  chosenItems,
  joinFallback,
  joinOffers,
  marksOrder,
  parsePrios,
  peerInstructionIds,
  runMode,
  sectionSummary,
  seeded,
  startIndex,
  suspendedOf,
  timeSum,
  wholeNumber,
  type Candidate,
  type Tree,
  type TreeItem,
  type TreeNode,
} from '../src/pages/playlists/run'
import { collapsedOf, nextPriority, planRows, rowKey, slotPosition, toggleCollapsed } from '../src/pages/playlists/plan'

// A small plan: root 1 with a direct item, section "A" (2) with items and a subsection "A1" (3),
// section "B" (4), and a skipped section "S" (5).
let nextItem = 100
const node = (id: number, parent_id: number | null, name: string, sort_order: number, extra: Partial<TreeNode> = {}): TreeNode => ({
  id,
  parent_id,
  kind: parent_id === null ? 'root' : 'section',
  name,
  sort_order,
  ...extra,
})
const item = (playlist_id: number, sort_order: number, extra: Partial<TreeItem> = {}): TreeItem => {
  const id = nextItem++
  return { id, playlist_id, question_id: id + 1000, title: `Q${id}`, qtype: 'open', sort_order, priority: 2, ...extra }
}

function plan(): Tree {
  nextItem = 100
  return {
    nodes: [node(1, null, 'Plan', 0), node(2, 1, 'A', 1), node(3, 2, 'A1', 2), node(4, 1, 'B', 2), node(5, 1, 'S', 3, { skipped: true })],
    items: [
      item(1, 0), // 100 direct
      item(2, 0), // 101 A own
      item(2, 1), // 102 A own
      item(3, 0), // 103 A1
      item(4, 0), // 104 B
      item(4, 1), // 105 B
      item(5, 0), // 106 S (skipped)
    ],
  }
}
const ids = (list: Candidate[]) => list.map((c) => c.item.id)

describe('run list', () => {
  it('walks depth first in slot order, drops a skipped section with its subtree and names the path', () => {
    const tree = plan()
    // A child node before an item on a lower slot: order is by slot, not by kind.
    tree.nodes.push(node(7, 5, 'S-sub', 1))
    tree.items.push(item(7, 0))
    const list = buildRunList(tree, 1, { used: [101] })
    expect(ids(list)).toEqual([100, 101, 102, 103, 104, 105])
    expect(list.map((c) => c.path)).toEqual(['', 'A', 'A', 'A › A1', 'B', 'B'])
    expect(list.map((c) => c.group)).toEqual(['direct', 'n2', 'n2', 'n3', 'n4', 'n4'])
    expect(list.find((c) => c.item.id === 103)!.chain).toEqual([2, 3])
    expect(list.filter((c) => c.used).map((c) => c.item.id)).toEqual([101])
  })

  it('keeps a skipped section the teacher started from', () => {
    expect(ids(buildRunList(plan(), 1, { keep: 5 }))).toContain(106)
  })

  it('orders items and nodes on equal slots items first, then by id', () => {
    const tree: Tree = { nodes: [node(1, null, 'P', 0), node(2, 1, 'X', 0)], items: [] }
    nextItem = 10
    tree.items.push(item(2, 0), item(1, 0), item(1, 0))
    expect(ids(buildRunList(tree, 1))).toEqual([11, 12, 10])
  })

  // A section with 10 direct items and a subsection of 2.
  function pooled(n: number, kind = 'section'): Tree {
    nextItem = 200
    const tree: Tree = { nodes: [node(1, null, 'P', 0), node(2, 1, 'Pool', 0, { pool_n: n, kind }), node(3, 2, 'Sub', 20)], items: [] }
    for (let i = 0; i < 10; i++) tree.items.push(item(2, i))
    tree.items.push(item(3, 0), item(3, 1))
    return tree
  }

  it.each([
    [3, 'section', 3],
    [0, 'section', 10],
    [10, 'section', 10],
    [12, 'section', 10],
    [3, 'complex', 10],
  ])('pool %i in a %s offers %i of 10 direct items; the subsection stays complete', (n, kind, offered) => {
    const list = buildRunList(pooled(n, kind), 1, { random: seeded(7) })
    expect(list.filter((c) => c.item.playlist_id === 2)).toHaveLength(offered)
    expect(list.filter((c) => c.item.playlist_id === 3)).toHaveLength(2)
    // Drawn items keep their order.
    const drawn = list.filter((c) => c.item.playlist_id === 2).map((c) => c.item.sort_order)
    expect(drawn).toEqual([...drawn].sort((a, b) => a - b))
  })

  it('draws anew for each opening', () => {
    const random = seeded(3)
    const draws = new Set(Array.from({ length: 6 }, () => ids(buildRunList(pooled(3), 1, { random })).join(',')))
    expect(draws.size).toBeGreaterThan(1)
  })
})

describe('starting point', () => {
  const list = buildRunList(plan(), 1)
  const root = (extra: Partial<TreeNode>) => ({ ...plan().nodes[0], ...extra })
  it.each([
    ['no pin', {}, null, -1],
    ['pinned item', { next_item_id: 104 }, null, 4],
    ['pinned node: its first candidate', { next_node_id: 2 }, null, 1],
    ['pinned subsection', { next_node_id: 3 }, null, 3],
    ['chosen section wins over the pin', { next_item_id: 104 }, 3, 3],
    ['pinned item not in the list', { next_item_id: 999 }, null, -1],
  ] as const)('%s', (_, pin, section, expected) => {
    expect(startIndex(list, root(pin), section)).toBe(expected)
  })
})

describe('section summary', () => {
  const texts = {
    allOn: 'all',
    noneOn: 'none',
    direct: 'direct',
    own: 'own',
    without: (name: string, list: string) => `${name} without ${list}`,
    partly: (name: string) => `${name} (partly)`,
  }
  // Section A with its own questions, A1, A2 and A3.
  function wide(): Tree {
    nextItem = 300
    return {
      nodes: [
        node(1, null, 'P', 0),
        node(2, 1, 'A', 1),
        node(3, 2, 'A1', 1),
        node(4, 2, 'A2', 2),
        node(6, 4, 'A2x', 1),
        node(5, 2, 'A3', 3),
        node(7, 1, 'B', 2),
      ],
      items: [item(1, 0), item(2, 0), item(3, 0), item(4, 0), item(6, 0), item(5, 0), item(7, 0)],
    }
  }
  const tree = wide()
  const list = buildRunList(tree, 1)
  it.each([
    ['every group', ['direct', 'n2', 'n3', 'n4', 'n6', 'n5', 'n7'], 'all'],
    ['no group', [], 'none'],
    ['two whole sections', ['direct', 'n7'], 'direct · B'],
    ['more than half of A on', ['n2', 'n3', 'n4', 'n6'], 'A without A3'],
    ['a child partly on', ['n2', 'n3', 'n5', 'n4'], 'A without A2 (partly)'],
    ['half or less of A on: the parts named', ['n3', 'n7'], 'A1 · B'],
    ['own questions of A only', ['n2'], 'A (own)'],
  ])('%s', (_, on, expected) => {
    expect(sectionSummary(tree, 1, list, new Set(on), texts)).toBe(expected)
  })
})

describe('ticks, filters and order', () => {
  const tree = plan()
  tree.items[0].archived = true // 100
  tree.items[3].score = 40 // 103
  tree.items[4].score = 50 // 104
  tree.items[5].score = 51 // 105
  const list = buildRunList(tree, 1, { used: [101, 102] })
  const every = new Set(list.map((c) => c.group))

  it.each([
    ['open', {}, [103, 104, 105], 'open', null],
    ['all', {}, [101, 102, 103, 104, 105], 'all', null],
    ['from the pin', { start: 3 }, [103, 104, 105], 'from', null],
    ['from nothing', { start: -1 }, [], 'from', 'pl.runFromNone'],
    ['weak: at most 50 %', { groupsOn: every }, [103, 104], 'weak', null],
    ['weak outside the filter', { groupsOn: new Set(['n4']) }, [104], 'weak', null],
    ['weak with none', { groupsOn: new Set(['direct']) }, [], 'weak', 'pl.noWeak'],
  ] as const)('%s', (name, opts, ticked, preset, notice) => {
    const r = applyPreset(list, name.split(' ')[0].replace(':', '') as any, opts as any)
    expect([...r.ticks].sort()).toEqual(ticked)
    expect(r.preset).toBe(preset)
    expect(r.notice).toBe(notice)
  })

  it('open falls back to all when every item was used, but not when asked for explicitly', () => {
    const all = buildRunList(plan(), 1, { used: [100, 101, 102, 103, 104, 105] })
    expect(applyPreset(all, 'open')).toMatchObject({ preset: 'all', notice: null })
    expect(applyPreset(all, 'open').ticks.size).toBe(6)
    expect(applyPreset(all, 'open', { explicit: true })).toMatchObject({ preset: 'open', notice: 'pl.runNoOpen' })
  })

  it('chooses ticked items that pass both filters, in list order', () => {
    const t = plan()
    t.items[2].priority = 1
    t.items[4].priority = 3
    const l = buildRunList(t, 1)
    const ticks = new Set([105, 104, 102, 101, 100])
    expect(ids(chosenItems(l, ticks, new Set(['direct', 'n2', 'n4']), new Set([1, 2])))).toEqual([100, 101, 102, 105])
    expect(ids(chosenItems(l, ticks, new Set(['n4']), new Set([3])))).toEqual([104])
  })

  it('marks: the ticked ones in order of ticking, then the rest in list order', () => {
    const l = buildRunList(plan(), 1)
    expect(ids(marksOrder(l, [104, 101, 104, 999]))).toEqual([104, 101, 100, 102, 103, 105])
  })

  it('sums the budgets and counts the unbudgeted apart', () => {
    const t = plan()
    t.items[0].time_budget_s = 60
    t.items[1].time_budget_s = 90
    t.items[2].time_budget_s = 0
    expect(timeSum(buildRunList(t, 1))).toEqual({ count: 6, seconds: 150, unbudgeted: 4 })
  })

  it('sends peer instruction only for flagged choice items', () => {
    const t = plan()
    Object.assign(t.items[0], { qtype: 'mc_single', peer_instruction: true })
    Object.assign(t.items[1], { qtype: 'poll', peer_instruction: true })
    Object.assign(t.items[2], { qtype: 'mc_multi', peer_instruction: false })
    Object.assign(t.items[3], { qtype: 'mc_multi', peer_instruction: true })
    expect(peerInstructionIds(buildRunList(t, 1))).toEqual([1100, 1103])
  })

  it.each([
    ['123', [1, 2, 3]],
    ['13', [1, 3]],
    ['', [1, 2, 3]],
    ['9x', [1, 2, 3]],
  ])('priorities %j', (s, expected) => expect([...parsePrios(s)].sort()).toEqual(expected))
})

describe('participation', () => {
  const ok = [
    { active: true, import_ref: 's1' },
    { active: false, import_ref: '' },
  ]
  it.each([
    ['simple, no course', false, false, [], ['anonymous']],
    ['simple, course', false, true, ok, ['anonymous', 'named']],
    ['expert, no course', true, false, ok, ['anonymous', 'pseudonym']],
    ['expert, course with IDs', true, true, ok, ['anonymous', 'pseudonym', 'named', 'verified']],
    ['expert, a blank ID', true, true, [...ok, { active: true, import_ref: '  ' }], ['anonymous', 'pseudonym', 'named']],
    ['expert, nobody active', true, true, [{ active: false, import_ref: 'x' }], ['anonymous', 'pseudonym', 'named']],
  ])('%s', (_, expert, course, people, expected) => {
    expect(joinOffers(expert, course, people as any)).toEqual(expected)
  })

  it.each([
    ['verified', ['anonymous', 'named'], 'named'],
    ['verified', ['anonymous', 'pseudonym'], 'anonymous'],
    ['pseudonym', ['anonymous', 'named'], 'anonymous'],
    ['named', ['anonymous'], 'anonymous'],
    ['named', ['anonymous', 'named'], 'named'],
    [null, ['anonymous'], 'anonymous'],
  ] as const)('stored %s among %j becomes %s', (stored, offered, expected) => {
    expect(joinFallback(stored, [...offered])).toBe(expected)
  })
})

describe('run mode', () => {
  it.each([
    [0, 0, null, 'start', 0],
    [5, 0, null, 'start', 5],
    [5, 2, null, 'continue', 3],
    [5, 5, null, 'repeat', 0],
    [5, 5, { id: 9 }, 'resume', 0],
  ])('%i items, %i used, suspended %j', (total, used, susp, mode, open) => {
    expect(runMode(total, used, susp)).toEqual({ mode, open })
  })

  it('resumes the newest suspended session of the playlist', () => {
    const list = [
      { id: 1, playlist_root_id: 7, suspended_at: '2026-01-02 10:00' },
      { id: 2, playlist_root_id: 7, suspended_at: '2026-01-03 09:00' },
      { id: 3, playlist_root_id: 8, suspended_at: '2026-02-01 09:00' },
    ]
    expect(suspendedOf(list, 7)?.id).toBe(2)
    expect(suspendedOf(list, 9)).toBeNull()
  })
})

describe('whole numbers of the fields', () => {
  it.each([
    ['', 0],
    ['3', 3],
    [' 12 ', 12],
    ['-1', null],
    ['abc', null],
    ['2.5', null],
    ['1000000000', null],
  ])('%j', (text, expected) => expect(wholeNumber(text)).toBe(expected))
})

describe('plan rows', () => {
  it('lists nodes and items depth first and leaves out what lies below a collapsed node', () => {
    const tree = plan()
    const keys = (collapsed: number[]) => planRows(tree, 1, new Set(collapsed)).map((r) => `${rowKey(r)}@${r.depth}`)
    expect(keys([])).toEqual(['i100@0', 'n2@0', 'i101@1', 'i102@1', 'n3@1', 'i103@2', 'n4@0', 'i104@1', 'i105@1', 'n5@0', 'i106@1'])
    expect(keys([2])).toEqual(['i100@0', 'n2@0', 'n4@0', 'i104@1', 'i105@1', 'n5@0', 'i106@1'])
    const a = planRows(tree, 1, new Set()).find((r) => rowKey(r) === 'n2')!
    expect(a.kind === 'node' && [a.count, a.childCount]).toEqual([3, 2])
  })

  it('remembers collapsed nodes per playlist and keeps the others', () => {
    let stored: unknown = { '9': [4] }
    stored = toggleCollapsed(stored, 1, 2)
    stored = toggleCollapsed(stored, 1, 3)
    expect([...collapsedOf(stored, 1)]).toEqual([2, 3])
    stored = toggleCollapsed(stored, 1, 2)
    expect([...collapsedOf(stored, 1)]).toEqual([3])
    expect([...collapsedOf(stored, 9)]).toEqual([4])
    expect([...collapsedOf('garbage', 1)]).toEqual([])
  })

  it.each([
    ['node', 4, { parent: 1, at: 2, count: 4 }],
    ['item', 102, { parent: 2, at: 1, count: 3 }],
    ['node', 1, null],
  ] as const)('position of %s %i', (kind, id, expected) => {
    expect(slotPosition(plan(), kind, id)).toEqual(expected)
  })

  it.each([
    [2, 1],
    [1, 3],
    [3, 2],
    [undefined, 1],
  ])('a click on priority %s gives %i', (p, expected) => expect(nextPriority(p)).toBe(expected))
})

describe("the playlist list's column widths", () => {
  it.each([
    // visible columns, stored widths, shares in percent
    [['name', 'semester', 'course', 'items'], { name: 180, semester: 80, course: 110, items: 60 }, [41.86, 18.6, 25.58, 13.95]],
    [['name'], { name: 500 }, [100]],
    [['name', 'items'], { name: 0, items: 60 }, [1.64, 98.36]],
  ])('%j with %j take %j', (cols, widths, want) => {
    const shares = columnShares(cols, (c) => (widths as Record<string, number>)[c])
    expect(cols.map((c) => Math.round(shares[c] * 100) / 100)).toEqual(want)
    expect(Object.values(shares).reduce((a, b) => a + b, 0)).toBeCloseTo(100)
  })

  // The default columns in a panel of 330 px: "Semester" needs 70 px and "Questions" 76 px.
  const widths: Record<string, number> = { name: 180, semester: 80, course: 110, items: 60 }
  const heads: Record<string, number> = { name: 50, semester: 70, course: 60, items: 76 }
  it.each([
    // panel width, columns in px
    [330, { name: 99.58, semester: 70, course: 84.42, items: 76 }],
    [860, { name: 360, semester: 160, course: 220, items: 120 }],
    [200, { name: 50, semester: 70, course: 60, items: 76 }],
  ])('in %i px every header keeps its width and the name takes the rest', (total, want) => {
    const shares = fittedShares(
      Object.keys(widths),
      (c) => widths[c],
      (c) => heads[c],
      total,
    )
    const sum = Object.values(want).reduce((a, b) => a + b, 0)
    for (const [c, px] of Object.entries(want)) expect(shares[c]).toBeCloseTo((px / sum) * 100, 1)
    // In px the columns fill the panel, and overflow it only where the headers need more.
    const px = fittedWidths(
      Object.keys(widths),
      (c) => widths[c],
      (c) => heads[c],
      total,
    )!
    for (const [c, w] of Object.entries(want)) expect(px[c]).toBeCloseTo(w, 1)
    expect(Object.values(px).reduce((a, b) => a + b, 0)).toBeCloseTo(Math.max(total, 256), 1)
  })

  it('without a known width there are no widths in px and the shares are the plain ones', () => {
    expect(
      fittedWidths(
        Object.keys(widths),
        (c) => widths[c],
        (c) => heads[c],
        0,
      ),
    ).toBeNull()
    expect(
      fittedShares(
        Object.keys(widths),
        (c) => widths[c],
        (c) => heads[c],
        0,
      ),
    ).toEqual(columnShares(Object.keys(widths), (c) => widths[c]))
  })
})
