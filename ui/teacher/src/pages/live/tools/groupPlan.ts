// Rules of the group dialog that need no backend: who is counted, how many groups a plan gets,
// the preview line and the task assignments sent with a round or with stations.
import { counted } from '../../../i18n/counted'

export type GroupScope = 'connected' | 'course'
export type PeopleKind = 'connected' | 'course' | 'seats'

export interface PeopleInput {
  scope: GroupScope
  connected: number
  /** Active members of the session's course. */
  courseSize: number
  anonymous: boolean
}

/** The people a plan is made for; an anonymous course session counts seats. */
export function countPeople(p: PeopleInput): { n: number; kind: PeopleKind } {
  if (p.scope !== 'course') return { n: p.connected, kind: 'connected' }
  if (p.anonymous) return { n: Math.max(p.courseSize, p.connected), kind: 'seats' }
  return { n: p.courseSize, kind: 'course' }
}

/** Groups for n people: the chosen number (capped by the people), else by size, else 2. */
export function groupCount(people: number, choice: { nGroups?: number | null; groupSize?: number | null }): number {
  const n = Math.max(0, Math.floor(people))
  const g = Math.floor(choice.nGroups ?? 0)
  if (g > 0) return Math.max(1, Math.min(n, g))
  const size = Math.floor(choice.groupSize ?? 0)
  if (size > 0) return Math.max(1, Math.ceil(n / size))
  return 2
}

export const MIN_PEOPLE = 2

const PREVIEW_KEY: Record<PeopleKind, string> = {
  connected: 'live.groupsPreviewConnected',
  course: 'live.groupsPreviewCourse',
  seats: 'live.groupsPreviewSeats',
}

/** The preview line as a message key with its values; under two people a plan is refused. */
export function previewMessage(people: { n: number; kind: PeopleKind }, groups: number): { key: string; values: Record<string, number> } {
  if (people.n < MIN_PEOPLE) return { key: 'live.groupsTooFew', values: { n: people.n } }
  return { key: PREVIEW_KEY[people.kind], values: { n: people.n, groups } }
}

/** The preview line in the interface language, each count in its plural form. */
export function previewText(t: (key: string, ...args: any[]) => string, people: { n: number; kind: PeopleKind }, groups: number): string {
  const m = previewMessage(people, groups)
  return t(m.key, { ...m.values, ...counted(t, { groups }) })
}

/** Share of pairs that met, as a whole percentage. */
export const coveragePercent = (coverage: unknown): number => Math.round(Math.max(0, Math.min(1, Number(coverage) || 0)) * 100)

interface PlanEntry {
  sq_id: number
  complex_id?: number | null
}

/** The questions of a block in plan order. */
export function blockQuestions(playlist: PlanEntry[], blockId: number): number[] {
  return playlist.filter((e) => e.complex_id === blockId).map((e) => e.sq_id)
}

/**
 * The [sq_id, group index] pairs of a round: every question of the block chosen for a group goes to that
 * group. The same tasks for all groups need no pairs (questions without one are shown to everybody).
 */
export function roundAssignments(playlist: PlanEntry[], blockPerGroup: (number | null | undefined)[]): [number, number][] {
  const pairs: [number, number][] = []
  blockPerGroup.forEach((block, group) => {
    if (block === null || block === undefined) return
    for (const sq of blockQuestions(playlist, block)) pairs.push([sq, group])
  })
  return pairs
}

/** The [block id, group index] pairs of station work; groups without a station stay out. */
export function stationAssignments(blockPerGroup: (number | null | undefined)[]): [number, number][] {
  const pairs: [number, number][] = []
  blockPerGroup.forEach((block, group) => {
    if (block !== null && block !== undefined) pairs.push([block, group])
  })
  return pairs
}
