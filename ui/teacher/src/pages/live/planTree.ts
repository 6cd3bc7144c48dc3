// The plan tree of the cockpit: the playlist's sections and blocks with played/total counts, the
// session's entries at the place of their playlist items, and the items the session does not hold
// as grey "ghosts" that can be added. Entries without a place in the tree come last.
import { askedCount } from '../playlists/plan'
import { slotsOf, type Tree, type TreeItem, type TreeNode } from '../playlists/run'
import { isFinished, type Entry } from './entries'

export type PlanRow =
  | { kind: 'node'; node: TreeNode; depth: number; played: number; total: number }
  | { kind: 'entry'; entry: Entry; depth: number; item: TreeItem | null }
  | { kind: 'ghost'; item: TreeItem; depth: number }

export const planRowKey = (r: PlanRow) => (r.kind === 'node' ? `n${r.node.id}` : r.kind === 'entry' ? r.entry.key : `g${r.item.id}`)

/** Items of the subtree with at least one finished session question. */
function playedIn(tree: Tree, nodeId: number, finished: Set<number>): number {
  let n = tree.items.filter((i) => i.playlist_id === nodeId && finished.has(i.id)).length
  for (const c of tree.nodes) if (c.parent_id === nodeId) n += playedIn(tree, c.id, finished)
  return n
}

export function planTreeRows(tree: Tree | null, rootId: number | null, entries: Entry[], collapsed: Set<number> = new Set()): PlanRow[] {
  const out: PlanRow[] = []
  const placed = new Set<Entry>()
  const byItem = new Map<number, Entry[]>()
  for (const e of entries)
    for (const it of e.items)
      if (it.playlist_item_id !== null && it.playlist_item_id !== undefined) {
        const list = byItem.get(it.playlist_item_id) ?? []
        if (!list.includes(e)) list.push(e)
        byItem.set(it.playlist_item_id, list)
      }
  const finished = new Set<number>()
  for (const e of entries) for (const it of e.items) if (isFinished(it.status) && it.playlist_item_id != null) finished.add(it.playlist_item_id)

  const walk = (nodeId: number, depth: number) => {
    for (const s of slotsOf(tree!, nodeId)) {
      if (s.kind === 'item') {
        const own = (byItem.get(s.item.id) ?? []).filter((e) => !placed.has(e))
        if (!own.length) out.push({ kind: 'ghost', item: s.item, depth })
        for (const e of own) {
          placed.add(e)
          out.push({ kind: 'entry', entry: e, depth, item: s.item })
        }
        continue
      }
      const node = s.node
      out.push({ kind: 'node', node, depth, played: playedIn(tree!, node.id, finished), total: askedCount(tree!, node.id) })
      if (collapsed.has(node.id)) {
        // Hidden entries are still placed, so they do not turn up at the end.
        markPlaced(node.id)
        continue
      }
      if (node.kind === 'complex') {
        const blockItems = tree!.items.filter((i) => i.playlist_id === node.id)
        const blocks = [...new Set(blockItems.flatMap((i) => byItem.get(i.id) ?? []))].filter((e) => e.kind === 'c' && !placed.has(e))
        if (blocks.length) {
          for (const e of blocks) {
            placed.add(e)
            out.push({ kind: 'entry', entry: e, depth: depth + 1, item: null })
          }
          continue
        }
      }
      walk(node.id, depth + 1)
    }
  }
  const markPlaced = (nodeId: number) => {
    for (const i of tree!.items) if (i.playlist_id === nodeId) for (const e of byItem.get(i.id) ?? []) placed.add(e)
    for (const c of tree!.nodes) if (c.parent_id === nodeId) markPlaced(c.id)
  }
  if (tree && rootId !== null) walk(rootId, 0)
  for (const e of entries) if (!placed.has(e)) out.push({ kind: 'entry', entry: e, depth: 0, item: null })
  return out
}

/** The entries in the order the tree shows them, for stepping with the arrow keys. */
export const steppable = (rows: PlanRow[]) => rows.filter((r) => r.kind === 'entry' || r.kind === 'ghost').map(planRowKey)
