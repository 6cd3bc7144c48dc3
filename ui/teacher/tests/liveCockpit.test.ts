import { describe, it, expect, vi } from 'vitest'
import { mainAction, nextEntry, revealTarget, debounce, type Mode } from '../src/pages/live/mainAction'
import { sessionEntries, canAskAgain, type SessionItem } from '../src/pages/live/entries'
import { plannedSeconds, secondRoundSeconds, formatElapsed, capacity, lessonClock, remainingSeconds, refusals } from '../src/pages/live/clock'
import { validMarks, toggleMark, marksFromItems, marksDone, loadMarks, saveMarks, forgetSession, marksKey } from '../src/pages/live/bookmarks'
import { addLater, findSection, itemsToAppend } from '../src/pages/live/addLater'
import { planTreeRows, planRowKey } from '../src/pages/live/planTree'
import { shortcutAllowed } from '../src/pages/live/keys'
import { answerFiles, answerText, countedAsGroups } from '../src/pages/live/answers'
import { renderMarkdown } from '../src/render/markdown'
import type { Tree } from '../src/pages/playlists/run'

let nextSq = 1
function item(over: Partial<SessionItem> = {}): SessionItem {
  const sq = over.sq_id ?? nextSq++
  return {
    sq_id: sq,
    question_id: sq * 10,
    title: `Q${sq}`,
    qtype: 'mc_single',
    round: 1,
    complex_id: null,
    playlist_item_id: sq * 100,
    status: 'queued',
    answers: 0,
    has_solution: false,
    ...over,
  }
}
const snap = (playlist: SessionItem[], more: Record<string, any> = {}) => ({ phase: 'active', playlist, stations: [], active_unit: null, ...more })
const mode = (over: Partial<Mode> = {}): Mode => ({
  from: 'order',
  marks: [],
  randomNext: null,
  prios: new Set([1, 2, 3]),
  priorityOf: () => 2,
  survey: false,
  ...over,
})

describe('main action, first match wins', () => {
  const A = item({ sq_id: 1 })
  const B = item({ sq_id: 2 })
  const pi1 = item({ sq_id: 11, question_id: 77, round: 1 })
  const pi2 = item({ sq_id: 12, question_id: 77, round: 2 })
  const u1 = item({ sq_id: 21, complex_id: 5 })
  const u2 = item({ sq_id: 22, complex_id: 5 })
  const cases: [
    string,
    any,
    string | null,
    Mode,
    { kind: string; label: string; target?: string | null; hint?: string | null; disabled?: boolean; byKey?: boolean },
  ][] = [
    ['no session', { phase: 'ended', playlist: [A] }, 'q1', mode(), { kind: 'none', label: 'live.openQuestion', disabled: true, hint: 'live.notInSession' }],
    ['a ghost is selected', snap([A]), 'g700', mode(), { kind: 'none', label: 'live.openQuestion', disabled: true, hint: 'live.notInSession' }],
    [
      'stations are open',
      snap([{ ...A, status: 'open' }], { stations: [{ complex_id: 5 }] }),
      'q1',
      mode(),
      { kind: 'closeStations', label: 'live.stationsClose' },
    ],
    [
      'a block is open',
      snap([A, { ...u1, status: 'open' }, { ...u2, status: 'open' }], { active_unit: { complex_id: 5 } }),
      'q1',
      mode(),
      { kind: 'closeUnit', label: 'live.closeUnit', target: 'c5' },
    ],
    ['an open question', snap([{ ...A, status: 'open' }, B]), 'q2', mode(), { kind: 'closeQuestion', label: 'live.closeQuestion', target: 'q1' }],
    ['an open first round', snap([{ ...pi1, status: 'open' }, pi2]), 'q11', mode(), { kind: 'closeQuestion', label: 'live.closeRound1', target: 'q11' }],
    ['bookmarks, unfinished selection', snap([A, B]), 'q1', mode({ from: 'marks', marks: ['q2'] }), { kind: 'open', label: 'live.openNext', target: 'q2' }],
    [
      'bookmarks used up',
      snap([A, { ...B, status: 'revealed' }]),
      'q1',
      mode({ from: 'marks', marks: ['q2'] }),
      { kind: 'open', label: 'live.openNext', target: null, disabled: true, hint: 'live.merkEmpty' },
    ],
    [
      'random round waits',
      snap([A, B]),
      'q1',
      mode({ from: 'random' }),
      { kind: 'open', label: 'live.openNext', target: null, disabled: true, hint: 'live.randomWait' },
    ],
    [
      'survey: closed question opens the next',
      snap([{ ...A, status: 'closed' }, B]),
      'q1',
      mode({ survey: true }),
      { kind: 'open', label: 'live.openNext', target: 'q2', hint: 'live.surveyHint' },
    ],
    [
      'survey: revealed question opens the next without hint',
      snap([{ ...A, status: 'revealed' }, B]),
      'q1',
      mode({ survey: true }),
      { kind: 'open', label: 'live.openNext', target: 'q2', hint: null },
    ],
    [
      'discussion pending after a first round',
      snap([{ ...pi1, status: 'closed' }, pi2]),
      'q11',
      mode(),
      { kind: 'reveal', label: 'live.revealShort', target: 'q11', hint: 'live.discussHint' },
    ],
    ['closed question is revealed', snap([{ ...A, status: 'closed' }, B]), 'q1', mode(), { kind: 'reveal', label: 'live.revealShort', target: 'q1' }],
    [
      'closed info question without solution opens the next',
      snap([{ ...A, qtype: 'info', status: 'closed' }, B]),
      'q1',
      mode(),
      { kind: 'open', label: 'live.openNext', target: 'q2' },
    ],
    ['revealed question opens the next', snap([{ ...A, status: 'revealed' }, B]), 'q1', mode(), { kind: 'open', label: 'live.openNext', target: 'q2' }],
    [
      'revealed last question: ask again, button only',
      snap([{ ...A, status: 'revealed' }]),
      'q1',
      mode(),
      { kind: 'askAgain', label: 'live.askAgain', target: 'q1', byKey: false },
    ],
    [
      'revealed second round at the end: nothing left',
      snap([
        { ...pi1, status: 'revealed' },
        { ...pi2, status: 'revealed' },
      ]),
      'q12',
      mode(),
      { kind: 'open', label: 'live.openNext', target: null, disabled: true, hint: 'live.planDone' },
    ],
    ['unplayed question', snap([A, B]), 'q2', mode(), { kind: 'open', label: 'live.openQuestion', target: 'q2' }],
    ['unplayed second round', snap([{ ...pi1, status: 'revealed' }, pi2]), 'q12', mode(), { kind: 'open', label: 'live.openRound2', target: 'q12' }],
    ['unplayed block', snap([A, u1, u2]), 'c5', mode(), { kind: 'open', label: 'live.openUnit', target: 'c5' }],
  ]
  it.each(cases)('%s', (_name, s, sel, m, want) => {
    const a = mainAction(s, sel, m)
    expect(a.kind).toBe(want.kind)
    expect(a.label).toBe(want.label)
    if ('target' in want) expect(a.target?.key ?? null).toBe(want.target)
    if ('hint' in want) expect(a.hint).toBe(want.hint)
    expect(a.disabled).toBe(want.disabled ?? false)
    expect(a.byKey).toBe(want.byKey ?? true)
  })

  it('next in order skips priorities not played and wraps to the start', () => {
    const list = [item({ sq_id: 31, playlist_item_id: 1 }), item({ sq_id: 32, playlist_item_id: 2 }), item({ sq_id: 33, playlist_item_id: 3 })]
    const entries = sessionEntries(snap(list))
    const prio: Record<number, number> = { 1: 1, 2: 3, 3: 2 }
    const m = mode({ prios: new Set([1, 2]), priorityOf: (id) => prio[id ?? 0] ?? 2 })
    expect(nextEntry(entries, entries[0], m)?.key).toBe('q33')
    expect(nextEntry(entries, entries[2], m)?.key).toBe('q31')
    expect(nextEntry(entries, entries[0], mode({ prios: new Set([3]), priorityOf: m.priorityOf }))?.key).toBe('q32')
  })

  it('R reveals the selected closed question, else the one still standing', () => {
    const s = snap([item({ sq_id: 41, status: 'closed' }), item({ sq_id: 42, status: 'revealed' })], { closed_standing: { sq_id: 41 } })
    expect(revealTarget(s, 'q41')).toBe(41)
    expect(revealTarget(s, 'q42')).toBe(41)
    expect(revealTarget({ ...s, closed_standing: null }, 'q42')).toBeNull()
  })

  it('a second trigger within 700 ms is ignored', () => {
    let now = 0
    const gate = debounce(700, () => now)
    expect(gate()).toBe(true)
    now = 699
    expect(gate()).toBe(false)
    now = 1400
    expect(gate()).toBe(true)
  })

  it('runs count a question asked again; the rounds of a pair are neither asked again', () => {
    const e = sessionEntries(
      snap([
        item({ sq_id: 51, question_id: 5, status: 'revealed' }),
        item({ sq_id: 52, question_id: 5, status: 'revealed' }),
        { ...pi1, status: 'revealed' },
        { ...pi2, status: 'revealed' },
      ]),
    )
    expect(e.map((x) => x.run)).toEqual([1, 2, 1, 1])
    expect(e.map(canAskAgain)).toEqual([true, true, false, false])
  })
})

describe('planned time, lesson clock and capacity', () => {
  it.each([
    [90, 45],
    [40, 30],
    [120, 60],
    [100, 45],
  ])('second round of %i s plans %i s', (budget, want) => expect(secondRoundSeconds(budget)).toBe(want))

  it('a block plans the sum of its tasks; none without any budget', () => {
    const entries = sessionEntries(
      snap([
        item({ sq_id: 61, complex_id: 9, playlist_item_id: 1 }),
        item({ sq_id: 62, complex_id: 9, playlist_item_id: 2 }),
        item({ sq_id: 63, playlist_item_id: 3 }),
        item({ sq_id: 64, question_id: 630, round: 2, playlist_item_id: 3 }),
      ]),
    )
    const budgets: Record<number, number> = { 1: 60, 2: 45, 3: 90 }
    expect(entries.map((e) => plannedSeconds(e, (id) => budgets[id ?? 0]))).toEqual([105, 90, 45])
    expect(plannedSeconds(entries[0], () => null)).toBeNull()
  })

  it.each([
    [0, '0:00'],
    [59, '0:59'],
    [61, '1:01'],
    [3599, '59:59'],
    [3600, '1:00 h'],
    [3661, '1:01 h'],
    [36000, '10:00 h'],
  ])('%i s reads %s', (s, text) => expect(formatElapsed(s)).toBe(text))

  it('the lesson clock starts at the recorded time and stands still during a pause', () => {
    let now = 0
    const c = lessonClock(100, () => now)
    now = 5000
    expect(c.seconds()).toBe(105)
    c.pause(true)
    now = 65000
    expect(c.seconds()).toBe(105)
    c.pause(false)
    now = 66000
    expect(c.seconds()).toBe(106)
  })

  it.each([
    [30, 32, 4, { left: 0, full: true, turnedAway: 4 }],
    [30, 12, 0, { left: 18, full: false, turnedAway: 0 }],
    [0, 5, 0, null],
  ])('limit %i with %i connected', (max, conn, rej, want) => expect(capacity(max, conn, rej)).toEqual(want))

  // The relay's full room and the address's budget are told apart; a reason that turned nobody away is not shown.
  it.each([
    [12, 0, [{ why: 'full', count: 12 }]],
    [0, 3, [{ why: 'address', count: 3 }]],
    [
      2,
      5,
      [
        { why: 'full', count: 2 },
        { why: 'address', count: 5 },
      ],
    ],
    [undefined, 'x', []],
  ])('turned away %s for a full room, %s by the address budget', (full, address, want) => expect(refusals(full, address)).toEqual(want))

  it('the countdown is frozen at the parked time during a pause', () => {
    expect(remainingSeconds(70_000, 10_000, null)).toBe(60)
    expect(remainingSeconds(70_000, 90_000, null)).toBe(0)
    expect(remainingSeconds(70_000, 90_000, 12_300)).toBe(13)
    expect(remainingSeconds(null, 0, null)).toBeNull()
  })
})

describe('bookmarks', () => {
  const entries = sessionEntries(snap([item({ sq_id: 71, playlist_item_id: 7 }), item({ sq_id: 72, playlist_item_id: 8, status: 'revealed' })]))

  it('keeps only bookmarks that name an entry of the plan, once each', () => {
    expect(validMarks(['q72', 'q999', 'c3', 'q71', 'q72'], entries)).toEqual(['q72', 'q71'])
  })

  it('toggles, maps the start dialog items and knows when all are played', () => {
    expect(toggleMark(['q71'], 'q72')).toEqual(['q71', 'q72'])
    expect(toggleMark(['q71', 'q72'], 'q71')).toEqual(['q72'])
    expect(marksFromItems([8, 7, 99], entries)).toEqual(['q72', 'q71'])
    expect(marksDone(['q72'], entries)).toBe(true)
    expect(marksDone(['q72', 'q71'], entries)).toBe(false)
    expect(marksDone([], entries)).toBe(false)
  })

  it('are stored per code and removed with the survey mark when the session ends', () => {
    localStorage.clear()
    saveMarks('ABC', ['q1', 'q2'])
    localStorage.setItem('session.ohneAufloesung.5', '1')
    localStorage.setItem('live.merk.OTHER', '["q3"]')
    expect(loadMarks('ABC')).toEqual(['q1', 'q2'])
    forgetSession('ABC', 5)
    expect(localStorage.getItem(marksKey('ABC'))).toBeNull()
    expect(localStorage.getItem('session.ohneAufloesung.5')).toBeNull()
    expect(loadMarks('OTHER')).toEqual(['q3'])
    localStorage.setItem(marksKey('BAD'), '{oops')
    expect(loadMarks('BAD')).toEqual([])
  })
})

const node = (id: number, parent_id: number | null, name: string, more: Record<string, any> = {}) => ({
  id,
  parent_id,
  kind: parent_id === null ? 'root' : 'section',
  name,
  sort_order: id,
  ...more,
})
const tItem = (id: number, playlist_id: number, more: Record<string, any> = {}) => ({
  id,
  playlist_id,
  question_id: id * 10,
  title: `T${id}`,
  qtype: 'mc_single',
  sort_order: id,
  ...more,
})

describe('"Added later"', () => {
  const tree: Tree = {
    nodes: [node(1, null, 'Stunde'), node(2, 1, 'Nachträglich'), node(3, 2, 'Added later')] as any,
    items: [tItem(10, 2), tItem(11, 2, { archived: true }), tItem(12, 3)] as any,
  }

  it('finds the root section in either language and lists the new items', () => {
    expect(findSection(tree, 1, ['Added later', 'Nachträglich'])).toBe(2)
    expect(findSection(tree, 1, ['Später'])).toBeNull()
    expect(itemsToAppend(tree, 2, new Set([10])).map((i) => i.id)).toEqual([12])
  })

  function fakeInvoke(trees: Tree[], appended: any[]) {
    const calls: [string, any][] = []
    let treeRead = 0
    const invoke = vi.fn(async (name: string, args: any = {}) => {
      calls.push([name, args])
      if (name === 'playlist_tree') return trees[Math.min(treeRead++, trees.length - 1)]
      if (name === 'playlist_create') return 50
      if (name === 'session_append_playlist_items') return appended
      return null
    })
    return { invoke: invoke as any, calls }
  }

  it('deletes a section it made when nothing was new', async () => {
    const empty: Tree = { nodes: [node(1, null, 'Stunde')] as any, items: [] }
    const f = fakeInvoke([empty, { nodes: [...empty.nodes, node(50, 1, 'Added later')] as any, items: [] }], [])
    const r = await addLater(f.invoke, { rootId: 1, names: ['Added later', 'Nachträglich'], inSession: new Set(), fill: async () => {} })
    expect(r).toEqual({ added: [], created: true })
    expect(f.calls.map((c) => c[0])).toEqual(['playlist_tree', 'playlist_create', 'playlist_tree', 'playlist_delete'])
    expect(f.calls.at(-1)![1]).toEqual({ id: 50 })
  })

  it('never deletes a reused section, and appends only what the session lacks', async () => {
    const f = fakeInvoke([tree, tree], [])
    await addLater(f.invoke, { rootId: 1, names: ['Added later', 'Nachträglich'], inSession: new Set([10, 12]), fill: async () => {} })
    expect(f.calls.map((c) => c[0])).toEqual(['playlist_tree', 'playlist_tree'])
    const g = fakeInvoke([tree, tree], [{ sq_id: 9, complex_id: null }])
    const r = await addLater(g.invoke, { rootId: 1, names: ['Nachträglich', 'Added later'], inSession: new Set([10]), fill: async () => {} })
    expect(r.added).toEqual([{ sq_id: 9, complex_id: null }])
    expect(g.calls.find((c) => c[0] === 'session_append_playlist_items')![1]).toEqual({ questionIds: [120], playlistItemIds: [12], peerInstructionIds: [] })
    expect(g.calls.some((c) => c[0] === 'playlist_delete')).toBe(false)
  })

  it('a failed fill still removes the section it made', async () => {
    const f = fakeInvoke([{ nodes: [node(1, null, 'Stunde')] as any, items: [] }], [])
    await expect(
      addLater(f.invoke, { rootId: 1, names: ['Added later'], inSession: new Set(), fill: async () => Promise.reject({ message: 'nein' }) }),
    ).rejects.toEqual({ message: 'nein' })
    expect(f.calls.at(-1)).toEqual(['playlist_delete', { id: 50 }])
  })
})

describe('plan tree', () => {
  it('places entries at their items, greys out the rest and counts played/total per node', () => {
    const tree: Tree = {
      nodes: [node(1, null, 'Stunde'), node(2, 1, 'Teil A'), node(3, 1, 'Block', { kind: 'complex' })] as any,
      items: [tItem(10, 2), tItem(11, 2), tItem(12, 3), tItem(13, 3)] as any,
    }
    const entries = sessionEntries(
      snap([
        item({ sq_id: 1, playlist_item_id: 10, status: 'revealed' }),
        item({ sq_id: 2, playlist_item_id: 12, complex_id: 3 }),
        item({ sq_id: 3, playlist_item_id: 13, complex_id: 3 }),
        item({ sq_id: 4, playlist_item_id: null, title: 'Spontan' }),
      ]),
    )
    const rows = planTreeRows(tree, 1, entries)
    expect(rows.map((r) => [planRowKey(r), r.depth])).toEqual([
      ['n2', 0],
      ['q1', 1],
      ['g11', 1],
      ['n3', 0],
      ['c3', 1],
      ['q4', 0],
    ])
    const counts = rows.filter((r) => r.kind === 'node').map((r: any) => [r.played, r.total])
    expect(counts).toEqual([
      [1, 2],
      [0, 2],
    ])
    // Collapsed nodes hide their entries without moving them to the end.
    expect(planTreeRows(tree, 1, entries, new Set([2])).map(planRowKey)).toEqual(['n2', 'n3', 'c3', 'q4'])
  })

  it('counts a section that draws n of its questions as the n the lesson asks', () => {
    // [section, its pool size, its items, total]: a draw of 2 from 3, one of more than it holds, a
    // complex block (which never draws) and a section without a pool beside them.
    const cases: Array<[string, object, number, number]> = [
      ['2 of 3', { pool_n: 2 }, 3, 2],
      ['5 of 3', { pool_n: 5 }, 3, 3],
      ['block', { kind: 'complex', pool_n: 2 }, 3, 3],
      ['all', { pool_n: 0 }, 3, 3],
    ]
    for (const [name, extra, n, total] of cases) {
      const tree: Tree = {
        nodes: [node(1, null, 'Stunde'), node(2, 1, name, extra), node(3, 2, 'Unterteil')] as any,
        items: [...Array.from({ length: n }, (_, i) => tItem(10 + i, 2)), tItem(20, 3)] as any,
      }
      const entries = sessionEntries(snap([item({ sq_id: 1, playlist_item_id: 10, status: 'revealed' })]))
      const section = planTreeRows(tree, 1, entries).find((r) => r.kind === 'node' && r.node.id === 2) as any
      expect([name, section.played, section.total]).toEqual([name, 1, total + 1])
    }
  })
})

describe('keys', () => {
  it.each([
    [{ key: ' ' }, true],
    [{ key: ' ', ctrlKey: true }, false],
    [{ key: 'm', metaKey: true }, false],
    [{ key: 'b', altKey: true }, false],
  ])('%o may act: %s', (e, ok) => expect(shortcutAllowed(e, document)).toBe(ok))

  it('never in a field or with a dialog open', () => {
    const input = document.createElement('input')
    document.body.appendChild(input)
    expect(shortcutAllowed({ key: 'r', target: input }, document)).toBe(false)
    const dlg = document.createElement('div')
    dlg.className = 'q-dialog'
    document.body.appendChild(dlg)
    expect(shortcutAllowed({ key: 'r', target: document.body }, document)).toBe(false)
    dlg.remove()
    input.remove()
    expect(shortcutAllowed({ key: 'r', target: document.body }, document)).toBe(true)
  })
})

describe('answers in the feed', () => {
  const options = {
    choices: [
      { id: 'a', text_md: 'Paris' },
      { id: 'b', text_md: 'Lyon' },
    ],
  }
  it.each([
    [{ choice: 'b' }, 'B: Lyon'],
    [{ choices: ['a', 'b'] }, 'A: Paris, B: Lyon'],
    [{ choices: ['zz'] }, 'zz'],
    [{ value: 9.81 }, '9,81'],
    [{ value: -0.00012 }, '-0,00012'],
    [{ value: 1e21 }, '1000000000000000000000'],
    [{ value: '2.5' }, '2.5'],
    [{ words: ['eins', 'zwei', 3] }, 'eins, zwei'],
    [{ ideas: ['Fallrohr mit Vakuumpumpe', 'Handyvideo auswerten'] }, '- Fallrohr mit Vakuumpumpe\n- Handyvideo auswerten'],
    [{ text: 'Ein **Gedanke**' }, 'Ein **Gedanke**'],
    [{ odd: true }, '{"odd":true}'],
    // A photo handed in without a word, and one beside a text and a second file.
    [{ text: '', file: { ref: `${'a'.repeat(64)}.png`, name: 'Tafel_1.png', mime: 'image/png', size: 9 } }, '📎 Tafel\\_1.png'],
    [
      {
        text: 'Meine Skizze',
        file: { ref: `${'b'.repeat(64)}.jpg`, name: 'a.jpg', mime: 'image/jpeg', size: 9 },
        more_files: [{ ref: `${'c'.repeat(64)}.pdf`, name: 'b.pdf', mime: 'application/pdf', size: 9 }],
      },
      'Meine Skizze\n\n📎 a.jpg  \n📎 b.pdf',
    ],
    [null, ''],
  ])('%o reads %s', (payload, text) => expect(answerText(payload, options, 'de')).toBe(text))

  it.each([
    ['de', '1,25'],
    ['en', '1.25'],
  ])('a number in %s reads %s', (locale, text) => expect(answerText({ value: 1.25 }, options, locale)).toBe(text))

  it.each([
    ['de', { text: '1000.5' }, { number_only: true }, '1000,5'],
    ['en', { text: '1000.5' }, { number_only: true }, '1000.5'],
    ['de', { text: '1000,5' }, { number_only: true }, '1000,5'],
    ['de', { text: '1000.5' }, {}, '1000.5'],
  ])('a stored number-only answer in %s: %o with %o reads %s', (locale, payload, opts, text) => expect(answerText(payload, opts, locale, 'open')).toBe(text))

  it.each([
    ['de', '0,5*g*t^2', '$0{,}5 \\cdot g \\cdot t^{2}$'],
    ['en', '0,5*g*t^2', '$0.5 \\cdot g \\cdot t^{2}$'],
    ['de', '0,5*g*(', '`0,5*g*(`'],
  ])('a formula typed on a phone reads in %s as typeset %s', (locale, term, text) =>
    expect(answerText({ text: term }, { variables: ['g', 't'] }, locale, 'formula')).toBe(text),
  )

  it.each([
    // [chart, group phase, counted as groups]: after the round the groups' answers are named as groups.
    [{ kind: 'choices', grouped: true, respondents: 3 }, null, true],
    [{ kind: 'choices', grouped: true, respondents: 3 }, { round: 1, groups: [] }, false],
    [{ kind: 'choices', grouped: false, respondents: 8 }, null, false],
    [null, null, false],
  ])('answers to %o with the group phase %o are counted as groups: %s', (chart, phase, groups) => expect(countedAsGroups(chart, phase)).toBe(groups))

  it('renders device text as Markdown with HTML off', () => {
    // As the feed does: a device's text is shown as typed.
    const html = renderMarkdown(answerText({ text: '<img src=x onerror="alert(1)"> <b>fett</b>' }, options, 'de'), { typed: true })
    expect(html).not.toContain('<img')
    expect(html).not.toContain('<b>')
    expect(html).toContain('&lt;img')
  })

  it('names the files of an answer and knows the pictures', () => {
    expect(answerFiles({ files: [{ ref: 'ab.png', name: 'Foto' }, { ref: 'cd.pdf' }, { name: 'ohne' }] })).toEqual([
      { ref: 'ab.png', name: 'Foto', image: true },
      { ref: 'cd.pdf', name: 'cd.pdf', image: false },
    ])
  })
})
