// The playlist tree as the rows the page shows, with the collapsed nodes remembered per playlist
// (`playlists.collapsed`, which the live cockpit's plan tree reads too).
import { slotsOf, type Tree, type TreeItem, type TreeNode } from './run'

export type Row = { kind: 'node'; node: TreeNode; depth: number; count: number; childCount: number } | { kind: 'item'; item: TreeItem; depth: number }

export const rowKey = (r: Row) => (r.kind === 'node' ? `n${r.node.id}` : `i${r.item.id}`)

/**
 * Number of questions a lesson over the node's subtree asks: a section that draws n of its own
 * questions counts as n (as the start draws them), everything else as the items it holds.
 */
export function askedCount(tree: Tree, nodeId: number): number {
  const node = tree.nodes.find((n) => n.id === nodeId)
  const direct = tree.items.filter((i) => i.playlist_id === nodeId).length
  const pool = node && node.kind !== 'complex' ? (node.pool_n ?? 0) : 0
  let n = pool > 0 ? Math.min(pool, direct) : direct
  for (const c of tree.nodes) if (c.parent_id === nodeId) n += askedCount(tree, c.id)
  return n
}

/** Number of items in the node's subtree. */
export function itemCount(tree: Tree, nodeId: number): number {
  let n = tree.items.filter((i) => i.playlist_id === nodeId).length
  for (const c of tree.nodes) if (c.parent_id === nodeId) n += itemCount(tree, c.id)
  return n
}

/** Rows below the main playlist in slot order; children of collapsed nodes left out. */
export function planRows(tree: Tree, rootId: number, collapsed: Set<number>): Row[] {
  const out: Row[] = []
  const walk = (nodeId: number, depth: number) => {
    for (const s of slotsOf(tree, nodeId)) {
      if (s.kind === 'item') out.push({ kind: 'item', item: s.item, depth })
      else {
        const direct = tree.items.filter((i) => i.playlist_id === s.node.id).length
        out.push({ kind: 'node', node: s.node, depth, count: itemCount(tree, s.node.id), childCount: direct })
        if (!collapsed.has(s.node.id)) walk(s.node.id, depth + 1)
      }
    }
  }
  walk(rootId, 0)
  return out
}

/** The collapsed nodes of one playlist from the stored map. */
export function collapsedOf(stored: unknown, rootId: number): Set<number> {
  const list = stored && typeof stored === 'object' ? (stored as Record<string, unknown>)[String(rootId)] : null
  return new Set(Array.isArray(list) ? list.filter((x): x is number => typeof x === 'number') : [])
}

/** The stored map with one node of one playlist collapsed or expanded. */
export function toggleCollapsed(stored: unknown, rootId: number, nodeId: number): Record<string, number[]> {
  const map: Record<string, number[]> = stored && typeof stored === 'object' ? { ...(stored as Record<string, number[]>) } : {}
  const set = collapsedOf(map, rootId)
  if (set.has(nodeId)) set.delete(nodeId)
  else set.add(nodeId)
  map[String(rootId)] = [...set]
  return map
}

/** Position of a slot among its parent's slots, and the parent. */
export function slotPosition(tree: Tree, kind: 'node' | 'item', id: number): { parent: number; at: number; count: number } | null {
  const parent = kind === 'node' ? tree.nodes.find((n) => n.id === id)?.parent_id : tree.items.find((i) => i.id === id)?.playlist_id
  if (parent === undefined || parent === null) return null
  const slots = slotsOf(tree, parent)
  const at = slots.findIndex((s) => (s.kind === 'node' ? kind === 'node' && s.node.id === id : kind === 'item' && s.item.id === id))
  return { parent, at, count: slots.length }
}

/** The node ids of a subtree (the node itself first). */
export function subtree(tree: Tree, nodeId: number): number[] {
  const out = [nodeId]
  for (const c of tree.nodes) if (c.parent_id === nodeId) out.push(...subtree(tree, c.id))
  return out
}

/** Priority after a click: should → must → could → should. */
export const nextPriority = (p: number | undefined) => (p === 1 ? 3 : p === 3 ? 2 : 1)
