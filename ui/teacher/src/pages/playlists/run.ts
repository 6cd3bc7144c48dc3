// What the start dialog works with, free of the page: the run list drawn from a playlist's tree,
// its starting point, the section filter and its summary, the presets, the proceeding's order,
// the chosen items' sums, the participation offers and the main button's run mode.
import { nameIn } from '../pool/types'

export interface TreeNode {
  id: number
  parent_id: number | null
  kind: string // root | section | complex
  name: string
  i18n_json?: string
  skipped?: boolean
  pool_n?: number
  sort_order: number
  next_node_id?: number | null
  next_item_id?: number | null
}

export interface TreeItem {
  id: number
  playlist_id: number
  question_id: number
  title: string
  titles_json?: string
  qtype: string
  sort_order: number
  peer_instruction?: boolean
  priority?: number
  archived?: boolean
  time_budget_s?: number | null
  score?: number | null
  note?: string
}

export interface Tree {
  nodes: TreeNode[]
  items: TreeItem[]
  progress?: { id: number; total: number; used: number }[]
}

export interface Candidate {
  item: TreeItem
  /** Names of the sections between the main playlist and the item, joined by " › ". */
  path: string
  /** Ids of those sections, outermost first. */
  chain: number[]
  /** The section filter's group of the item. */
  group: string
  used: boolean
  archived: boolean
}

export const PATH_JOIN = ' › '
export const LIST_JOIN = ' · '

type Slot = { kind: 'item'; item: TreeItem } | { kind: 'node'; node: TreeNode }

/** A node's items and child nodes in their common order: slot, items before nodes, then ids. */
export function slotsOf(tree: Tree, nodeId: number): Slot[] {
  const slots: Slot[] = [
    ...tree.items.filter((i) => i.playlist_id === nodeId).map((item) => ({ kind: 'item' as const, item })),
    ...tree.nodes.filter((n) => n.parent_id === nodeId).map((node) => ({ kind: 'node' as const, node })),
  ]
  const key = (s: Slot) => [s.kind === 'item' ? s.item.sort_order : s.node.sort_order, s.kind === 'item' ? 0 : 1, s.kind === 'item' ? s.item.id : s.node.id]
  return slots.sort((a, b) => {
    const x = key(a)
    const y = key(b)
    return x[0] - y[0] || x[1] - y[1] || x[2] - y[2]
  })
}

/** The group key of items lying directly in a node. */
export const groupOf = (rootId: number, nodeId: number): string => (nodeId === rootId ? 'direct' : `n${nodeId}`)

/** n of the list drawn at random, kept in their order. */
export function draw<T>(list: T[], n: number, random: () => number): T[] {
  const idx = list.map((_, i) => i)
  for (let i = idx.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1))
    ;[idx[i], idx[j]] = [idx[j], idx[i]]
  }
  const keep = new Set(idx.slice(0, n))
  return list.filter((_, i) => keep.has(i))
}

export interface RunListOptions {
  used?: Iterable<number>
  lang?: string
  random?: () => number
  /** A section the teacher chose: it and its ancestors are kept even when skipped. */
  keep?: number | null
}

/** The start dialog's candidates: depth first from the main playlist, pools drawn, skipped subtrees dropped. */
export function buildRunList(tree: Tree, rootId: number, opts: RunListOptions = {}): Candidate[] {
  const used = new Set(opts.used ?? [])
  const random = opts.random ?? Math.random
  const lang = opts.lang ?? 'de'
  const kept = new Set<number>()
  for (let id = opts.keep ?? null; id !== null;) {
    kept.add(id)
    id = tree.nodes.find((n) => n.id === id)?.parent_id ?? null
  }
  const out: Candidate[] = []
  const walk = (node: TreeNode, names: string[], chain: number[]) => {
    const slots = slotsOf(tree, node.id)
    const direct = slots.filter((s) => s.kind === 'item').map((s) => (s as { item: TreeItem }).item)
    const n = node.pool_n ?? 0
    const offered = node.kind !== 'complex' && n > 0 && n < direct.length ? new Set(draw(direct, n, random)) : new Set(direct)
    for (const s of slots) {
      if (s.kind === 'item') {
        if (!offered.has(s.item)) continue
        out.push({
          item: s.item,
          path: names.join(PATH_JOIN),
          chain,
          group: groupOf(rootId, node.id),
          used: used.has(s.item.id),
          archived: !!s.item.archived,
        })
      } else if (!s.node.skipped || kept.has(s.node.id)) {
        walk(s.node, [...names, nameIn(s.node.name, s.node.i18n_json, lang)], [...chain, s.node.id])
      }
    }
  }
  const root = tree.nodes.find((n) => n.id === rootId)
  if (root) walk(root, [], [])
  return out
}

/** Index of the starting point: the hand-set pin of the main playlist, else the chosen section's first candidate; -1 when none. */
export function startIndex(list: Candidate[], root: TreeNode | undefined, section: number | null = null): number {
  if (section !== null) return list.findIndex((c) => c.item.playlist_id === section || c.chain.includes(section))
  if (root?.next_item_id) {
    const at = list.findIndex((c) => c.item.id === root.next_item_id)
    if (at >= 0) return at
  }
  if (root?.next_node_id) return list.findIndex((c) => c.item.playlist_id === root.next_node_id || c.chain.includes(root.next_node_id!))
  return -1
}

export const hasPin = (root: TreeNode | undefined) => !!(root?.next_item_id || root?.next_node_id)

// ---- Section filter ---------------------------------------------------------------------------

export interface Group {
  key: string
  /** The node the items lie in (the main playlist for the direct ones). */
  nodeId: number
  /** Own questions of a section that also has subsections. */
  own: boolean
  count: number
}

/** Nodes of the tree that hold candidates, with the children the summary looks at. */
interface Entity {
  label: string
  groups: string[] // every group inside it
  children: Entity[]
}

/** The groups of the run list, in run order. */
export function groupsOf(rootId: number, list: Candidate[]): Group[] {
  const map = new Map<string, Group>()
  for (const c of list) {
    const g = map.get(c.group)
    if (g) g.count++
    else {
      const nodeId = c.item.playlist_id
      const own = nodeId !== rootId && list.some((d) => d.chain.includes(nodeId) && d.item.playlist_id !== nodeId)
      map.set(c.group, { key: c.group, nodeId, own, count: 1 })
    }
  }
  return [...map.values()]
}

/** The groups within a section (the section's own one and those below it). */
export function groupsUnder(list: Candidate[], sectionId: number): string[] {
  return [...new Set(list.filter((c) => c.item.playlist_id === sectionId || c.chain.includes(sectionId)).map((c) => c.group))]
}

export interface SummaryTexts {
  allOn: string
  noneOn: string
  direct: string
  own: string
  /** `pl.secWithout`: a section without some of its children. */
  without: (name: string, list: string) => string
  /** `pl.secPartly`: a child only partly on. */
  partly: (name: string) => string
}

function entities(tree: Tree, rootId: number, list: Candidate[], lang: string, texts: SummaryTexts): Entity[] {
  const present = new Set(list.map((c) => c.group))
  const build = (nodeId: number): Entity[] => {
    const out: Entity[] = []
    for (const s of slotsOf(tree, nodeId)) {
      if (s.kind !== 'node') continue
      const groups = groupsUnder(list, s.node.id)
      if (!groups.length) continue
      const name = nameIn(s.node.name, s.node.i18n_json, lang)
      const kids = build(s.node.id)
      const ownKey = `n${s.node.id}`
      const children = kids.length && present.has(ownKey) ? [{ label: `${name} (${texts.own})`, groups: [ownKey], children: [] }, ...kids] : kids
      out.push({ label: name, groups, children })
    }
    return out
  }
  const top = build(rootId)
  return present.has('direct') ? [{ label: texts.direct, groups: ['direct'], children: [] }, ...top] : top
}

/** The summary of the section filter: all, none, or the sections that are on. */
export function sectionSummary(tree: Tree, rootId: number, list: Candidate[], on: Set<string>, texts: SummaryTexts, lang = 'de'): string {
  const all = [...new Set(list.map((c) => c.group))]
  if (all.length && all.every((g) => on.has(g))) return texts.allOn
  if (!all.some((g) => on.has(g))) return texts.noneOn
  const full = (e: Entity) => e.groups.every((g) => on.has(g))
  const any = (e: Entity) => e.groups.some((g) => on.has(g))
  const describe = (es: Entity[]): string[] =>
    es.flatMap((e) => {
      if (full(e)) return [e.label]
      if (!any(e)) return []
      const fullKids = e.children.filter(full).length
      if (e.children.length && fullKids * 2 > e.children.length) {
        const missing = e.children.filter((k) => !full(k)).map((k) => (any(k) ? texts.partly(k.label) : k.label))
        return [texts.without(e.label, missing.join(', '))]
      }
      return describe(e.children)
    })
  return describe(entities(tree, rootId, list, lang, texts)).join(LIST_JOIN)
}

// ---- Ticks and the chosen items ----------------------------------------------------------------

export type Preset = 'open' | 'all' | 'from' | 'weak'

export interface PresetResult {
  ticks: Set<number>
  /** The preset actually applied ("open" falls back to "all" unless asked for explicitly). */
  preset: Preset
  /** A message key when the preset found nothing. */
  notice: 'pl.runNoOpen' | 'pl.runFromNone' | 'pl.noWeak' | null
}

export const WEAK_SCORE = 50

/** The ticks a preset sets; archived items are never ticked by a preset. */
export function applyPreset(list: Candidate[], preset: Preset, opts: { start?: number; explicit?: boolean; groupsOn?: Set<string> } = {}): PresetResult {
  const pick = (f: (c: Candidate, i: number) => boolean) => new Set(list.filter((c, i) => !c.archived && f(c, i)).map((c) => c.item.id))
  switch (preset) {
    case 'open': {
      const ticks = pick((c) => !c.used)
      if (ticks.size || !list.length) return { ticks, preset, notice: null }
      if (opts.explicit) return { ticks, preset, notice: 'pl.runNoOpen' }
      return { ticks: pick(() => true), preset: 'all', notice: null }
    }
    case 'all':
      return { ticks: pick(() => true), preset, notice: null }
    case 'from': {
      const start = opts.start ?? -1
      const ticks = start < 0 ? new Set<number>() : pick((_, i) => i >= start)
      return { ticks, preset, notice: ticks.size ? null : 'pl.runFromNone' }
    }
    case 'weak': {
      const on = opts.groupsOn
      const ticks = pick((c) => (!on || on.has(c.group)) && typeof c.item.score === 'number' && c.item.score <= WEAK_SCORE)
      return { ticks, preset, notice: ticks.size ? null : 'pl.noWeak' }
    }
  }
}

/** Priorities played, from the stored combination ("123", "13" …); all three when unusable. */
export function parsePrios(s: string | null | undefined): Set<number> {
  const set = new Set([...(s ?? '')].map(Number).filter((n) => n >= 1 && n <= 3))
  return set.size ? set : new Set([1, 2, 3])
}
export const priosText = (set: Set<number>) => [...set].sort().join('')

/** Ticked candidates that pass both filters, in run-list order. */
export function chosenItems(list: Candidate[], ticks: Set<number>, groupsOn: Set<string>, prios: Set<number>): Candidate[] {
  return list.filter((c) => ticks.has(c.item.id) && groupsOn.has(c.group) && prios.has(c.item.priority ?? 2))
}

/** The "marks" proceeding: the items ticked in order of ticking, then the other chosen ones in list order. */
export function marksOrder(chosen: Candidate[], marked: number[]): Candidate[] {
  const byId = new Map(chosen.map((c) => [c.item.id, c]))
  const first = marked.filter((id, i) => byId.has(id) && marked.indexOf(id) === i).map((id) => byId.get(id)!)
  const firstIds = new Set(first.map((c) => c.item.id))
  return [...first, ...chosen.filter((c) => !firstIds.has(c.item.id))]
}

/** Number of chosen items and the sum of their budgets; items without a budget counted apart. */
export function timeSum(chosen: Candidate[]): { count: number; seconds: number; unbudgeted: number } {
  let seconds = 0
  let unbudgeted = 0
  for (const c of chosen) {
    const b = c.item.time_budget_s
    if (typeof b === 'number' && b > 0) seconds += b
    else unbudgeted++
  }
  return { count: chosen.length, seconds, unbudgeted }
}

export const PI_TYPES = new Set(['mc_single', 'mc_multi'])
/** Question ids of the chosen peer-instruction items. */
export const peerInstructionIds = (chosen: Candidate[]) =>
  chosen.filter((c) => c.item.peer_instruction && PI_TYPES.has(c.item.qtype)).map((c) => c.item.question_id)

// ---- Participation --------------------------------------------------------------------------

export type JoinMode = 'anonymous' | 'pseudonym' | 'named' | 'verified'
export const JOIN_MODES: JoinMode[] = ['anonymous', 'pseudonym', 'named', 'verified']

export interface Participant {
  active?: boolean | number
  import_ref?: string | null
  student_id?: string | null
}

/** Verified needs an active participant, each active one with a non-blank student ID. */
export function verifiedPossible(participants: Participant[]): boolean {
  const active = participants.filter((p) => p.active === undefined || p.active === true || p.active === 1)
  return active.length > 0 && active.every((p) => (p.import_ref ?? p.student_id ?? '').trim() !== '')
}

/** The participation modes offered. */
export function joinOffers(expert: boolean, hasCourse: boolean, participants: Participant[]): JoinMode[] {
  if (!expert) return hasCourse ? ['anonymous', 'named'] : ['anonymous']
  const out: JoinMode[] = ['anonymous', 'pseudonym']
  if (hasCourse) out.push('named')
  if (hasCourse && verifiedPossible(participants)) out.push('verified')
  return out
}

/** A stored choice no longer offered steps down verified → named → anonymous until one is offered. */
export function joinFallback(stored: string | null | undefined, offered: JoinMode[]): JoinMode {
  const chain: JoinMode[] = stored === 'verified' ? ['verified', 'named', 'anonymous'] : [(stored as JoinMode) ?? 'anonymous', 'anonymous']
  return chain.find((m) => offered.includes(m)) ?? offered[0] ?? 'anonymous'
}

// ---- Run mode -------------------------------------------------------------------------------

export type RunMode = 'start' | 'continue' | 'repeat' | 'resume'

export interface Suspended {
  id: number
  playlist_id?: number | null
  playlist_root_id?: number | null
  suspended_at?: string | null
}

/** The newest suspended session of the playlist, if any. */
export function suspendedOf(list: Suspended[], playlistId: number): Suspended | null {
  const own = list.filter((s) => (s.playlist_root_id ?? s.playlist_id) === playlistId)
  own.sort((a, b) => String(b.suspended_at ?? '').localeCompare(String(a.suspended_at ?? '')) || b.id - a.id)
  return own[0] ?? null
}

/** The main button: resume a suspended session, else start, continue or repeat by the playlist's progress. */
export function runMode(total: number, used: number, suspended: Suspended | null): { mode: RunMode; open: number } {
  if (suspended) return { mode: 'resume', open: total - used }
  if (total === 0 || used === 0) return { mode: 'start', open: total }
  if (used < total) return { mode: 'continue', open: total - used }
  return { mode: 'repeat', open: 0 }
}

/** Items in total and used, summed over the tree's nodes. */
export function progressOf(tree: Tree): { total: number; used: number } {
  let total = 0
  let used = 0
  for (const p of tree.progress ?? []) {
    total += p.total
    used += p.used
  }
  return { total, used }
}

/** A whole number 0 … 10 000 for a pool or a limit; null when the text is not one. */
export function wholeNumber(text: unknown, max = 10000): number | null {
  const s = String(text ?? '').trim()
  if (s === '') return 0
  if (!/^\d+$/.test(s)) return null
  const n = Number(s)
  return n <= max ? n : null
}

/** A seeded generator (mulberry32) for repeatable draws in checks. */
export function seeded(seed: number): () => number {
  let a = seed >>> 0
  return () => {
    a = (a + 0x6d2b79f5) >>> 0
    let t = a
    t = Math.imul(t ^ (t >>> 15), t | 1)
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61)
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296
  }
}
