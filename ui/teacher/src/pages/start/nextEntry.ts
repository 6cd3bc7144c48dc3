// What a playlist offers next on the start page: the pinned item, else the pinned node, else the
// first node in tree order (skipped subtrees left out) that still holds an unused, unarchived item.
import { slotsOf, type Tree, type TreeItem, type TreeNode } from '../playlists/run'

export type NextEntry = { kind: 'item'; item: TreeItem } | { kind: 'node'; node: TreeNode } | null

export function nextEntry(tree: Tree, rootId: number, used: Iterable<number>): NextEntry {
  const root = tree.nodes.find((n) => n.id === rootId)
  if (!root) return null
  if (root.next_item_id != null) {
    const item = tree.items.find((i) => i.id === root.next_item_id)
    if (item) return { kind: 'item', item }
  }
  if (root.next_node_id != null) {
    const node = tree.nodes.find((n) => n.id === root.next_node_id)
    if (node) return { kind: 'node', node }
  }
  const done = new Set(used)
  const open = (node: TreeNode) => tree.items.some((i) => i.playlist_id === node.id && !i.archived && !done.has(i.id))
  const walk = (node: TreeNode): TreeNode | null => {
    if (node.skipped) return null
    if (open(node)) return node
    for (const s of slotsOf(tree, node.id)) {
      if (s.kind !== 'node') continue
      const hit = walk(s.node)
      if (hit) return hit
    }
    return null
  }
  const node = walk(root)
  return node ? { kind: 'node', node } : null
}

/** Newest first by the time of the last change (creation when never changed). */
export function byLastChange<T extends { id: number; updated_at?: string | null; created_at?: string | null }>(list: T[]): T[] {
  const stamp = (r: T) => String(r.updated_at ?? r.created_at ?? '')
  return [...list].sort((a, b) => stamp(b).localeCompare(stamp(a)) || b.id - a.id)
}
