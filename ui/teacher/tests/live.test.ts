import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest'
import { createAnswerFeed, expectedAnswers, useLiveSession } from '../src/composables/useLiveSession'
import { runningFromState } from '../src/composables/useLiveRunning'
import { localizeQuestion, localizeSnapshot } from '../src/render/localize'
import { setBridge, type Bridge } from '../src/bridge'
import { standingAnswers, submissionRows, typedGrade } from '../src/pages/live/answers'

describe('answer feed', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('collects answers for 150 ms and then puts them in front, newest first', () => {
    let clock = 1000
    const f = createAnswerFeed({ now: () => clock })
    f.push({ id: 1 })
    clock = 1050
    f.push({ id: 2 })
    vi.advanceTimersByTime(149)
    expect(f.feed.value).toEqual([])
    vi.advanceTimersByTime(1)
    expect(f.feed.value).toEqual([
      { id: 2, at: 1050 },
      { id: 1, at: 1000 },
    ])
    f.push({ id: 3 })
    vi.advanceTimersByTime(150)
    expect(f.feed.value.map((a) => a.id)).toEqual([3, 2, 1])
  })

  it('keeps at most 200 entries, dropping the oldest', () => {
    const f = createAnswerFeed()
    for (let i = 0; i < 250; i++) f.push({ id: i })
    vi.advanceTimersByTime(150)
    expect(f.feed.value).toHaveLength(200)
    expect(f.feed.value[0].id).toBe(249)
    expect(f.feed.value[199].id).toBe(50)
  })

  // After a break or a reload the engine's standing answers go behind what arrived live, each once.
  it('recalls the answers it did not see come in, behind the live ones', () => {
    const f = createAnswerFeed({ now: () => 5 })
    f.push({ sq_id: 1, client_id: 'c', n: 3 })
    vi.advanceTimersByTime(150)
    f.push({ sq_id: 1, client_id: 'd', n: 4 })
    f.recall([
      { sq_id: 1, client_id: 'a', n: 1 },
      { sq_id: 1, client_id: 'c', n: 0 },
      { sq_id: 1, client_id: 'd', n: 0 },
      { sq_id: 2, client_id: 'c', n: 2 },
    ])
    expect(f.feed.value.map((a) => [a.n, a.at])).toEqual([
      [3, 5],
      [1, 0],
      [2, 0],
    ])
    vi.advanceTimersByTime(150)
    expect(f.feed.value.map((a) => a.n)).toEqual([4, 3, 1, 2])
    f.recall([{ sq_id: 1, client_id: 'a', n: 1 }])
    expect(f.feed.value).toHaveLength(4)
  })

  it("recalls no group answer that came in from a member's device, nor a device's own beside it", () => {
    const f = createAnswerFeed({ now: () => 5 })
    f.push({ sq_id: 1, client_id: 'm1', holder: 'group-r1-g1', n: 2 })
    f.push({ sq_id: 1, client_id: 'e', holder: 'e', n: 3 })
    vi.advanceTimersByTime(150)
    f.recall([
      { sq_id: 1, client_id: 'group-r1-g1', n: 1 },
      { sq_id: 1, client_id: 'e', n: 0 },
      { sq_id: 1, client_id: 'group-r1-g2', n: 4 },
    ])
    expect(f.feed.value.map((a) => a.n)).toEqual([3, 2, 4])
  })

  it('one burst is one update', () => {
    const f = createAnswerFeed()
    const seen: number[] = []
    for (let i = 0; i < 30; i++) f.push({ id: i })
    seen.push(f.feed.value.length)
    vi.advanceTimersByTime(150)
    seen.push(f.feed.value.length)
    expect(seen).toEqual([0, 30])
  })
})

describe('live snapshot through the bridge', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => {
    vi.useRealTimers()
    setBridge(null)
  })

  it('merges state events in the question language, asks for a fresh state and stops listening', async () => {
    const handlers = new Map<string, (p: any) => void>()
    const invoked: string[] = []
    const fake: Bridge = {
      label: 'cockpit',
      native: false,
      invoke: async (name: string) => {
        invoked.push(name)
        return null as any
      },
      listen: async (event, h) => {
        handlers.set(event, h)
        return () => handlers.delete(event)
      },
      emit: async () => {},
      emit_to: async () => {},
      commands: async () => [],
    }
    setBridge(fake)
    const live = useLiveSession()
    expect(live.snapshot).toMatchObject({ phase: 'lobby', join_code: '', connected: 0, playlist: [] })
    await vi.waitFor(() => expect(invoked).toContain('session_request_state'))
    handlers.get('session://state')!({
      phase: 'open',
      connected: 3,
      question_lang: 'en',
      active: { sq_id: 4, title: 'Hauptstadt?', i18n: { en: { title: 'Capital?' } } },
    })
    expect(live.snapshot.active.title).toBe('Capital?')
    expect(live.snapshot.join_code).toBe('')
    handlers.get('session://answer_in')!({ sq_id: 4 })
    vi.advanceTimersByTime(150)
    expect(live.feed.value).toHaveLength(1)
    live.stop()
    expect(handlers.size).toBe(0)
  })
})

describe('expected answers', () => {
  const playlist = [
    { sq_id: 1, gone_answered: 2 },
    { sq_id: 2, gone_answered: 0 },
  ]
  it.each([
    [{ connected: 20, playlist }, 1, 22],
    [{ connected: 20, playlist }, 2, 20],
    [{ connected: 20, playlist }, 99, 20],
    [
      {
        connected: 9,
        playlist,
        group_phase: { round: 1, rounds_total: 2, groups: [{}, {}, {}] },
        participants: [{ connected: true, group: 'A' }, { connected: true, group: null }, { connected: false, group: null }, { connected: true }],
      },
      1,
      3 + 2 + 2,
    ],
  ])('%# gives %i', (snap, sq, n) => expect(expectedAnswers(snap, sq as number)).toBe(n))
})

describe('running flag', () => {
  it.each([
    [{ phase: 'lobby' }, true],
    [{ phase: 'open' }, true],
    [{ phase: 'ended' }, false],
    [{ phase: '' }, false],
    [{}, false],
    [null, false],
  ])('%j runs: %s', (p, r) => expect(runningFromState(p)).toBe(r))
})

describe('question language overlay', () => {
  const q = {
    title: 'Frage',
    body_md: 'Text',
    solution_md: 'Lösung',
    options: {
      choices: [
        { id: 'c1', text_md: 'ja', explain: 'weil' },
        { id: 'c2', text_md: 'nein' },
      ],
      unit: 'm',
      label_min: 'wenig',
    },
    i18n: {
      en: {
        title: 'Question',
        body_md: '  ',
        options_json: {
          choices: [
            { id: 'c2', text_md: 'no' },
            { id: 'c9', text_md: 'x' },
          ],
          unit: 'ft',
          label_min: ' ',
        },
      },
    },
  }

  it('uses the translated texts where present and the base texts elsewhere', () => {
    const en = localizeQuestion(q, 'en')
    expect(en.title).toBe('Question')
    expect(en.body_md).toBe('Text')
    expect(en.solution_md).toBe('Lösung')
    expect(en.options.choices).toEqual([
      { id: 'c1', text_md: 'ja', explain: 'weil' },
      { id: 'c2', text_md: 'no' },
    ])
    expect(en.options.unit).toBe('ft')
    expect(en.options.label_min).toBe('wenig')
    expect(localizeQuestion(q, 'fr')).toBe(q)
  })

  it('translates the titles of the session plan', () => {
    const s = localizeSnapshot(
      {
        playlist: [
          { sq_id: 1, title: 'Eins', titles: { en: 'One' } },
          { sq_id: 2, title: 'Zwei' },
        ],
      },
      'en',
    )
    expect(s.playlist.map((e: any) => e.title)).toEqual(['One', 'Zwei'])
  })
})

describe('the submissions of a question', () => {
  // Sophie sent her group's answer; her three teammates answered through it, Ben's group did not.
  const people = [
    { client_id: 'a', label: 'Sophie', group: 'Gruppe 1', group_slot: 'group-r1-g1' },
    { client_id: 'b', label: 'Özlem', group: 'Gruppe 1', group_slot: 'group-r1-g1' },
    { client_id: 'c', label: 'Ben', group: 'Gruppe 2', group_slot: 'group-r1-g2' },
    { client_id: 'd', label: 'Lena', group: null, group_slot: null },
  ]
  it.each([
    [
      'a group answer counts for every member',
      [{ client_id: 'a' }],
      [
        [true, ''],
        [true, 'Gruppe 1'],
        [false, ''],
        [false, ''],
      ],
    ],
    [
      'a person without a group answers alone',
      [{ client_id: 'd' }],
      [
        [false, ''],
        [false, ''],
        [false, ''],
        [true, ''],
      ],
    ],
    [
      'no answer yet',
      [],
      [
        [false, ''],
        [false, ''],
        [false, ''],
        [false, ''],
      ],
    ],
  ])('%s', (_name, answers, want) => {
    expect(submissionRows(people, answers).map((r) => [r.cells[0], r.group])).toEqual(want)
  })

  // Once the round is over the people carry no group, only the slots they answered under; the
  // group's answer may stand under its slot (recalled) or under the member who sent it.
  const afterRound = [
    { client_id: 'a', label: 'Sophie', group: null, group_slot: null, former_slots: ['group-r1-g1'] },
    { client_id: 'b', label: 'Özlem', group: null, group_slot: null, former_slots: ['group-r1-g1'] },
    { client_id: 'c', label: 'Ben', group: null, group_slot: null, former_slots: ['group-r1-g2'] },
    { client_id: 'd', label: 'Lena', group: null, group_slot: null },
  ]
  it.each([
    ['the group answer recalled under its slot', [{ client_id: 'group-r1-g1' }], [true, true, false, false]],
    ["a member's answer naming its slot", [{ client_id: 'a', holder: 'group-r1-g1' }], [true, true, false, false]],
    ['the person without a group beside them', [{ client_id: 'd' }], [false, false, false, true]],
  ])('after the round: %s', (_name, answers, want) => {
    expect(submissionRows(afterRound, answers).map((r) => r.cells[0])).toEqual(want)
  })

  // The feed, newest first: which answers still stand.
  it.each([
    [
      'a teammate replaces the group answer',
      [
        { client_id: 'b', sq_id: 1, n: 2 },
        { client_id: 'a', sq_id: 1, n: 1 },
      ],
      [2],
    ],
    [
      'a person replaces their own answer',
      [
        { client_id: 'd', sq_id: 1, n: 2 },
        { client_id: 'd', sq_id: 1, n: 1 },
      ],
      [2],
    ],
    [
      'two groups and a person stand side by side',
      [
        { client_id: 'c', sq_id: 1, n: 3 },
        { client_id: 'd', sq_id: 1, n: 2 },
        { client_id: 'a', sq_id: 1, n: 1 },
      ],
      [3, 2, 1],
    ],
    [
      'the same group on two questions',
      [
        { client_id: 'b', sq_id: 2, n: 2 },
        { client_id: 'a', sq_id: 1, n: 1 },
      ],
      [2, 1],
    ],
    [
      'someone who is no longer listed',
      [
        { client_id: 'x', sq_id: 1, n: 2 },
        { client_id: 'x', sq_id: 1, n: 1 },
      ],
      [2],
    ],
    [
      "a member's new answer replaces the group's recalled one",
      [
        { client_id: 'b', sq_id: 1, n: 2 },
        { client_id: 'group-r1-g1', sq_id: 1, n: 1 },
      ],
      [2],
    ],
    [
      // Once the round is over the members carry no slot: the answer names the slot it stands under.
      "after the round, two members' answers and the group's recalled one are one",
      [
        { client_id: 'x', holder: 'group-r1-g9', sq_id: 1, n: 3 },
        { client_id: 'y', holder: 'group-r1-g9', sq_id: 1, n: 2 },
        { client_id: 'group-r1-g9', sq_id: 1, n: 1 },
      ],
      [3],
    ],
    [
      "a device's own answer that came in and the same one recalled",
      [
        { client_id: 'x', holder: 'x', sq_id: 1, n: 2 },
        { client_id: 'x', sq_id: 1, n: 1 },
      ],
      [2],
    ],
  ])('%s', (_name, feed, want) => {
    expect(standingAnswers(feed, people).map((a) => a.n)).toEqual(want)
  })
})

describe('a grade as the teacher types it', () => {
  // The old prompt read Number(text): a German "62,5" was no number and the grade was dropped unsaid.
  it.each([
    ['62,5', 'de', 63],
    ['62.5', 'en', 63],
    ['2.5', 'de', 3],
    ['80', 'de', 80],
    ['150', 'en', 100],
    ['-5', 'de', 0],
    ['', 'de', null],
    ['  ', 'en', null],
    ['gut', 'de', undefined],
  ])('"%s" (%s) → %s', (text, locale, want) => {
    expect(typedGrade(text, locale)).toBe(want)
  })
})
