// The one main action of the cockpit (button, space bar, the remote's main key): what the next
// step of the lesson is, computed only from the snapshot, the selection and the next-from mode.
import { canAskAgain, discussionPending, entryOf, hasResult, isFinished, sessionEntries, type Entry } from './entries'

export type NextFrom = 'order' | 'marks' | 'random'

export interface Mode {
  from: NextFrom
  /** Bookmarked entry keys, in the order they were set. */
  marks: string[]
  /** The entry the random round draws next (drawn by the page), if any. */
  randomNext: string | null
  /** Priorities played (1 must, 2 should, 3 could). */
  prios: Set<number>
  /** Priority of a playlist item (2 when unknown). */
  priorityOf: (playlistItemId: number | null) => number
  /** The session was started as a survey without reveal. */
  survey: boolean
}

export type ActionKind = 'none' | 'closeStations' | 'closeUnit' | 'closeQuestion' | 'open' | 'reveal' | 'discuss' | 'askAgain'

export interface MainAction {
  kind: ActionKind
  /** Message key of the button. */
  label: string
  /** The entry acted on (for "open" the one opened). */
  target: Entry | null
  /** Message key of the hint below the button. */
  hint: string | null
  disabled: boolean
  /** The space bar and the remote's main key may trigger it (ask again is the button's only). */
  byKey: boolean
  /** "open" names the entry it opens instead of the selected one. */
  namesTarget: boolean
}

const action = (kind: ActionKind, label: string, target: Entry | null, more: Partial<MainAction> = {}): MainAction => ({
  kind,
  label,
  target,
  hint: null,
  disabled: false,
  byKey: true,
  namesTarget: false,
  ...more,
})

const playable = (e: Entry, mode: Mode) => e.status === 'queued' && e.items.some((i) => mode.prios.has(mode.priorityOf(i.playlist_item_id)))

/** The next entry of the mode: plan order after the selection, the first unplayed bookmark, or the random draw. */
export function nextEntry(entries: Entry[], selected: Entry | null, mode: Mode): Entry | null {
  if (mode.from === 'marks') {
    for (const key of mode.marks) {
      const e = entryOf(entries, key)
      if (e && e.status === 'queued') return e
    }
    return null
  }
  if (mode.from === 'random') {
    const e = entryOf(entries, mode.randomNext)
    return e && e.status === 'queued' ? e : null
  }
  const from = selected ? entries.indexOf(selected) : -1
  return entries.slice(from + 1).find((e) => playable(e, mode)) ?? entries.find((e) => playable(e, mode)) ?? null
}

function openLabel(e: Entry): string {
  if (e.kind === 'c') return 'live.openUnit'
  return e.secondRound ? 'live.openRound2' : 'live.openQuestion'
}

const emptyHint: Record<NextFrom, string> = { order: 'live.planDone', marks: 'live.merkEmpty', random: 'live.randomWait' }

function openNext(entries: Entry[], selected: Entry | null, mode: Mode, hint: string | null = null): MainAction {
  const next = nextEntry(entries, selected, mode)
  if (!next) return action('open', 'live.openNext', null, { disabled: true, hint: emptyHint[mode.from], namesTarget: true })
  return action('open', 'live.openNext', next, { hint, namesTarget: true })
}

export function mainAction(snapshot: Record<string, any>, selectedKey: string | null, mode: Mode): MainAction {
  const entries = sessionEntries(snapshot)
  const running = snapshot?.phase === 'lobby' || snapshot?.phase === 'active'
  const selected = entryOf(entries, selectedKey)
  if (!running || (selectedKey !== null && !selected)) return action('none', 'live.openQuestion', null, { disabled: true, hint: 'live.notInSession' })

  if (Array.isArray(snapshot.stations) && snapshot.stations.length) return action('closeStations', 'live.stationsClose', null)
  if (snapshot.active_unit && typeof snapshot.active_unit.complex_id === 'number')
    return action('closeUnit', 'live.closeUnit', entryOf(entries, `c${snapshot.active_unit.complex_id}`))
  const open = entries.find((e) => e.kind === 'q' && e.status === 'open')
  if (open) return action('closeQuestion', open.firstRound ? 'live.closeRound1' : 'live.closeQuestion', open)

  if (!selected) return openNext(entries, null, mode)
  const finished = isFinished(selected.status)
  if (mode.from !== 'order' && !finished) return openNext(entries, selected, mode)

  if (finished) {
    const pending = discussionPending(entries, selected)
    const revealable = selected.kind === 'q' && selected.status === 'closed' && hasResult(selected.items[0]) && !selected.firstRound
    if (mode.survey && (pending || revealable)) return openNext(entries, selected, mode, 'live.surveyHint')
    if (pending)
      return selected.kind === 'c'
        ? action('discuss', 'live.discussStart', selected)
        : action('reveal', 'live.revealShort', selected, { hint: 'live.discussHint' })
    if (revealable) return action('reveal', 'live.revealShort', selected)
    const next = nextEntry(entries, selected, mode)
    if (!next && canAskAgain(selected)) return action('askAgain', 'live.askAgain', selected, { byKey: false })
    return openNext(entries, selected, mode)
  }
  return action('open', openLabel(selected), selected)
}

/** What R reveals: the selected closed question, else the closed question still standing. */
export function revealTarget(snapshot: Record<string, any>, selectedKey: string | null): number | null {
  const entries = sessionEntries(snapshot)
  const sel = entryOf(entries, selectedKey)
  if (sel?.kind === 'q' && sel.status === 'closed' && hasResult(sel.items[0])) return sel.items[0].sq_id
  const standing = snapshot?.closed_standing?.sq_id
  return typeof standing === 'number' ? standing : null
}

/** Ignores a second trigger within the given time. */
export function debounce(windowMs = 700, now: () => number = Date.now) {
  let last = -Infinity
  return (): boolean => {
    const t = now()
    if (t - last < windowMs) return false
    last = t
    return true
  }
}
